// The DAC's sensitivity (frequency change per step, ns/s) measured from the
// phase samples, for a law that gives none (the fixed law measures nothing).
// A three-state Kalman filter of phase, frequency and sensitivity with the
// DAC's offset from its first value as the known input: each second the
// phase moves by the frequency plus sensitivity x offset. The law's steering
// (the start's pull, and every correction after) is what makes the
// sensitivity observable; a DAC that never moves leaves it unknown.
//
// Fed only with samples that are trusted, so an attack the checks found does
// not teach it; without a sample it only predicts.
#pragma once

#include <optional>

namespace solvane {

class DacSensitivityFilter {
 public:
  // One handled second: its length, the DAC change in force during it
  // (steps), the sample (ns; none: predict only), the sample's noise
  // variance (ns^2) and the frequency's random walk (ns^2/s^3).
  void second(double elapsed_s, double dac_change_steps, std::optional<double> sample, double sample_variance,
              double walk_variance);

  struct Estimate {
    double value = 0.0;     // ns/s per step
    double relative = 0.0;  // its standard deviation over its size
  };
  // The sensitivity once its standard deviation is at most within times its
  // size; none before.
  std::optional<Estimate> sensitivity(double within) const;

 private:
  void predict(double elapsed_s, double dac_change_steps, double walk_variance);
  void update(double sample, double sample_variance);

  bool started_ = false;
  double dac_ = 0.0;  // steps from the DAC's value at the first sample
  // Phase (ns), frequency (ns/s) and sensitivity (ns/s per step), and their
  // covariance.
  double x_[3] = {};
  double p_[3][3] = {};
};

}  // namespace solvane
