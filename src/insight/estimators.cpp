/*
 * Estimates DAC headroom and holdover drift from lock data. DacTrend folds one DAC reading per
 * second into per-minute means and refits a line through them at each new minute. dac_headroom
 * reads that line for the DAC's distance and rate toward either end. holdover_start takes the
 * lock's phase fit and recent DAC mean, plus the trend once it has enough minutes.
 * holdover_estimate projects from it both a predicted error and a bound that widens the rate and
 * ageing terms by kBoundSigmas standard errors.
 */
#include "insight/estimators.h"

#include <cmath>

#include "timing/discipline.h"

namespace solvane {

namespace {

constexpr double kNs = 1e9;

// Seconds from 0 until |x0| + y t + a t^2 / 2 reaches limit (all terms
// non-negative); nothing when it never does.
std::optional<double> time_to_reach(double x0, double y, double a, double limit) {
  if (x0 >= limit) return 0.0;
  const double room = limit - x0;
  // Positive root of a t^2/2 + y t - room = 0; for example y=0, a=2, room=900 gives 60/2 = 30 s,
  // and with a=0, y=2 the next line gives 450 s.
  if (a > 0.0) return (-y + std::sqrt(y * y + 2.0 * a * room)) / a;
  if (y > 0.0) return room / y;
  return std::nullopt;
}

}  // namespace

void DacTrend::add_second(std::time_t t, int dac) {
  const std::int64_t minute = static_cast<std::int64_t>(t) / 60;
  // A minute is closed only when a later one starts, so the current minute's mean never enters the
  // fit.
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
  // Unless the slope stands clear of its error, no end is named; a NaN error also returns here.
  if (!(std::fabs(line->slope) > kBoundSigmas * line->slope_error)) return h;
  const double now = line->at(line->last_x);
  const bool rising = line->slope > 0.0;
  const double room = rising ? kDacMax - now : now - kDacMin;
  // A trend already at or past its end gives 0 days.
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
  // The phase slope in ns per second becomes a fractional rate, plus the frequency step the last
  // DAC value makes against the lock's mean.
  s.y = phase->slope / kNs + gain * (last_dac - *mean_dac);
  s.y_error = phase->slope_error / kNs;
  const std::optional<FittedLine>& line = trend.line();
  if (line && line->points >= kMinTrendMinutes) {
    s.ageing = -gain * line->slope;
    s.ageing_error = gain * line->slope_error;
    s.ageing_known = true;
  }
  return s;
}

HoldoverEstimate holdover_estimate(const HoldoverStart& s, double t, double limit_ns) {
  HoldoverEstimate e;
  const double y_ns = s.y * kNs;
  const double a_ns = s.ageing * kNs;
  e.error_ns = s.x0_ns + y_ns * t + 0.5 * a_ns * t * t;
  const double y_bound = std::fabs(y_ns) + kBoundSigmas * s.y_error * kNs;
  const double a_bound = std::fabs(a_ns) + kBoundSigmas * s.ageing_error * kNs;
  const double x_bound = std::fabs(s.x0_ns);
  e.bound_ns = x_bound + y_bound * t + 0.5 * a_bound * t * t;
  const std::optional<double> reach = time_to_reach(x_bound, y_bound, a_bound, limit_ns);
  // Counted from t; 0 once the bound has reached the limit, left unset when it never does.
  if (reach) e.seconds_until_limit = *reach > t ? *reach - t : 0.0;
  return e;
}

}  // namespace solvane
