#include "timing/dac_sensitivity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "board/oscillator.h"
#include "process/state.h"
#include "timing/fixed_law.h"

namespace solvane {
namespace {

// The board's oscillator steered by the fixed law for an hour from mid-scale
// (its pull-in moves the DAC some 20 steps), the phase read in the FPGA's
// 10 ns steps: the filter measures the 0.1 ns/s per step within a few
// percent, and within three of its own deviations.
TEST(DacSensitivityFilter, MeasuresTheSensitivityFromTheLawsSteering) {
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(seed);
    const OscillatorParams params;
    Oscillator osc(params, seed);
    DacSensitivityFilter filter;
    Discipline law;
    int dac = kDacMid;
    int change = 0;
    const double r = params.pps_jitter_ns * params.pps_jitter_ns + 100.0 / 12.0;
    const double q = std::pow(params.random_walk * 1e9, 2);
    EXPECT_FALSE(filter.sensitivity(1.0)) << "nothing before the first sample";
    for (int second = 0; second < 3600; ++second) {
      const double sample = std::round(osc.measure_ns() / 10.0) * 10.0;
      filter.second(1.0, change, sample, r, q);
      const int next = std::clamp(fixed_law_step(law, static_cast<std::int32_t>(sample)), 0, 65535);
      change = next - dac;
      dac = next;
      osc.advance(1.0, dac);
    }
    const auto measured = filter.sensitivity(0.05);
    ASSERT_TRUE(measured);
    const double truth = params.gain_per_step * 1e9;
    EXPECT_NEAR(measured->value, truth, 3.0 * measured->relative * measured->value);
  }
}

// A DAC that never moves leaves the sensitivity unknown, however long.
TEST(DacSensitivityFilter, AStillDacTellsNothing) {
  DacSensitivityFilter filter;
  for (int second = 0; second < 3600; ++second) filter.second(1.0, 0.0, (second % 3) * 5.0, 30.0, 4e-6);
  EXPECT_FALSE(filter.sensitivity(0.5));
}

}  // namespace
}  // namespace solvane
