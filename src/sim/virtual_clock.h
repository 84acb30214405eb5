// The clocks of the simulation: the daemon's Clock and the board's clock,
// both reading the scheduler's virtual time and sleeping through it. Local
// time is UTC, so a run does not depend on the host's time zone.
#pragma once

#include "board/board_clock.h"
#include "platform/clock.h"
#include "sim/scheduler.h"

namespace solvane::sim {

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(Scheduler& scheduler) : scheduler_(scheduler) {}
  std::time_t now() override { return static_cast<std::time_t>(whole_seconds(scheduler_.now_ns())); }
  std::tm local_time(std::time_t t) override;
  void sleep_for(std::chrono::microseconds duration) override;

 private:
  Scheduler& scheduler_;
};

class VirtualBoardClock final : public BoardClock {
 public:
  explicit VirtualBoardClock(Scheduler& scheduler) : scheduler_(scheduler) {}
  std::int64_t now_ns() override { return scheduler_.now_ns(); }
  void sleep_until_ns(std::int64_t when) override { scheduler_.sleep_until(when); }

 private:
  Scheduler& scheduler_;
};

}  // namespace solvane::sim
