// The DAC trend and holdover estimates against the board's oscillator model
// with known ageing and frequency, steered by the appliance's law; and the
// line fit they rest on.
#include "telemetry/estimators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "board/oscillator.h"
#include "timing/discipline.h"

namespace solvane {
namespace {

TEST(LineFit, RecoversALineAndKeepsOnlyTheLastPoints) {
  LineFit<10> fit;
  for (int i = 0; i < 25; ++i) fit.add(1.8e9 + i, i < 15 ? 1000.0 : 3.0 * i - 7.0);
  ASSERT_EQ(fit.size(), 10u);
  const auto line = fit.fit();
  ASSERT_TRUE(line);
  EXPECT_NEAR(line->slope, 3.0, 1e-9);
  EXPECT_NEAR(line->at(1.8e9 + 24), 65.0, 1e-6);
  EXPECT_NEAR(line->slope_error, 0.0, 1e-9);
  EXPECT_EQ(line->first_x, 1.8e9 + 15);
  EXPECT_EQ(line->last_x, 1.8e9 + 24);
  EXPECT_NEAR(*fit.recent_mean(2), 0.5 * (3.0 * 23 - 7.0 + 3.0 * 24 - 7.0), 1e-9);
}

TEST(LineFit, NoLineFromTooFewPointsOrOneInstant) {
  LineFit<8> fit;
  fit.add(1, 1);
  fit.add(2, 2);
  EXPECT_FALSE(fit.fit());
  LineFit<8> same_x;
  for (int i = 0; i < 5; ++i) same_x.add(7, i);
  EXPECT_FALSE(same_x.fit());
}

TEST(HoldoverEstimate, ExtrapolatesPhaseFrequencyAndAgeing) {
  HoldoverStart s;
  s.x0_ns = 10.0;
  s.y = 1e-11;            // 0.01 ns/s
  s.ageing = 2e-12;       // per second: 1e-3 ns/s^2 in the phase
  s.ageing_known = true;
  const HoldoverEstimate e = holdover_estimate(s, 1000.0, 1000.0);
  EXPECT_NEAR(e.error_ns, 10.0 + 10.0 + 1000.0, 1e-6);
  EXPECT_NEAR(e.bound_ns, e.error_ns, 1e-6);  // no errors given: the bound is the estimate
  // 10 + 0.01 t + 1e-3 t^2 reaches 1000 ns at t = 990 s: passed.
  ASSERT_TRUE(e.seconds_until_limit);
  EXPECT_EQ(*e.seconds_until_limit, 0.0);
  const HoldoverEstimate early = holdover_estimate(s, 100.0, 1000.0);
  EXPECT_NEAR(*early.seconds_until_limit, 990.0 - 100.0, 0.5);
  EXPECT_FALSE(holdover_estimate(HoldoverStart{}, 50.0, 1000.0).seconds_until_limit);
}

// The appliance's law, as the discipline step computes it, on a model
// oscillator: phase measured in 10 ns units, law, DAC.
class DisciplinedOscillator {
 public:
  DisciplinedOscillator(const OscillatorParams& params, std::uint64_t seed)
      : osc_(params, seed),
        base_(kDacMid - static_cast<int>(std::lround(params.frequency_offset / params.gain_per_step))),
        dac_(base_) {}

  // One disciplined second; returns the offset the law saw.
  int step() {
    int offset = static_cast<int>(std::lround(osc_.measure_ns() / 10.0)) * 10;
    if (offset > 10000) offset = 10000;
    if (offset < -10000) offset = -10000;
    const auto s = static_cast<std::int32_t>(0.9 * summ_prev_ + 0.1 * offset);
    intg_ += s;
    const double p = -0.6 * s;
    const double i = -0.021 * intg_;
    dac_ = static_cast<int>(base_ + p + i);
    if (dac_ < kDacMin) dac_ = kDacMin;
    if (dac_ > kDacMax) dac_ = kDacMax;
    summ_prev_ = s;
    osc_.advance(1.0, dac_);
    return offset;
  }

  Oscillator& osc() { return osc_; }
  int dac() const { return dac_; }

