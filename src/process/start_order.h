// The order of the worker's first steps between the monitor and the PPS
// thread. The monitor raises each flag once; the PPS thread waits for it,
// bounded, in the clock's sleeps (never a blocking wait, so a virtual-time
// simulation can schedule both threads).
#pragma once

#include <atomic>
#include <chrono>

namespace solvane {

class Clock;
struct Daemon;

struct StartOrder {
  std::atomic<bool> dac_lines_ready{false};  // monitor: DAC lines 96, 106, 118 set up
  std::atomic<bool> leap_queried{false};  // monitor: the first leap-second query asked
};

// How long the PPS thread waits for the monitor at its start, and its step.
// The DAC lines are the monitor's first step.
inline constexpr std::chrono::milliseconds kStartWaitBound{5000};
inline constexpr std::chrono::milliseconds kStartWaitStep{10};

// The monitor's first leap-second query comes after a few programs, so the
// wait for it outlasts the longest of them killed at its deadline, by this
// much for the rest.
inline constexpr std::chrono::milliseconds kLeapQueryWaitMargin{5000};
std::chrono::milliseconds leap_query_wait_bound();

// Sleeps on clock in steps until flag is set or bound has passed; true when
// the flag was set.
bool await_flag(Clock& clock, const std::atomic<bool>& flag, std::chrono::milliseconds bound);

// Before the first DAC load: the monitor's set-up of the DAC lines. Past the
// bound, one error-log line, and the load goes ahead.
void wait_for_dac_lines(Daemon& d);
// Before the first time load: the monitor's first leap-second query (or the
// TAI offset kept by the worker before, taken before it), so the first load
// already carries the offset. Past the bound the loads go ahead with what is
// known.
void wait_for_first_leap_query(Daemon& d);

}  // namespace solvane
