// The oscillator model: what it integrates, how the DAC pulls it, and the
// phase register the FPGA shows for it.
#include <gtest/gtest.h>

#include <cmath>

#include "board/oscillator.h"

namespace solvane {
namespace {

// Zeroes ageing, random walk, jitter and starting phase, so the phase comes only from the offset
// and the DAC's pull and the expected values can be computed exactly.
OscillatorParams quiet(double offset, double gain) {
  OscillatorParams p;
  p.frequency_offset = offset;
  p.gain_per_step = gain;
  p.ageing_per_day = 0;
  p.random_walk = 0;
  p.pps_jitter_ns = 0;
  p.initial_phase_ns = 0;
  return p;
}

// The expected phase in each case is (offset + gain × (dac − kDacMid)) × seconds in ns; for
// example, 1e-10 × 100 × 10 s gives 1e-7 s, which is 100 ns, and 2e-9 − 1e-10 × 20 gives exactly
// zero.
struct IntegrationCase {
  const char* description;
  double offset;
  double gain;
  int dac;
  double seconds;
  double expected_phase_ns;
};

class OscillatorIntegration : public ::testing::TestWithParam<IntegrationCase> {};

TEST_P(OscillatorIntegration, PhaseIsTheIntegralOfTheFrequencyError) {
  const IntegrationCase& c = GetParam();
  Oscillator oscillator(quiet(c.offset, c.gain), 1);
  // In many small steps, as the running board advances it.
  const int steps = 50;
  // Fifty steps at a constant frequency must add up to the same integral as one long step, within
  // 1e-6 ns of rounding.
  for (int i = 0; i < steps; ++i) oscillator.advance(c.seconds / steps, c.dac);
  EXPECT_NEAR(oscillator.phase_ns(), c.expected_phase_ns, 1e-6) << c.description;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OscillatorIntegration,
    ::testing::Values(
        IntegrationCase{"offset alone at mid-scale", 2e-9, 1e-10, kDacMid, 10, 20},
        IntegrationCase{"DAC above mid-scale pulls the frequency up", 0, 1e-10, kDacMid + 100, 10, 100},
        IntegrationCase{"DAC cancels the offset", 2e-9, 1e-10, kDacMid - 20, 100, 0},
        IntegrationCase{"slow OCXO gain", 0, 3e-12, kDacMid + 1000, 10, 30},
        IntegrationCase{"negative offset runs behind", -5e-9, 1e-10, kDacMid, 4, -20}));

// With zero offset and the DAC at mid-scale, the frequency is ageing alone: 1e-9 per day over
// 43200 s, half a day, gives 5e-10.
TEST(Oscillator, AgeingRaisesTheFrequencyOverTime) {
  OscillatorParams p = quiet(0, 1e-10);
  p.ageing_per_day = 1e-9;
  Oscillator oscillator(p, 1);
  oscillator.advance(43200, kDacMid);
  EXPECT_NEAR(oscillator.frequency(kDacMid), 5e-10, 1e-15);
}

// An offset of 0.3 gains 0.3 s each second, so the raw phase soon passes half a second; each step
// must fold it back into [−0.5 s, 0.5 s).
TEST(Oscillator, PhaseStaysWithinHalfASecond) {
  Oscillator oscillator(quiet(0.3, 0), 1);
  for (int i = 0; i < 7; ++i) {
    oscillator.advance(1, kDacMid);
    EXPECT_GE(oscillator.phase_ns(), -5e8);
    EXPECT_LT(oscillator.phase_ns(), 5e8);
  }
  // 2.1 s ahead is 0.1 s ahead of the nearest GNSS pulse.
  EXPECT_NEAR(oscillator.phase_ns(), 1e8, 1e-3);
}

// Same seed, same sequence. With no phase and no advance, each measurement is pure jitter, so the
// RMS of 4000 samples approximates the 5 ns asked for.
TEST(Oscillator, MeasurementJitterIsSeededAndSizedAsAsked) {
  OscillatorParams p = quiet(0, 1e-10);
  p.pps_jitter_ns = 5;
  Oscillator a(p, 42);
  Oscillator b(p, 42);
  double sum_squares = 0;
  const int n = 4000;
  for (int i = 0; i < n; ++i) {
    const double measured = a.measure_ns();
    EXPECT_EQ(measured, b.measure_ns());
    sum_squares += measured * measured;
  }
  EXPECT_NEAR(std::sqrt(sum_squares / n), 5.0, 0.3);
}

// Both share seed 7; only the walking one has a random-walk size. The still one stays at exactly
// 0.0 after 100 s, and the walking one stays under 1e-9.
TEST(Oscillator, RandomWalkMovesTheFrequencyOnlyWhenAsked) {
  OscillatorParams p = quiet(0, 1e-10);
  Oscillator still(p, 7);
  p.random_walk = 1e-11;
  Oscillator walking(p, 7);
  for (int i = 0; i < 100; ++i) {
    still.advance(1, kDacMid);
    walking.advance(1, kDacMid);
  }
  EXPECT_EQ(still.frequency(kDacMid), 0.0);
  EXPECT_NE(walking.frequency(kDacMid), 0.0);
  EXPECT_LT(std::fabs(walking.frequency(kDacMid)), 1e-9);
}

// The register as the daemon reads it: v x 10 ns, folded into +-0.5 s when
// above half a second.
std::int64_t daemon_offset_ns(std::uint32_t v) {
  // For example, 99999990 gives 999999900 ns, which is above 5e8, so it reads as −100 ns.
  const std::int64_t offset = static_cast<std::int64_t>(v) * 10;
  return offset > 500000000 ? offset - 1000000000 : offset;
}

TEST(PhaseRegister, PhaseModuloOneSecondInTenNanosecondUnits) {
  struct Case {
    double phase_ns;
    std::uint32_t expected;
  };
  // Values round to the nearest 10 ns, with halves going away from zero: 105 gives 11, and −5
  // gives 99999999, one unit short of a full second. Negative phases wrap by adding one second:
  // −499999990 gives 500000010 ns, which is 50000001.
  const Case cases[] = {
      {0, 0},           {100, 10},         {104.9, 10},           {105, 11},
      {-100, 99999990}, {-5, 99999999},    {499999990, 49999999}, {-499999990, 50000001},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(phase_register(c.phase_ns), c.expected) << c.phase_ns;
  }
}

TEST(PhaseRegister, DaemonReadsBackTheSignedPhase) {
  // Every phase here is a whole multiple of 10 ns inside ±0.5 s, so register and decode must
  // round-trip exactly; −499999990 reads back because 500000010 ns is above half a second.
  for (double phase : {0.0, 10.0, -10.0, -420.0, 12340.0, -98760.0, 499999990.0, -499999990.0}) {
    const std::uint32_t v = phase_register(phase);
    // Never in the range the daemon takes as no measurement.
    EXPECT_LT(v, 0xFEEEEEEEu) << phase;
    EXPECT_EQ(daemon_offset_ns(v), static_cast<std::int64_t>(phase)) << phase;
  }
}

// A huge finite phase must still give a register value below one second's worth of 10 ns units.
TEST(PhaseRegister, NoNumberGivesZeroInsteadOfUndefinedBehaviour) {
  EXPECT_EQ(phase_register(std::nan("")), 0u);
  EXPECT_EQ(phase_register(INFINITY), 0u);
  EXPECT_LT(phase_register(1e30), 100000000u);
}

}  // namespace
}  // namespace solvane
