// The second a pulse stands for, as the per-second sequence hands it to its
// steps: taken once, before the packet statistics, and read by the
// statistics tables, the network-activity indicator, the status files and
// the discipline's graph file of the same second.
#pragma once

#include <ctime>

#include "platform/clock.h"

namespace solvane {

struct HandledSecond {
  // Local broken-down time of the second: the table slots, the indicator's
  // previous second, the graph file's name and line.
  std::tm local{};
};

// The current time in local broken-down form, converted once.
inline HandledSecond take_handled_second(Clock& clock) { return HandledSecond{clock.local_now()}; }

}  // namespace solvane
