// A clock for tests: set to any date and time, advanced without waiting.
// Its local time zone is UTC, so results do not depend on the host's zone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "platform/clock.h"

namespace solvane {

class FakeClock final : public Clock {
 public:
  FakeClock();
  // Local date and time; month 1 to 12.
  void set(int year, int month, int day, int hour, int minute, int second);
  void set_epoch(std::time_t t);
  void advance(std::chrono::microseconds by);
  void advance_seconds(std::int64_t seconds) { advance(std::chrono::seconds(seconds)); }

  std::time_t now() override;
  std::tm local_time(std::time_t t) override;
  // Advances the virtual time by duration and lets other threads run.
  void sleep_for(std::chrono::microseconds duration) override;

  // Threaded tests: also pause this long in real time at each sleep, so a
  // polling thread does not spin a core.
  void set_real_pause(std::chrono::microseconds pause) { real_pause_us_.store(pause.count()); }

  // Total virtual time spent in sleep_for.
  std::chrono::microseconds slept() const { return std::chrono::microseconds(slept_us_.load()); }

 private:
  std::atomic<std::int64_t> now_us_;
  std::atomic<std::int64_t> slept_us_{0};
  std::atomic<std::int64_t> real_pause_us_{0};
};

}  // namespace solvane
