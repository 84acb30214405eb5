#include "telemetry/estimators.h"

#include <algorithm>
#include <cmath>

#include "timing/discipline.h"

namespace solvane {

namespace {

constexpr double kNs = 1e9;

// Beyond this the bound is taken never to reach its limit (ten years).
constexpr double kLongestHoldover = 10 * 365 * kSecondsPerDay;

struct BoundTerms {
  double x, y, a, w;  // ns, ns/s, ns/s^2, ns/s^1.5; all non-negative
  double at(double t) const { return x + y * t + 0.5 * a * t * t + w * t * std::sqrt(t) / std::sqrt(3.0); }
};

// Seconds from 0 until the (increasing) bound reaches limit; nothing when it
// does not within the longest holdover.
std::optional<double> time_to_reach(const BoundTerms& b, double limit) {
  if (b.at(0.0) >= limit) return 0.0;
  if (b.at(kLongestHoldover) < limit) return std::nullopt;
  double low = 0.0, high = kLongestHoldover;
  while (high - low > 1e-6) {
    const double mid = 0.5 * (low + high);
    (b.at(mid) < limit ? low : high) = mid;
  }
  return high;
}

// Spread of the minute-to-minute changes of the DAC means, in DAC steps.
double minute_step_spread(const DacTrend& trend) {
  double previous = 0.0, sum = 0.0, sum2 = 0.0;
  std::size_t n = 0;
  bool first = true;
  trend.minutes().for_each([&](double, double mean) {
    if (!first) {
      const double change = mean - previous;
      sum += change;
      sum2 += change * change;
      ++n;
    }
    previous = mean;
    first = false;
  });
  if (n < 2) return 0.0;
  const double average = sum / static_cast<double>(n);
  return std::sqrt(std::max(0.0, sum2 / static_cast<double>(n) - average * average));
}

}  // namespace

void DacTrend::add_second(std::time_t t, int dac) {
  const std::int64_t minute = static_cast<std::int64_t>(t) / 60;
  if (minute != minute_) {
    if (count_ > 0) {
      // The minute's middle: its seconds are spread over it.
      minutes_.add(static_cast<double>(minute_) * 60.0 + 30.0, sum_ / count_);
      line_ = minutes_.fit();
    }
    minute_ = minute;
    sum_ = 0.0;
    count_ = 0;
  }
  sum_ += dac;
  ++count_;
}

Headroom dac_headroom(int dac, const DacTrend& trend) {
  Headroom h;
  h.steps_to_low = dac - kDacMin;
  h.steps_to_high = kDacMax - dac;
  h.trend_minutes = trend.minutes().size();
  const std::optional<FittedLine>& line = trend.line();
  if (!line || line->points < kMinTrendMinutes) return h;
  h.steps_per_day = line->slope * kSecondsPerDay;
  h.steps_per_day_error = line->slope_error * kSecondsPerDay;
  if (!(std::fabs(line->slope) > kBoundSigmas * line->slope_error)) return h;
  const double now = line->at(line->last_x);
  const bool rising = line->slope > 0.0;
  const double room = rising ? kDacMax - now : now - kDacMin;
  h.days_to_end = room > 0.0 ? room / std::fabs(*h.steps_per_day) : 0.0;
  h.end = rising ? "high" : "low";
  return h;
}

std::optional<HoldoverStart> holdover_start(const LockHistory& lock, int last_dac,
                                            const DacTrend& trend, double gain) {
  const std::optional<FittedLine> phase = lock.phase_ns.fit();
  const std::optional<double> mean_dac = lock.dac.recent_mean(kLockSeconds);
  if (!phase || !mean_dac) return std::nullopt;
  HoldoverStart s;
  s.x0_ns = phase->at(phase->last_x);
  s.y = phase->slope / kNs + gain * (last_dac - *mean_dac);
  s.y_error = phase->slope_error / kNs;
  const std::optional<FittedLine>& line = trend.line();
  if (line && line->points >= kMinTrendMinutes) {
    s.ageing = -gain * line->slope;
    s.ageing_error = gain * line->slope_error;
    s.ageing_known = true;
    // The loop follows a frequency walk with the DAC: a minute's change of
    // the mean is the walk over 60 seconds.
    s.walk = gain * minute_step_spread(trend) / std::sqrt(60.0);
  }
  return s;
}

HoldoverEstimate holdover_estimate(const HoldoverStart& s, double t, double limit_ns) {
  HoldoverEstimate e;
  const double y_ns = s.y * kNs;
  const double a_ns = s.ageing * kNs;
  e.error_ns = s.x0_ns + y_ns * t + 0.5 * a_ns * t * t;
  const BoundTerms b{std::fabs(s.x0_ns), std::fabs(y_ns) + kBoundSigmas * s.y_error * kNs,
                     std::fabs(a_ns) + kBoundSigmas * s.ageing_error * kNs,
                     kBoundSigmas * s.walk * kNs};
  e.bound_ns = b.at(t);
  const std::optional<double> reach = time_to_reach(b, limit_ns);
  if (reach) e.seconds_until_limit = *reach > t ? *reach - t : 0.0;
  return e;
}

}  // namespace solvane
