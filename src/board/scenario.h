// Scenario files: timed control commands. One event per line,
// "<seconds> <command>", the seconds counted from the board's start (a
// decimal fraction is allowed); "#" starts a comment; blank lines are
// skipped. Events at 0 take effect before the first pulse.
#pragma once

#include <string>
#include <vector>

namespace solvane {

struct ScenarioEvent {
  double at_s = 0;
  std::string command;
  int line = 0;
};

// Fills *events in time order (events at the same time keep their file
// order). On a bad line returns false with *error naming the line. Commands
// in also are taken beside the board's own (a simulation's "worker restart");
// one that ends in a blank is taken with any argument after it.
bool parse_scenario(const std::string& text, std::vector<ScenarioEvent>* events, std::string* error,
                    const std::vector<std::string>& also = {});

}  // namespace solvane
