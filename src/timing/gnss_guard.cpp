#include "timing/gnss_guard.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace solvane {

namespace {

// Horizons (handled seconds back to the model the samples are compared
// with): 1 to 3 for a step, over all samples since; 8 to 512 for a drift,
// over the last quarter of them, where a steady run-off is largest.
constexpr std::size_t kStepHorizons = 3;
constexpr std::size_t kFirstDriftHorizon = 8;
constexpr std::size_t kLastDriftHorizon = 512;
constexpr std::size_t kDriftWindowDivisor = 4;

// The wander is measured from second differences of 256-second block means
// of the phase (the DAC's share taken out): white sample noise adds 6 R / B
// to their mean square, a frequency random walk q adds 0.55 q B^3.
constexpr std::size_t kBlock = 256;
constexpr double kBlockWalkFactor = 0.55;
constexpr std::int64_t kWanderEvery = 16;
constexpr std::size_t kHistory = 3 * kBlock + 1;

// How much the measured figures weigh: the prior counts as this many
// measurements, and a measurement never weighs less than 1 / window.
constexpr double kNoisePriorCount = 60.0;
constexpr double kNoiseWindow = 600.0;
// The wander's prior fades with this time constant (s) of measurement; the
// measurements are averaged over 900 of them (four hours).
constexpr double kWanderPriorFades = 900.0;
constexpr std::int64_t kWanderWindow = 900;
// A measurement counts at most this many times its expected square, so a
// disturbance the checks missed for a second or two cannot widen the bounds.
constexpr double kClip = 25.0;

// The frequency is unknown at the first sample: 30 ns/s (3e-8) either way.
constexpr double kFirstFrequencyVariance = 900.0;
constexpr double kNsPerSecond = 1e9;
constexpr std::int64_t kSecondsPerDay = 86400;
// The DAC is loaded some way into the second: up to half of its change's
// first second is uncertain.
constexpr double kLoadShare = 0.5;

// A handled second may come at most this long after the one before; a
// longer gap (a clock step) counts as this long.
constexpr std::int64_t kLongestGap = 1'000'000'000;

// a + b, held at the ends of the range: time codes come from outside.
std::int64_t plus(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

double weight(double count, double prior_count, double window) {
  return std::max(1.0 / (prior_count + count), 1.0 / window);
}

// Whether code continues previous after elapsed seconds: by exactly that
// many, or, with a leap second announced, by a repeated 23:59:59 (inserted)
// or a skipped one (deleted). A code that numbers the next pulse (the
// daemon's, from Ntp_Stamp) repeats 00:00:00 in the inserted second instead.
bool continues(std::int64_t previous, std::int64_t code, std::int64_t elapsed, bool leap) {
  if (code == plus(previous, elapsed)) return true;
  if (!leap || elapsed != 1) return false;
  const std::int64_t of_day = ((previous % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay;
  if ((of_day == kSecondsPerDay - 1 || of_day == 0) && code == previous) return true;
  return of_day == kSecondsPerDay - 2 && code == plus(previous, 2);
}

}  // namespace

GnssGuard::GnssGuard(const GnssGuardSettings& settings) : settings_(settings) {
  settings_.trust_after_s = std::max(settings_.trust_after_s, 1);
  const double r = settings_.sample_noise_prior_ns * settings_.sample_noise_prior_ns;
  const double w = settings_.wander_prior * kNsPerSecond;
  const double b = static_cast<double>(kBlock);
  second_difference_ = 6.0 * r;
  block_prior_ = kBlockWalkFactor * w * w * b * b * b + 6.0 * r / b;
}

double GnssGuard::sample_variance() const {
  const double floor = settings_.sample_noise_floor_ns * settings_.sample_noise_floor_ns;
  return std::max(floor, second_difference_ / 6.0);
}

double GnssGuard::block_difference() const {
  const double prior = block_prior_ * std::exp(-static_cast<double>(block_differences_ * kWanderEvery) /
                                               kWanderPriorFades);
  if (block_differences_ == 0) return prior;
  // Few independent blocks measure the mean square loosely: it is raised by
  // two of its relative deviations, and the prior fades.
  const double blocks = static_cast<double>(std::min<std::int64_t>(block_differences_, kWanderWindow)) *
                        static_cast<double>(kWanderEvery) / static_cast<double>(3 * kBlock);
  const double raised = block_difference_ * (1.0 + 2.0 / std::sqrt(std::max(blocks, 1.0)));
  return std::max(prior, raised);
}

double GnssGuard::walk_variance() const {
  const double floor = settings_.wander_floor * kNsPerSecond;
  const double b = static_cast<double>(kBlock);
  const double measured = (block_difference() - 6.0 * sample_variance() / b) / (kBlockWalkFactor * b * b * b);
  return std::max(floor * floor, measured);
}

double GnssGuard::sample_noise_ns() const { return std::sqrt(sample_variance()); }

double GnssGuard::wander() const { return std::sqrt(walk_variance()) / kNsPerSecond; }

void GnssGuard::advance_dac(const GnssGuardInput& in, double& change, double& unknown) {
  const double steps = std::isfinite(in.dac_change_steps) ? in.dac_change_steps : 0.0;
  const bool known = in.dac_sensitivity && std::isfinite(*in.dac_sensitivity);
  change = known ? steps * *in.dac_sensitivity : 0.0;
  unknown = known ? 0.0 : std::fabs(steps) * settings_.unknown_sensitivity;
  dac_frequency_ += change;
  dac_phase_ += dac_frequency_ * static_cast<double>(in.elapsed_s);
  dac_unknown_ += unknown;
  dac_load_ += kLoadShare * (std::fabs(change) + unknown);
}

void GnssGuard::predict(Model& m, double seconds, double change, double unknown) const {
  const double q = walk_variance();
  m.frequency += change;
  m.p11 += unknown * unknown;
  m.phase += m.frequency * seconds;
  m.p00 += 2.0 * seconds * m.p01 + seconds * seconds * m.p11 + q * seconds * seconds * seconds / 3.0;
  m.p01 += seconds * m.p11 + q * seconds * seconds / 2.0;
  m.p11 += q * seconds;
  const double load = kLoadShare * (change + unknown);
  m.p00 += load * load;
}

void GnssGuard::update(Model& m, double sample) const {
  const double s = m.p00 + sample_variance();
  const double k0 = m.p00 / s;
  const double k1 = m.p01 / s;
  const double innovation = sample - m.phase;
  m.phase += k0 * innovation;
  m.frequency += k1 * innovation;
  m.p11 -= k1 * m.p01;
  m.p00 *= 1.0 - k0;
  m.p01 *= 1.0 - k0;
}

double GnssGuard::bound(const Model& m) const {
  return settings_.step_sigmas * std::sqrt(m.p00 + sample_variance());
}

// The samples of the last window entries against the model of back entries
// ago, carried forward open-loop by the DAC changes since: their mean
// departure (ns) in mean, over its standard deviation as the score.
double GnssGuard::horizon_score(std::size_t back, std::size_t window, double& mean) const {
  const Entry& base = history_[history_.size() - 1 - back];
  const Model& m = base.model;
  const double q = walk_variance();
  double count = 0.0, sum = 0.0, lags = 0.0, walk = 0.0, dac = 0.0, unknown = 0.0, load = 0.0;
  for (std::size_t i = history_.size() - window; i < history_.size(); ++i) {
    const Entry& e = history_[i];
    if (!e.present) continue;
    const double lag = static_cast<double>(e.second - base.second);
    const double dac_phase = e.dac_phase - base.dac_phase - base.dac_frequency * lag;
    sum += e.sample - (m.phase + m.frequency * lag + dac_phase);
    count += 1.0;
    lags += lag;
    walk += q * lag * lag * lag / 3.0;
    dac += std::fabs(dac_phase);
    unknown += (e.dac_unknown - base.dac_unknown) * lag;
    load += e.dac_load - base.dac_load;
  }
  if (count == 0.0) return 0.0;
  mean = sum / count;
  const double lag = lags / count;
  const double dac_error = sensitivity_error_ * dac / count + unknown / count + load / count;
  const double variance = sample_variance() / count + m.p00 + 2.0 * lag * m.p01 + lag * lag * m.p11 +
                          walk / count + dac_error * dac_error;
  return std::fabs(mean) / std::sqrt(variance);
}

GnssGuard::Finding GnssGuard::test_phase() const {
  double mean = 0.0;
  for (std::size_t back = 1; back <= kStepHorizons && back < history_.size(); ++back) {
    if (horizon_score(back, back, mean) > settings_.step_sigmas) {
      return {GnssCheck::phase_step, mean, 0.0, back};
    }
  }
  for (std::size_t back = kFirstDriftHorizon; back <= kLastDriftHorizon && back < history_.size(); back *= 2) {
    const std::size_t window = back / kDriftWindowDivisor;
    if (horizon_score(back, window, mean) > settings_.drift_sigmas) {
      // A drift that began at the model compared with has run for about the
      // mean lag of the window.
      const double lag = static_cast<double>(back) - static_cast<double>(window - 1) / 2.0;
      return {GnssCheck::drift, mean, mean / lag, back};
    }
  }
  return {};
}

// The sample noise from second differences of the last three samples with
// the DAC's share taken out (white noise of variance R gives 6 R).
void GnssGuard::learn_noise() {
  if (history_.size() < 3) return;
  const Entry& a = history_[history_.size() - 3];
  const Entry& b = history_[history_.size() - 2];
  const Entry& c = history_[history_.size() - 1];
  if (!a.present || !b.present || !c.present || c.second - a.second != 2) return;
  const double d = (c.sample - c.dac_phase) - 2.0 * (b.sample - b.dac_phase) + (a.sample - a.dac_phase);
  const double square = std::min(d * d, kClip * second_difference_);
  ++second_differences_;
  second_difference_ += weight(static_cast<double>(second_differences_), kNoisePriorCount, kNoiseWindow) *
                        (square - second_difference_);
}

// The wander from second differences of three consecutive block means.
void GnssGuard::learn_wander() {
  if (history_.size() < 3 * kBlock || second_ % kWanderEvery != 0) return;
  const std::size_t first = history_.size() - 3 * kBlock;
  if (history_.back().second - history_[first].second != static_cast<std::int64_t>(3 * kBlock - 1)) return;
  double means[3] = {};
  for (std::size_t i = 0; i < 3 * kBlock; ++i) {
    const Entry& e = history_[first + i];
    if (!e.present) return;
    means[i / kBlock] += (e.sample - e.dac_phase) / static_cast<double>(kBlock);
  }
  const double d = means[2] - 2.0 * means[1] + means[0];
  const double square = std::min(d * d, kClip * block_difference());
  ++block_differences_;
  block_difference_ +=
      weight(static_cast<double>(block_differences_), 0.0, static_cast<double>(kWanderWindow)) *
      (square - block_difference_);
}

// The receiver is suspect: the model goes back to the entry before the
// anomaly and is carried forward open-loop to now.
void GnssGuard::enter_suspect(const Finding& f) {
  if (!history_.empty() && f.back < history_.size()) {
    const Entry& base = history_[history_.size() - 1 - f.back];
    const double lag = static_cast<double>(second_ - base.second);
    Model held = base.model;
    held.phase += held.frequency * lag + (dac_phase_ - base.dac_phase) - base.dac_frequency * lag;
    held.frequency += dac_frequency_ - base.dac_frequency;
    const double unknown = dac_unknown_ - base.dac_unknown;
    const double q = walk_variance();
    held.p11 += unknown * unknown;
    held.p00 += 2.0 * lag * held.p01 + lag * lag * held.p11 + q * lag * lag * lag / 3.0;
    held.p01 += lag * held.p11 + q * lag * lag / 2.0;
    held.p11 += q * lag;
    model_ = held;
    trusted_second_ = base.second;
  }
  trust_ = GnssTrust::suspect;
  check_ = f.check;
  size_ = f.size;
  rate_ = f.rate;
  agreed_ = 0;
  history_.clear();
}

// A second while suspect or recovering: the receiver agrees when it is sound
// and its sample lies within the bound of the open-loop prediction.
void GnssGuard::hold(const GnssGuardInput& in, bool receiver_sound, GnssGuardVerdict& v) {
  if (!receiver_sound) {
    agreed_ = 0;
  } else if (in.offset_ns) {
    // Before the first sample there is no phase to agree with.
    const bool within = !started_ || std::fabs(*in.offset_ns - model_.phase) <= bound(model_);
    agreed_ = within ? agreed_ + 1 : 0;
  }
  if (agreed_ < settings_.trust_after_s || !in.offset_ns) {
    trust_ = agreed_ > 0 ? GnssTrust::recovering : GnssTrust::suspect;
    return;
  }
  v.resume_offset_ns = *in.offset_ns;
  if (started_) {
    v.bound_ns = bound(model_);
    update(model_, *in.offset_ns);
  } else {
    start(*in.offset_ns);
    v.bound_ns = bound(model_);
  }
  trust_ = GnssTrust::trusted;
  check_ = GnssCheck::none;
  size_ = 0.0;
  rate_ = 0.0;
  agreed_ = 0;
  trusted_second_ = second_;
  if (history_.empty()) {
    history_.push_back({second_, true, *in.offset_ns, dac_frequency_, dac_phase_, dac_unknown_, dac_load_, model_});
  }
}

// The first sample: the phase is the sample, the frequency unknown.
void GnssGuard::start(double sample) {
  model_ = {sample, 0.0, sample_variance(), 0.0, kFirstFrequencyVariance};
  started_ = true;
  history_.push_back({second_, true, sample, dac_frequency_, dac_phase_, dac_unknown_, dac_load_, model_});
}

GnssGuardVerdict GnssGuard::observe(const GnssGuardInput& raw) {
  GnssGuardInput in = raw;
  in.elapsed_s = std::clamp<std::int64_t>(in.elapsed_s, 1, kLongestGap);
  if (in.offset_ns && !std::isfinite(*in.offset_ns)) in.offset_ns.reset();
  // Without the caller's sensitivity every DAC change is of unknown size,
  // which hides a drag the law follows: the guard's own measure stands in
  // once it is known well enough.
  const bool measure_sensitivity = !in.dac_sensitivity;
  sensitivity_error_ = settings_.sensitivity_error;
  if (measure_sensitivity) {
    if (const auto measured = sensitivity_.sensitivity(settings_.measured_sensitivity_within)) {
      in.dac_sensitivity = measured->value;
      sensitivity_error_ = std::max(sensitivity_error_, 3.0 * measured->relative);
    }
  }
  second_ += in.elapsed_s;
  double change = 0.0, unknown = 0.0;
  advance_dac(in, change, unknown);
  if (started_) predict(model_, static_cast<double>(in.elapsed_s), change, unknown);

  // The count continues by the seconds elapsed; a time code that does not
  // continue it is off by the difference, and the count goes on without it.
  std::optional<double> code_off;
  // The second after a deleted 23:59:59 is already in the next minute: the
  // announcement of the second before still counts.
  const bool leap = in.leap_announced || leap_announced_;
  leap_announced_ = in.leap_announced;
  if (in.time_code && count_ && !continues(*count_, *in.time_code, in.elapsed_s, leap)) {
    *count_ = plus(*count_, in.elapsed_s);
    code_off = static_cast<double>(*in.time_code) - static_cast<double>(*count_);
  } else if (in.time_code) {
    count_ = in.time_code;
  } else if (count_) {
    *count_ = plus(*count_, in.elapsed_s);
  }
  // An honest receiver's last pulse can come with its first report of no
  // fix; a pulse after that report was not made from the sky.
  const bool fix_lost = in.offset_ns && ((!in.fix && no_fix_reported_) || !in.antenna_good);
  no_fix_reported_ = !in.fix;
  std::optional<double> taken;  // the sample taken into the model

  GnssGuardVerdict v;
  if (trust_ == GnssTrust::trusted) {
    Finding f;
    if (code_off) {
      f = {GnssCheck::time_code, *code_off, 0.0, 0};
    } else if (fix_lost && started_) {
      f = {GnssCheck::no_fix, *in.offset_ns - model_.phase, 0.0, 0};
    } else if (fix_lost) {
      f = {GnssCheck::no_fix, 0.0, 0.0, 0};
    }
    if (f.check == GnssCheck::none && started_) {
      history_.push_back({second_, in.offset_ns.has_value(), in.offset_ns.value_or(0.0), dac_frequency_,
                          dac_phase_, dac_unknown_, dac_load_, model_});
      if (in.offset_ns) f = test_phase();
    }
    if (f.check != GnssCheck::none) {
      enter_suspect(f);
      if (started_ && in.dac_sensitivity && *in.dac_sensitivity > 0.0) {
        v.hold_dac_steps = -model_.frequency / *in.dac_sensitivity;
      }
    } else if (in.offset_ns) {
      taken = in.offset_ns;
      if (started_) {
        update(model_, *in.offset_ns);
        history_.back().model = model_;
        learn_noise();
        learn_wander();
      } else {
        start(*in.offset_ns);
      }
      trusted_second_ = second_;
    }
    while (history_.size() > kHistory) history_.pop_front();
  } else {
    hold(in, !code_off && !fix_lost, v);
  }
  if (measure_sensitivity) {
    const double steps = std::isfinite(in.dac_change_steps) ? in.dac_change_steps : 0.0;
    sensitivity_.second(static_cast<double>(in.elapsed_s), steps, taken, sample_variance(), walk_variance());
  }

  v.trust = trust_;
  v.check = check_;
  v.size = size_;
  v.drift_ns_per_s = rate_;
  if (started_ && !v.resume_offset_ns) v.bound_ns = bound(model_);
  if (started_) v.holdover_bound_ns = std::fabs(model_.phase) + settings_.step_sigmas * std::sqrt(model_.p00);
  v.seconds_since_trusted = second_ - trusted_second_;
  v.agreed_s = agreed_;
  v.time_code = count_;
  return v;
}

}  // namespace solvane
