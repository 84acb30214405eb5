#include "timing/dac_sensitivity.h"

#include <cmath>

namespace solvane {

namespace {

// Before it is measured: the frequency within 30 ns/s (3e-8) and the
// sensitivity within 0.2 ns/s per step (2e-10), one standard deviation.
constexpr double kFirstFrequencyVariance = 900.0;
constexpr double kFirstSensitivityVariance = 0.04;
// The DAC is loaded some way into the second: up to half of a change's first
// second is uncertain.
constexpr double kLoadShare = 0.5;

}  // namespace

void DacSensitivityFilter::predict(double dt, double change, double q) {
  dac_ += change;
  // x' = F x with F = [[1, dt, dac dt], [0, 1, 0], [0, 0, 1]].
  const double f02 = dac_ * dt;
  x_[0] += dt * x_[1] + f02 * x_[2];
  double fp[3][3];
  for (int j = 0; j < 3; ++j) {
    fp[0][j] = p_[0][j] + dt * p_[1][j] + f02 * p_[2][j];
    fp[1][j] = p_[1][j];
    fp[2][j] = p_[2][j];
  }
  for (int i = 0; i < 3; ++i) {
    p_[i][0] = fp[i][0] + dt * fp[i][1] + f02 * fp[i][2];
    p_[i][1] = fp[i][1];
    p_[i][2] = fp[i][2];
  }
  // The frequency's random walk, and the part of the change's first second
  // the load time leaves open.
  const double load = kLoadShare * change * (std::fabs(x_[2]) + std::sqrt(p_[2][2]));
  p_[0][0] += q * dt * dt * dt / 3.0 + load * load;
  p_[0][1] += q * dt * dt / 2.0;
  p_[1][0] += q * dt * dt / 2.0;
  p_[1][1] += q * dt;
}

void DacSensitivityFilter::update(double sample, double r) {
  const double s = p_[0][0] + r;
  const double innovation = sample - x_[0];
  double k[3];
  for (int i = 0; i < 3; ++i) k[i] = p_[i][0] / s;
  for (int i = 0; i < 3; ++i) x_[i] += k[i] * innovation;
  double row0[3];
  for (int j = 0; j < 3; ++j) row0[j] = p_[0][j];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) p_[i][j] -= k[i] * row0[j];
  }
  // Kept symmetric against rounding.
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j) p_[i][j] = p_[j][i] = 0.5 * (p_[i][j] + p_[j][i]);
  }
}

void DacSensitivityFilter::second(double elapsed_s, double dac_change_steps, std::optional<double> sample,
                                  double sample_variance, double walk_variance) {
  if (!std::isfinite(dac_change_steps)) dac_change_steps = 0.0;
  if (!started_) {
    if (!sample) return;
    started_ = true;
    x_[0] = *sample;
    p_[0][0] = sample_variance;
    p_[1][1] = kFirstFrequencyVariance;
    p_[2][2] = kFirstSensitivityVariance;
    return;
  }
  predict(elapsed_s, dac_change_steps, walk_variance);
  if (sample) update(*sample, sample_variance);
}

std::optional<DacSensitivityFilter::Estimate> DacSensitivityFilter::sensitivity(double within) const {
  if (!started_ || !(p_[2][2] >= 0.0) || !std::isfinite(x_[2]) || x_[2] == 0.0) return std::nullopt;
  const double relative = std::sqrt(p_[2][2]) / std::fabs(x_[2]);
  if (!(relative <= within)) return std::nullopt;
  return Estimate{x_[2], relative};
}

}  // namespace solvane
