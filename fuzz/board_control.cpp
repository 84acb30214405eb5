// The simulated board's control commands (parse_control) and scenario files
// (parse_scenario). A scenario that parses holds events in time order,
// inside the board's run, each a command that parses on its own.
#include <cmath>
#include <string>
#include <vector>

#include "board/control.h"
#include "board/scenario.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace solvane;
  const std::string text = fuzz::text_of(data, size);
  ControlCommand command;
  parse_control(text.substr(0, text.find('\n')), &command);

  std::vector<ScenarioEvent> events;
  std::string error;
  if (!parse_scenario(text, &events, &error)) {
    fuzz::check(!error.empty(), "a refused scenario says why");
    return 0;
  }
  for (std::size_t i = 0; i < events.size(); ++i) {
    const ScenarioEvent& event = events[i];
    fuzz::check(std::isfinite(event.at_s) && event.at_s >= 0, "events lie inside the run");
    if (i > 0) {
      const ScenarioEvent& before = events[i - 1];
      fuzz::check(before.at_s < event.at_s || (before.at_s == event.at_s && before.line < event.line),
                  "events in time order, file order at the same time");
    }
    ControlCommand parsed;
    fuzz::check(parse_control(event.command, &parsed).empty(), "each event is a command");
  }
  return 0;
}
