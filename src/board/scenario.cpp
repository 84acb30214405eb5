/*
 * Parses a scenario text line by line into timed events. Each line is cut at its first "#" and
 * trimmed; blank lines are skipped. The first word must be a time in seconds, and the rest must be
 * a command that parse_control accepts or that matches one of the extra commands. The first bad
 * line stops the parse with a message naming its line number. The events are then stably sorted by
 * time.
 */
#include "board/scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "board/control.h"

namespace solvane {

namespace {

// Longer than any board run: a scenario that far out is a typing slip.
constexpr double kLatestEvent = 10.0 * 24 * 3600;

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

bool parse_scenario(const std::string& text, std::vector<ScenarioEvent>* events, std::string* error,
                    const std::vector<std::string>& also) {
  // Earlier contents are dropped. After a bad line, *events holds the lines read before it,
  // unsorted.
  events->clear();
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const std::string content = trim(line.substr(0, line.find('#')));
    if (content.empty()) continue;
    const auto blank = content.find_first_of(" \t");
    const std::string time = content.substr(0, blank);
    char* end = nullptr;
    const double at = std::strtod(time.c_str(), &end);
    // strtod must use up the whole first word. "12.5" is taken; "12s", "nan" and "inf" are
    // refused, and so is any time that is negative or over 864000 s.
    if (end != time.c_str() + time.size() || !std::isfinite(at) || at < 0 || at > kLatestEvent) {
      *error = "line " + std::to_string(number) + ": expected <seconds> <command>";
      return false;
    }
    const std::string command = blank == std::string::npos ? "" : trim(content.substr(blank));
    ControlCommand parsed;
    // An extra command that ends in a blank takes an argument after it.
    const bool extra = std::any_of(also.begin(), also.end(), [&](const std::string& known) {
      return known == command || (!known.empty() && known.back() == ' ' && command.size() > known.size() &&
                                  command.compare(0, known.size(), known) == 0);
    });
    // The parsed command is only checked here; the event stores the command text.
    const std::string problem = extra ? "" : parse_control(command, &parsed);
    if (!problem.empty()) {
      *error = "line " + std::to_string(number) + ": " + problem;
      return false;
    }
    events->push_back({at, command, number});
  }
  std::stable_sort(events->begin(), events->end(),
                   [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.at_s < b.at_s; });
  return true;
}

}  // namespace solvane
