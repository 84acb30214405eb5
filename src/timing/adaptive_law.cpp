#include "timing/adaptive_law.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "timing/discipline_law.h"

namespace solvane {

namespace {

constexpr std::int32_t kDacLowest = 0;
constexpr std::int32_t kDacHighest = 65535;

// Sensitivity in ns/s per DAC step (1e-9 fractional per step is 1 ns/s).
// The prior covers 1e-12 to 1e-9 per step: its mean plus two deviations is
// the fastest oscillator, so the first moves are small for every oscillator.
constexpr double kPriorSensitivity = 0.1;
constexpr double kPriorSensitivityDeviation = 0.45;
constexpr double kLowestSensitivity = 5e-4;
constexpr double kHighestSensitivity = 2.0;
// The sensitivity may drift by this fraction per square root of a second.
constexpr double kSensitivityDrift = 1e-5;

// The frequency at the saved DAC value is unknown at start.
constexpr double kPriorFrequencyDeviation = 30.0;
// No steering at start until the frequency is known to about 1 ns/s.
constexpr double kSteerFrequencyVariance = 1.0;

// One sample: 5 ns pulse jitter and the 10 ns register step at first; never
// less than the register step's own share.
constexpr double kPriorSampleNoise = 25.0 + 100.0 / 12.0;
constexpr double kLowestSampleNoise = 100.0 / 12.0;
// Random walk of the frequency: (2e-12 per square root of a second)^2.
constexpr double kPriorWander = 4e-6;
constexpr double kLowestWander = 1e-10;
constexpr double kHighestWander = 1e-1;

// Weight of the running sample noise (about 128 seconds); a second
// difference counts up to this many times the noise so far; a DAC change
// whose effect is known to within this many ns/s counts.
constexpr double kNoiseWeight = 1.0 / 128.0;
constexpr double kGlitchShare = 25.0;
constexpr double kKnownChange = 0.5;
// The wander is measured over blocks as long as the filter averages, within
// these bounds (seconds); each block moves it by exp(step x (ratio - 1)). The step is large for the first blocks, so
// an oscillator that wanders a hundred times the prior is found within some
// ten minutes, and shrinks to its floor over about forty blocks: a step kept
// large leaves the wander swinging by orders of magnitude, and a filter that
// assumes too little of it lags the oscillator, which its sensitivity would
// take for a weaker DAC.
constexpr double kShortestWanderBlock = 32.0;
constexpr double kLongestWanderBlock = 256.0;
constexpr double kFirstWanderStep = 0.5;
constexpr double kWanderStepBlocks = 8.0;
constexpr double kLeastWanderStep = 0.05;
// A block counts at most this ratio, so one slow transient is no wander.
constexpr double kLongestRatio = 4.0;
// The acquisition is over once the time constant is this near its target.
constexpr double kAcquiredFraction = 0.9;

// The filter averages over about (sample noise / wander)^(1/4) seconds (54 s
// for 5 ns jitter and 2e-12 wander). The true phase is the filter's estimate
// plus its error; steering the estimate out at a twentieth of that time
// leaves little of it standing, and passes no more noise (the filter has
// already smoothed it).
constexpr double kSteeringFraction = 0.05;
constexpr double kShortTimeConstant = 2.0;
constexpr double kLongestTimeConstant = 500.0;
// The time constant grows back by this factor per quiet second.
constexpr double kTimeConstantGrowth = 1.02;

// The phase counts as quiet within this many sample deviations.
constexpr double kQuietDeviations = 2.0;

// After a disturbance of nu ns the frequency may be off by nu / this, per s.
constexpr double kDisturbanceFrequencyShare = 30.0;

// A sample this many deviations off the prediction is an outlier; two in a
// row are a disturbance.
constexpr double kOutlierDeviations = 5.0;

// While the sensitivity is known worse than this fraction, a square wave of
// frequency requests (8 s each way) keeps the DAC moving so it is measured.
constexpr double kCalibratedFraction = 0.2;
constexpr double kProbeFrequency = 0.5;
constexpr std::int64_t kProbeHalfPeriod = 8;

constexpr int X = 0;
constexpr int Y = 1;
constexpr int K = 2;

using Matrix = double[3][3];

void symmetrise(Matrix& p) {
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j) p[i][j] = p[j][i] = 0.5 * (p[i][j] + p[j][i]);
  }
}

// A DAC change of u steps: frequency += sensitivity x u (P = T P T').
void change_dac(AdaptiveState& s, std::int32_t next) {
  const double u = next - s.dac;
  s.dac = next;
  if (u == 0.0) return;
  s.frequency += s.sensitivity * u;
  Matrix& p = s.P;
  // Row then column Y gets u times the K entry added.
  for (int j = 0; j < 3; ++j) p[Y][j] += u * p[K][j];
  for (int i = 0; i < 3; ++i) p[i][Y] += u * p[i][K];
  symmetrise(p);
}

