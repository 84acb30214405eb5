// A one-line progress display of a long run for a person at a terminal:
// the simulated day, the speed against real time and the time left, at most
// about once a second of wall time, each line over the one before (\r).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace solvane::sim {

class Progress {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  // total_s: the run's simulated length; now: the wall clock.
  Progress(std::int64_t total_s, Now now);

  // The line to show after done_s simulated seconds, or nullopt within a
  // second of the last one (or of the start: the first speed would be noise).
  std::optional<std::string> line(std::int64_t done_s);
  // What ends the display: the last line blanked, so the report starts clean.
  std::string finish() const;

 private:
  std::int64_t total_s_;
  Now now_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point shown_;  // the last line, else the start
  std::size_t width_ = 0;  // of the longest line shown
};

}  // namespace solvane::sim
