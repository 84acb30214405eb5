// The adaptive discipline law. A Kalman filter follows three figures from
// the phase samples and the DAC values the law itself loaded: the phase, the
// oscillator's frequency at the DAC value in force, and the DAC's
// sensitivity (frequency per step). A DAC change of u steps moves the
// frequency by sensitivity x u, which keeps the model linear in its state, so
// each change the law makes measures the sensitivity again. The law then
// asks for the frequency -phase / time constant; the time constant follows
// from the measured noise (pulse jitter and register steps against the
// oscillator's wander), short after a disturbance, growing back when quiet.
// A DAC step up is assumed to make the oscillator faster.
#pragma once

#include <cstdint>

namespace solvane {

struct AdaptiveState {
  // Filter state: phase (ns), frequency at the DAC value in force (ns/s),
  // sensitivity (ns/s per DAC step), and their covariance.
  double phase = 0.0;
  double frequency = 0.0;
  double sensitivity = 0.0;
  double P[3][3] = {};
  // The DAC value in force, as the law last chose it (within 0 to 65535).
  std::int32_t dac = 32768;
  // The rounding error of the last DAC value chosen, carried forward.
  double dac_residue = 0.0;
  bool started = false;
  // Steering has begun (the frequency was known well enough once).
  bool steering = false;
  // Measured noise: variance of one phase sample (ns^2), and the
  // oscillator's frequency wander as a random walk (ns^2/s^3).
  double sample_noise = 0.0;
  double wander = 0.0;
  // Time constant of the phase steering, seconds.
  double time_constant = 0.0;
  // The last two samples, how many of them there are, and the DAC change
  // made after the last one, for the sample noise.
  double last_samples[2] = {};
  int samples_seen = 0;
  // Second differences measured so far.
  std::int64_t noise_samples = 0;
  double last_change = 0.0;
  // The innovations summed over the current block, their squares summed,
  // the block's length so far, and the blocks measured (a block's sum
  // squared over its sum of squares is 1 when the assumed wander fits).
  double block_sum = 0.0;
  double block_squares = 0.0;
  int block_count = 0;
  std::int64_t wander_blocks = 0;
  // Samples in a row far outside the prediction.
  int outliers = 0;
  // Qualified seconds steered; paces the sensitivity probe.
  std::int64_t seconds = 0;
  // The first samples in a row, kept until their noise is known: the filter
  // then starts over from them with that noise (see adaptive_law.cpp).
  static constexpr int kFirstSamples = 16;
  double first_samples[kFirstSamples] = {};
  int first_count = 0;
  // The filter has started over from the first samples.
  bool refitted = false;
};

// A fresh law starting from the saved DAC value.
AdaptiveState adaptive_law_start(std::int32_t dac);

// One qualified second with its phase offset (ns): the DAC value to load.
std::int32_t adaptive_law_step(AdaptiveState& law, std::int32_t offset_ns);

// One second without a qualified sample: the DAC value that holds the
// oscillator at the law's frequency estimate.
std::int32_t adaptive_law_hold(AdaptiveState& law);

// The DAC value (with fraction) at which the oscillator's frequency error is
// zero, by the law's estimate.
double adaptive_frequency_dac(const AdaptiveState& law);

// The law's sensitivity estimate as fractional frequency per DAC step.
double adaptive_sensitivity(const AdaptiveState& law);

}  // namespace solvane