// One second on: phase += frequency; the frequency wanders, the sensitivity
// drifts a little.
void predict(AdaptiveState& s) {
  s.phase += s.frequency;
  Matrix& p = s.P;
  // F = [[1,1,0],[0,1,0],[0,0,1]]: row X += row Y, then column X += column Y.
  for (int j = 0; j < 3; ++j) p[X][j] += p[Y][j];
  for (int i = 0; i < 3; ++i) p[i][X] += p[i][Y];
  const double q = s.wander;
  p[X][X] += q / 3.0;
  p[X][Y] += q / 2.0;
  p[Y][X] += q / 2.0;
  p[Y][Y] += q;
  const double drift = kSensitivityDrift * s.sensitivity;
  p[K][K] += drift * drift;
  symmetrise(p);
}

// Kalman update with the innovation nu of a phase sample (H = [1,0,0]).
// A sensitivity beyond its range (a noisy sample right after the first DAC
// moves, while the sensitivity is hardly known, can take it below zero) is
// no estimate to steer with. Clipping it alone would leave the phase and
// frequency with the share of the sample the clipped part explained: the
// estimate is moved to the range's end along its covariance (phase and
// frequency by their regression on the sensitivity), and the covariance
// stays the unclipped one, which claims no certainty the clip adds.
void update(AdaptiveState& s, double nu, double innovation_variance) {
  Matrix& p = s.P;
  const double gain[3] = {p[X][X] / innovation_variance, p[Y][X] / innovation_variance,
                          p[K][X] / innovation_variance};
  s.phase += gain[X] * nu;
  s.frequency += gain[Y] * nu;
  s.sensitivity += gain[K] * nu;
  const double row_x[3] = {p[X][0], p[X][1], p[X][2]};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) p[i][j] -= gain[i] * row_x[j];
  }
  symmetrise(p);
  for (int i = 0; i < 3; ++i) p[i][i] = std::max(p[i][i], 0.0);
  const double clipped = std::clamp(s.sensitivity, kLowestSensitivity, kHighestSensitivity);
  if (clipped != s.sensitivity && p[K][K] > 0.0) {
    const double excess = s.sensitivity - clipped;
    s.phase -= p[X][K] / p[K][K] * excess;
    s.frequency -= p[Y][K] / p[K][K] * excess;
  }
  s.sensitivity = clipped;
}

// The filter's averaging time, about (sample noise / wander)^(1/4) seconds.
double averaging_time(const AdaptiveState& s) { return std::pow(s.sample_noise / s.wander, 0.25); }

// A block as long as the filter averages: a filter that lags the oscillator
// shows it in the innovations over about that time, and a shorter block
// misses the lag of a slow filter (a noisy receiver), which would leave the
// wander too low for good.
int wander_block(const AdaptiveState& s) {
  return static_cast<int>(std::clamp(averaging_time(s), kShortestWanderBlock, kLongestWanderBlock));
}

double target_time_constant(const AdaptiveState& s) {
  return std::clamp(kSteeringFraction * averaging_time(s), kShortTimeConstant,
                    kLongestTimeConstant);
}

bool quiet(const AdaptiveState& s) { return std::fabs(s.phase) < kQuietDeviations * std::sqrt(s.sample_noise); }

// Long when quiet, short after a disturbance: the time constant grows back
// only once the phase is down near the sample noise, so an approach is not
// slowed on its way.
double next_time_constant(const AdaptiveState& s) {
  return std::min(target_time_constant(s), quiet(s) ? s.time_constant * kTimeConstantGrowth : s.time_constant);
}

bool calibrating(const AdaptiveState& s) {
  return std::sqrt(s.P[K][K]) > kCalibratedFraction * s.sensitivity;
}

// A disturbance (a phase step, a frequency jump): restart the phase from the
// sample, let the frequency move, and steer with the short time constant.
void restart_after_disturbance(AdaptiveState& s, double offset, double nu) {
  s.phase = offset;
  for (int i = 0; i < 3; ++i) s.P[X][i] = s.P[i][X] = 0.0;
  s.P[X][X] = s.sample_noise;
  s.P[Y][Y] += (nu / kDisturbanceFrequencyShare) * (nu / kDisturbanceFrequencyShare);
  s.time_constant = kShortTimeConstant;
  s.outliers = 0;
}