 private:
  Oscillator osc_;
  int base_;
  int dac_;
  std::int32_t summ_prev_ = 0;
  std::int64_t intg_ = 0;
};

struct OscillatorCase {
  const char* name;
  OscillatorParams params;
  std::uint64_t seed;
  double hours;                // disciplined hours behind the estimates
  bool ageing_visible;         // the ageing stands out of the random walk
  double holdover_s;
  double error_tolerance_ns;   // estimate against the model's true time error
};

// Stated errors (seeds 1 to 10 of each oscillator; figures with
// SOLVANE_MEASURE=1): DAC trend, ageing and days to the end within 2 %,
// frequency at the loss within 5e-11, and the true time error within the
// bound.
constexpr double kTrendTolerance = 0.02;
constexpr double kFrequencyTolerance = 5e-11;

OscillatorParams params(double offset, double ageing_per_day, double walk) {
  OscillatorParams p;
  p.frequency_offset = offset;
  p.ageing_per_day = ageing_per_day;
  p.random_walk = walk;
  return p;
}

// A worn oscillator near the low end of the DAC (about 18 days left at 200
// steps a day), 12 disciplined hours, 30 minutes of holdover; and the
// board's default oscillator, whose ageing of one step a day is lost in its
// random walk, 6 hours and 10 minutes.
std::vector<OscillatorCase> cases() {
  std::vector<OscillatorCase> all;
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    all.push_back({"worn", params(2.9e-6, 2e-8, 2e-13), seed, 12, true, 1800, 100});
    all.push_back({"default", params(2e-9, 1e-10, 2e-12), seed, 6, false, 600, 60});
  }
  return all;
}

class KnownOscillator : public ::testing::TestWithParam<OscillatorCase> {};

TEST_P(KnownOscillator, HeadroomAndHoldoverMatchTheModel) {
  const OscillatorCase& c = GetParam();
  DisciplinedOscillator loop(c.params, c.seed);
  const double gain = c.params.gain_per_step;
  std::time_t t = 1800000000;
  for (int i = 0; i < 3600; ++i, ++t) loop.step();  // settling, not used
  DacTrend trend;
  LockHistory lock;
  const int seconds = static_cast<int>(c.hours * 3600);
  for (int i = 0; i < seconds; ++i, ++t) {
    const int offset = loop.step();
    trend.add_second(t, loop.dac());
    lock.add_second(t, offset, loop.dac());
  }

  const Headroom h = dac_headroom(loop.dac(), trend);
  ASSERT_TRUE(h.steps_per_day);
  const double true_steps_per_day = -c.params.ageing_per_day / gain;
  const double true_days = loop.dac() / std::fabs(true_steps_per_day);
  if (c.ageing_visible) {
    EXPECT_NEAR(*h.steps_per_day, true_steps_per_day, kTrendTolerance * std::fabs(true_steps_per_day));
    ASSERT_TRUE(h.days_to_end);
    EXPECT_STREQ(h.end, "low");
    EXPECT_NEAR(*h.days_to_end, true_days, kTrendTolerance * true_days);
  } else {
    // An ageing lost in the walk gives no days, or days far beyond a warning.
    EXPECT_TRUE(!h.days_to_end || *h.days_to_end > 365) << *h.days_to_end;
  }

  const auto start = holdover_start(lock, loop.dac(), trend, gain);
  ASSERT_TRUE(start);
  const double y_at_loss = loop.osc().frequency(loop.dac());
  EXPECT_NEAR(start->y, y_at_loss, kFrequencyTolerance);
  if (c.ageing_visible) {
    EXPECT_NEAR(start->ageing * kSecondsPerDay, c.params.ageing_per_day,
                kTrendTolerance * c.params.ageing_per_day);
  }

  // The reference is lost: the DAC stays where it was.
  const double phase_at_loss = loop.osc().phase_ns();
  const int held = loop.dac();
  for (int i = 0; i < static_cast<int>(c.holdover_s); ++i) loop.osc().advance(1.0, held);
  const double true_drift = loop.osc().phase_ns() - phase_at_loss;
  const HoldoverEstimate e = holdover_estimate(*start, c.holdover_s, 1000.0);
  EXPECT_NEAR(e.error_ns - start->x0_ns, true_drift, c.error_tolerance_ns);
  if (std::getenv("SOLVANE_MEASURE") != nullptr) {
    std::printf("%s seed %llu: trend %.2f steps/day (true %.2f), days %.2f (true %.2f), frequency "
                "%.3g (true %.3g), time error after %.0f s %.1f ns (true %.1f), bound %.1f ns\n",
                c.name, static_cast<unsigned long long>(c.seed), *h.steps_per_day, true_steps_per_day,
                h.days_to_end ? *h.days_to_end : -1.0, true_days, start->y, y_at_loss, c.holdover_s,
                e.error_ns - start->x0_ns, true_drift, e.bound_ns);
  }
  EXPECT_LE(std::fabs(true_drift), e.bound_ns);
}

INSTANTIATE_TEST_SUITE_P(Cases, KnownOscillator, ::testing::ValuesIn(cases()),
                         [](const auto& test) { return std::string(test.param.name) + std::to_string(test.param.seed); });

}  // namespace
}  // namespace solvane
