// The simulated board's sense of time: the host's real-time clock in
// nanoseconds (the board's "true" time), and sleeping until a given moment.
// The models take their times as arguments, so tests drive them with any
// time they like.
#pragma once

#include <cstdint>

namespace solvane {

constexpr std::int64_t kNanosPerSecond = 1000000000;

class BoardClock {
 public:
  virtual ~BoardClock() = default;
  // Nanoseconds since the Unix epoch.
  virtual std::int64_t now_ns() = 0;
  virtual void sleep_until_ns(std::int64_t when) = 0;
};

// The host's clock.
class RealBoardClock final : public BoardClock {
 public:
  std::int64_t now_ns() override;
  void sleep_until_ns(std::int64_t when) override;
};

// Whole seconds of a nanosecond time, rounded towards the past.
inline std::int64_t whole_seconds(std::int64_t ns) {
  return ns >= 0 ? ns / kNanosPerSecond : -((-ns + kNanosPerSecond - 1) / kNanosPerSecond);
}

}  // namespace solvane
