/*
 * Models the board oscillator's phase against true time. advance integrates the fractional
 * frequency error over each interval into phase_ns_, then lets the random walk take a step scaled
 * by the square root of the interval. Every change of phase ends in fold_phase, which keeps the
 * phase from -0.5 s to just under +0.5 s. measure_ns draws its jitter from the same seeded
 * generator, so the same seed gives the same run only when the same calls come in the same order.
 */
#include "board/oscillator.h"

#include <cmath>

namespace solvane {

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kNsPerSecond = 1e9;
constexpr double kHalfSecondNs = 5e8;

}  // namespace

Oscillator::Oscillator(const OscillatorParams& params, std::uint64_t seed)
    : params_(params), random_(seed), phase_ns_(params.initial_phase_ns) {
  fold_phase();
}

double Oscillator::frequency(int dac) const {
  // Ageing grows linearly with elapsed time: after half a day at 1e-10 per day it adds 5e-11. The
  // DAC adds gain times its distance from mid-scale, so dac 32868 at 1e-10 per step adds 1e-8.
  return params_.frequency_offset + params_.ageing_per_day * elapsed_s_ / kSecondsPerDay + walk_ +
         params_.gain_per_step * static_cast<double>(dac - kDacMid);
}

void Oscillator::advance(double seconds, int dac) {
  if (!(seconds > 0.0)) return;
  phase_ns_ += frequency(dac) * seconds * kNsPerSecond;
  // The walk steps after the phase is integrated, so this interval's step only changes later
  // intervals.
  walk_ += params_.random_walk * std::sqrt(seconds) * normal_(random_);
  elapsed_s_ += seconds;
  fold_phase();
}

double Oscillator::measure_ns(double pulse_offset_ns) {
  double measured = (phase_ns_ - pulse_offset_ns) + params_.pps_jitter_ns * normal_(random_);
  // One fold covers offsets up to a second either way; the fmod branch below handles anything
  // further.
  if (measured >= kHalfSecondNs) measured -= 2 * kHalfSecondNs;
  if (measured < -kHalfSecondNs) measured += 2 * kHalfSecondNs;
  // A receiver dragged more than a second away needs more than one fold.
  if (measured >= kHalfSecondNs || measured < -kHalfSecondNs) {
    measured = std::fmod(measured + kHalfSecondNs, 2 * kHalfSecondNs);
    if (measured < 0) measured += 2 * kHalfSecondNs;
    measured -= kHalfSecondNs;
  }
  return measured;
}

void Oscillator::step_phase(double ns) {
  phase_ns_ += ns;
  fold_phase();
}

void Oscillator::fold_phase() {
  // A phase that is no number (from a nonsense parameter) starts again at 0.
  if (!std::isfinite(phase_ns_)) phase_ns_ = 0.0;
  // Folding costs precision: only a phase outside the range is folded.
  if (phase_ns_ >= -kHalfSecondNs && phase_ns_ < kHalfSecondNs) return;
  phase_ns_ = std::fmod(phase_ns_ + kHalfSecondNs, 2 * kHalfSecondNs);
  if (phase_ns_ < 0) phase_ns_ += 2 * kHalfSecondNs;
  phase_ns_ -= kHalfSecondNs;
}

std::uint32_t phase_register(double phase_ns) {
  constexpr double kUnitsPerSecond = 1e8;
  if (!std::isfinite(phase_ns)) return 0;
  // Example: -100 ns gives -10 units, which fmod keeps negative, so 1e8 is added for 99999990.
  double units = std::fmod(std::round(phase_ns / 10.0), kUnitsPerSecond);
  if (units < 0) units += kUnitsPerSecond;
  return static_cast<std::uint32_t>(units);
}

}  // namespace solvane
