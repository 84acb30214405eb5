/*
 * Bounded waits that order the daemon's start: each polls a flag and sleeps on the daemon's clock
 * between looks.
 */
#include "process/start_order.h"

#include <algorithm>

#include "process/state.h"
#include "platform/clock.h"
#include "platform/deadlines.h"
#include "platform/errorlog.h"

namespace solvane {

// Time is counted in sleep steps, not read from the clock. With a 1000 ms bound and a 100 ms step,
// the flag is looked at 11 times before giving up.
bool await_flag(Clock& clock, const std::atomic<bool>& flag, std::chrono::milliseconds bound) {
  for (std::chrono::milliseconds waited{0}; !flag.load(); waited += kStartWaitStep) {
    if (waited >= bound) return false;
    clock.sleep_for(kStartWaitStep);
  }
  return true;
}

void wait_for_dac_lines(Daemon& d) {
  // When the wait runs out, the start goes on anyway, with a line in the error log.
  if (await_flag(d.os.clock, d.start_order.dac_lines_ready, kStartWaitBound)) return;
  log_printf(d.os.clock, d.os.files, d.os.path(kErrorLogPath).c_str(), kMaxLogSize,
             "DAC lines not set up after %lld s; loading the DAC",
             static_cast<long long>(kStartWaitBound.count() / 1000));
}

std::chrono::milliseconds leap_query_wait_bound() {
  // The monitor's programs from its start to its first leap-second query.
  static const char* const kBefore[] = {"adjtimex -t 10082", "gnssconf info", "ntpq -p", "ntptime", "ntpq -c rv"};
  std::chrono::milliseconds longest{0};
  for (const char* line : kBefore) {
    const Deadline deadline = program_deadlines().of(line);
    // Programs without a deadline add nothing; the bound is the longest single deadline plus the
    // margin.
    if (deadline) longest = std::max(longest, *deadline);
  }
  return longest + kLeapQueryWaitMargin;
}

void wait_for_first_leap_query(Daemon& d) {
  await_flag(d.os.clock, d.start_order.leap_queried, leap_query_wait_bound());
}

}  // namespace solvane
