// The estimates no status file shows: how long the DAC's range lasts at the
// oscillator's ageing, and how far the time drifts while the reference is
// lost. Pure arithmetic over plain state, fed by the insight publisher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>

#include "telemetry/line_fit.h"

namespace solvane {

inline constexpr double kSecondsPerDay = 86400.0;
// Per-minute DAC means kept for the trend: three days.
inline constexpr std::size_t kTrendMinutes = 3 * 1440;
// The trend is shown from an hour of minutes on.
inline constexpr std::size_t kMinTrendMinutes = 60;
// Disciplined seconds behind the frequency estimate at a loss.
inline constexpr std::size_t kLockSeconds = 120;
// Standard errors added to the figures that make the holdover bound.
inline constexpr double kBoundSigmas = 2.0;

// The DAC's trend: means of the disciplined seconds of each minute.
class DacTrend {
 public:
  // One disciplined second with the DAC at dac. A minute is closed (and the
  // line refitted) by the first second of a later minute.
  void add_second(std::time_t t, int dac);
  const std::optional<FittedLine>& line() const { return line_; }
  const LineFit<kTrendMinutes>& minutes() const { return minutes_; }

 private:
  std::int64_t minute_ = -1;
  double sum_ = 0.0;
  int count_ = 0;
  LineFit<kTrendMinutes> minutes_;
  std::optional<FittedLine> line_;
};

struct Headroom {
  int steps_to_low = 0;
  int steps_to_high = 0;
  std::size_t trend_minutes = 0;
  std::optional<double> steps_per_day;
  std::optional<double> steps_per_day_error;
  // Days until the trend line reaches the end it heads for; only for a
  // trend of an hour or more whose slope stands out of its error.
  std::optional<double> days_to_end;
  const char* end = nullptr;  // "low" or "high" with days_to_end
};

Headroom dac_headroom(int dac, const DacTrend& trend);

// The last disciplined seconds: phase and DAC, for the frequency at a loss.
struct LockHistory {
  LineFit<kLockSeconds> phase_ns;
  LineFit<kLockSeconds> dac;
  void add_second(std::time_t t, double offset_ns, int dac_value) {
    phase_ns.add(static_cast<double>(t), offset_ns);
    dac.add(static_cast<double>(t), dac_value);
  }
};

// What the holdover extrapolates from, fixed at the last good second.
struct HoldoverStart {
  double x0_ns = 0.0;      // phase at the last good second
  double y = 0.0;          // fractional frequency held by the frozen DAC
  double y_error = 0.0;
  double ageing = 0.0;     // fractional frequency per second
  double ageing_error = 0.0;
  bool ageing_known = false;
  // Random walk of the frequency per square root of a second, from the
  // minute-to-minute changes of the DAC means (measurement noise included,
  // so it errs high); 0 without a trend.
  double walk = 0.0;
};

// Frequency with the DAC frozen at last_dac: the phase slope of the last
// seconds plus the pull of last_dac against their mean DAC (gain: fractional
// frequency per DAC step). Ageing from the DAC trend, which the loop drives
// against the oscillator's drift.
std::optional<HoldoverStart> holdover_start(const LockHistory& lock, int last_dac,
                                            const DacTrend& trend, double gain);

struct HoldoverEstimate {
  double error_ns = 0.0;   // x0 + y t + a t^2 / 2
  // |x0| + (|y| + k sy) t + (|a| + k sa) t^2 / 2 + k walk t^1.5 / sqrt(3),
  // k = kBoundSigmas
  double bound_ns = 0.0;
  // Seconds from now until the bound passes the limit: 0 once passed,
  // nothing when it never does.
  std::optional<double> seconds_until_limit;
};

HoldoverEstimate holdover_estimate(const HoldoverStart& start, double elapsed_s, double limit_ns);

}  // namespace solvane