// The sample noise from second differences of the samples: the frequency
// cancels, and a DAC change between them counts with the sensitivity, so a
// second difference holds six times the sample variance even during the
// acquisition. Seconds whose DAC change is not yet known well enough are
// skipped; a glitch counts only up to a bound.
void measure_sample_noise(AdaptiveState& s, double offset) {
  const double second_difference =
      offset - 2.0 * s.last_samples[0] + s.last_samples[1] - s.sensitivity * s.last_change;
  const bool known = 2.0 * std::sqrt(s.P[K][K]) * std::fabs(s.last_change) < kKnownChange;
  const bool full = s.samples_seen >= 2;
  s.last_samples[1] = s.last_samples[0];
  s.last_samples[0] = offset;
  if (!full) ++s.samples_seen;
  if (!full || !known) return;
  const double variance = std::min(second_difference * second_difference / 6.0, kGlitchShare * s.sample_noise);
  // A plain mean over the first second differences, so the start is not
  // steered on the prior alone.
  ++s.noise_samples;
  const double weight = std::max(kNoiseWeight, 1.0 / (s.noise_samples + 1.0));
  s.sample_noise = std::max(kLowestSampleNoise, s.sample_noise + weight * (variance - s.sample_noise));
}

// The wander from the innovations over blocks. The innovations of a filter
// that fits the oscillator are white, so a block's sum squared averages its
// sum of squares: more says the filter lags the oscillator (more wander than
// assumed), less that it chases the noise (less). The ratio holds whatever
// the sample noise.
void measure_wander(AdaptiveState& s, double nu) {
  // Only once the acquisition is over: its own transient is no noise.
  if (calibrating(s) || !quiet(s) || s.time_constant < kAcquiredFraction * target_time_constant(s)) {
    s.block_sum = 0.0;
    s.block_squares = 0.0;
    s.block_count = 0;
    return;
  }
  s.block_sum += nu;
  s.block_squares += nu * nu;
  if (++s.block_count < wander_block(s)) return;
  const double ratio =
      s.block_squares > 0.0 ? std::min(kLongestRatio, s.block_sum * s.block_sum / s.block_squares) : 1.0;
  s.block_sum = 0.0;
  s.block_squares = 0.0;
  s.block_count = 0;
  const double step =
      std::max(kLeastWanderStep, kFirstWanderStep / (1.0 + static_cast<double>(s.wander_blocks) / kWanderStepBlocks));
  ++s.wander_blocks;
  s.wander = std::clamp(s.wander * std::exp(step * (ratio - 1.0)), kLowestWander, kHighestWander);
}

// The phase is steered out by frequency: ask for -phase / time constant.
// While the sensitivity is uncertain, its upper bound turns frequency into
// steps, so a move is never larger than meant.
std::int32_t steer(AdaptiveState& s) {
  if (!s.steering) {
    if (!s.refitted || s.P[Y][Y] > kSteerFrequencyVariance) return s.dac;
    s.steering = true;
  }
  const double sensitivity = std::min(kHighestSensitivity, s.sensitivity + 2.0 * std::sqrt(s.P[K][K]));
  double wanted = -s.phase / s.time_constant;
  if (calibrating(s)) wanted += (s.seconds / kProbeHalfPeriod) % 2 == 0 ? kProbeFrequency : -kProbeFrequency;
  // The DAC's step is coarse for a fast oscillator (1 ns/s at 1e-9): the
  // rounding error is carried to the next second, so the steps average to
  // the value wanted instead of parking the phase in a dead band.
  const double next = s.dac + (wanted - s.frequency) / sensitivity + s.dac_residue;
  const auto chosen = static_cast<std::int32_t>(std::clamp<double>(std::lround(next), kDacLowest, kDacHighest));
  s.dac_residue = std::clamp(next - chosen, -1.0, 1.0);
  return chosen;
}

void start(AdaptiveState& s, double offset) {
  s.phase = offset;
  s.frequency = 0.0;
  s.sensitivity = kPriorSensitivity;
  s.P[X][X] = s.sample_noise;
  s.P[Y][Y] = kPriorFrequencyDeviation * kPriorFrequencyDeviation;
  s.P[K][K] = kPriorSensitivityDeviation * kPriorSensitivityDeviation;
  s.started = true;
}

void keep_first_sample(AdaptiveState& s, double offset) {
  if (s.refitted || s.first_count >= AdaptiveState::kFirstSamples) return;
  s.first_samples[s.first_count++] = offset;
}

