// The clocks of the simulation: the daemon's Clock and the board's clock,
// both reading the scheduler's virtual time and sleeping through it. Local
// time is UTC, so a run does not depend on the host's time zone, unless the
// simulation sets the appliance's zone (then the process's zone is used).
//
// The scheduler and the board keep the board's continuous timeline; the
// daemon's clock is the POSIX clock, which repeats a second at an inserted
// leap second as the kernel's real-time clock does.
#pragma once

#include "board/board.h"
#include "board/board_clock.h"
#include "platform/clock.h"
#include "sim/scheduler.h"

namespace solvane::sim {

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(Scheduler& scheduler) : scheduler_(scheduler) {}
  // The board whose scheduled leap second the clock follows; set before the
  // worker's threads start.
  void follow(const Board* board) { board_ = board; }
  // Converts local time in the process's time zone (as the C library's
  // local-time conversion does) instead of UTC.
  void use_process_zone(bool on) { process_zone_ = on; }

  std::time_t now() override;
  std::tm local_time(std::time_t t) override;
  // The worker's sleeps are relative (nanosleep), which the kernel measures
  // on a clock that the leap does not step: they last their length on the
  // board's timeline, across the inserted second too.
  void sleep_for(std::chrono::microseconds duration) override;

 private:
  Timeline scale() const { return board_ != nullptr ? board_->time_scale() : Timeline{}; }

  Scheduler& scheduler_;
  const Board* board_ = nullptr;
  bool process_zone_ = false;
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
