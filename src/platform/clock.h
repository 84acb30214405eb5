// The one clock of the daemon: every read of the current time, every local
// time conversion and every sleep goes through it.
#pragma once

#include <chrono>
#include <ctime>

namespace solvane {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the Unix epoch.
  virtual std::time_t now() = 0;
  // Re-entrant local-time conversion into a value the caller owns, in the
  // time zone that holds at the call.
  virtual std::tm local_time(std::time_t t) = 0;
  virtual void sleep_for(std::chrono::microseconds duration) = 0;

  std::tm local_now() { return local_time(now()); }
};

// The host's clock and time zone.
class SystemClock final : public Clock {
 public:
  std::time_t now() override;
  std::tm local_time(std::time_t t) override;
  void sleep_for(std::chrono::microseconds duration) override;
};

}  // namespace solvane