// The filter so far weighed the first samples with the prior's noise, which
// may be a tenth of a noisy receiver's: overconfident, it would steer on a
// frequency it does not know and take the first moves' noise for the
// sensitivity. Once their noise is measured, and before the DAC has moved,
// it starts over from them.
void refit(AdaptiveState& s) {
  start(s, s.first_samples[0]);
  for (int i = 1; i < s.first_count; ++i) {
    predict(s);
    update(s, s.first_samples[i] - s.phase, s.P[X][X] + s.sample_noise);
  }
  s.refitted = true;
}

// The rest of a second once its sample is in: the time constant, the DAC
// value, and the filter one second on.
std::int32_t finish_second(AdaptiveState& s) {
  s.time_constant = next_time_constant(s);
  const std::int32_t before = s.dac;
  change_dac(s, steer(s));
  s.last_change = s.dac - before;
  ++s.seconds;
  predict(s);
  return s.dac;
}

}  // namespace

AdaptiveState adaptive_law_start(std::int32_t dac) {
  AdaptiveState s;
  s.dac = std::clamp(dac, kDacLowest, kDacHighest);
  s.sample_noise = kPriorSampleNoise;
  s.wander = kPriorWander;
  s.time_constant = kShortTimeConstant;
  s.sensitivity = kPriorSensitivity;
  return s;
}

std::int32_t adaptive_law_step(AdaptiveState& s, std::int32_t offset_ns) {
  const double offset = offset_ns;
  if (!s.started) {
    start(s, offset);
  } else if (!s.refitted && s.first_count == AdaptiveState::kFirstSamples - 1) {
    measure_sample_noise(s, offset);
    keep_first_sample(s, offset);
    refit(s);
    return finish_second(s);
  } else {
    const double nu = offset - s.phase;
    const double innovation_variance = s.P[X][X] + s.sample_noise;
    const double bound = kOutlierDeviations * std::sqrt(innovation_variance);
    if (std::fabs(nu) <= bound) {
      s.outliers = 0;
      measure_wander(s, nu);
      update(s, nu, innovation_variance);
    } else if (++s.outliers >= 2) {
      restart_after_disturbance(s, offset, nu);
    } else {
      // One sample far off is clipped, not trusted.
      update(s, std::clamp(nu, -bound, bound), innovation_variance);
    }
  }
  measure_sample_noise(s, offset);
  keep_first_sample(s, offset);
  return finish_second(s);
}

std::int32_t adaptive_law_hold(AdaptiveState& s) {
  // The first samples must follow each other for the start over.
  if (!s.refitted) s.first_count = 0;
  if (!s.started) return s.dac;
  // The samples after the gap make no second difference with those before.
  s.samples_seen = 0;
  if (!s.refitted) {
    predict(s);
    return s.dac;
  }
  const double zero = adaptive_frequency_dac(s);
  change_dac(s, static_cast<std::int32_t>(std::clamp<double>(std::lround(zero), kDacLowest, kDacHighest)));
  predict(s);
  return s.dac;
}

double adaptive_frequency_dac(const AdaptiveState& s) { return s.dac - s.frequency / s.sensitivity; }

double adaptive_sensitivity(const AdaptiveState& s) { return s.sensitivity * 1e-9; }

namespace {

// What the law reports, in the order of AdaptiveLaw::report.
const std::array<LawFigure, 3> kFigures = {{
    {"sensitivity_per_step", "solvane_discipline_sensitivity_ratio", "Measured fractional frequency per DAC step"},
    {"time_constant_s", "solvane_discipline_time_constant_seconds", "Time constant the adaptive law steers with"},
    {"frequency_dac", "solvane_discipline_frequency_dac_value", "DAC word that cancels the measured frequency error"},
}};

class AdaptiveLaw final : public DisciplineLaw {
 public:
  explicit AdaptiveLaw(std::int32_t dac) : state_(adaptive_law_start(dac)) {}

  std::int32_t step(std::int32_t offset_ns) override { return adaptive_law_step(state_, offset_ns); }
  bool holds() const override { return true; }
  std::optional<std::int32_t> hold() override {
    // Before its first sample the law knows nothing better than the DAC
    // value it started from, which the DAC already holds.
    if (!state_.started) return std::nullopt;
    return adaptive_law_hold(state_);
  }
  // Nothing before the first sample: the figures are the prior's alone.
  std::optional<std::vector<double>> report() const override {
    if (!state_.started) return std::nullopt;
    return std::vector<double>{adaptive_sensitivity(state_), state_.time_constant, adaptive_frequency_dac(state_)};
  }

 private:
  AdaptiveState state_;
};

}  // namespace

std::shared_ptr<DisciplineLaw> make_adaptive_law(Discipline& law_state) {
  return std::make_shared<AdaptiveLaw>(law_state.DAC_VOLTAGE);
}

std::span<const LawFigure> adaptive_law_figures() { return kFigures; }

}  // namespace solvane
