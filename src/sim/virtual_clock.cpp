/*
 * Turns the scheduler's virtual time into POSIX seconds through the followed board's timeline, or
 * a default Timeline when no board is followed, and sleeps by moving the scheduler.
 */
#include "sim/virtual_clock.h"

#include <time.h>

namespace solvane::sim {

std::time_t VirtualClock::now() {
  return static_cast<std::time_t>(whole_seconds(scale().posix_ns(scheduler_.now_ns())));
}

std::tm VirtualClock::local_time(std::time_t t) {
  std::tm result{};
  if (process_zone_) {
    ::localtime_r(&t, &result);
  } else {
    ::gmtime_r(&t, &result);
  }
  return result;
}

void VirtualClock::sleep_for(std::chrono::microseconds duration) {
  // A zero or negative duration sleeps no time, so the wake time is never before now.
  const std::int64_t ns = duration.count() > 0 ? duration.count() * 1000 : 0;
  scheduler_.sleep_until(scheduler_.now_ns() + ns);
}

}  // namespace solvane::sim
