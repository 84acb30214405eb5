// The adaptive law on its own against a small oscillator model: a table of
// oscillators and noise, disturbances, the hold, and the DAC's range; and its
// goals beside the fixed law on the oscillators the simulation measures them
// on. Every run is seeded, so the bounds hold with margin and nothing is left
// to luck.
#include "timing/adaptive_law.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "process/state.h"
#include "timing/discipline_law.h"

namespace solvane {
namespace {

constexpr int kMidScale = 32768;

struct ModelParams {
  double gain = 1e-10;           // fractional frequency per DAC step
  double jitter_ns = 5.0;        // the receiver's pulse jitter, RMS
  double walk = 2e-12;           // frequency random walk per square root of a second
  double frequency = 2e-9;       // fractional frequency error at mid-scale
  // Part of each second that still runs on the old DAC value: the daemon
  // loads the DAC some way into the second after the pulse.
  double load_delay = 0.3;
};

// The oscillator and the FPGA's phase register: the true phase runs at the
// frequency the DAC sets; a sample is the phase plus pulse jitter, in 10 ns
// register steps.
class ModelOscillator {
 public:
  ModelOscillator(const ModelParams& params, std::uint64_t seed) : p_(params), random_(seed) {}

  std::int32_t sample() {
    const double measured = phase_ + p_.jitter_ns * normal_(random_);
    return static_cast<std::int32_t>(std::clamp(std::round(measured / 10.0) * 10.0, -10000.0, 10000.0));
  }
  // One second on, after the DAC was (re)loaded with dac.
  void run_second(int dac) {
    phase_ += (p_.load_delay * frequency_ns(dac_) + (1.0 - p_.load_delay) * frequency_ns(dac));
    dac_ = dac;
    walk_ += p_.walk * 1e9 * normal_(random_);
  }
  double phase() const { return phase_; }
  void step_phase(double ns) { phase_ += ns; }
  void step_frequency(double fractional) { walk_ += fractional * 1e9; }
  // The DAC value (with fraction) that cancels the frequency error.
  double zero_dac() const { return kMidScale - (p_.frequency * 1e9 + walk_) / (p_.gain * 1e9); }

 private:
  double frequency_ns(int dac) const { return p_.frequency * 1e9 + walk_ + p_.gain * 1e9 * (dac - kMidScale); }

  ModelParams p_;
  std::mt19937_64 random_;
  std::normal_distribution<double> normal_{0.0, 1.0};
  double phase_ = 0.0;
  double walk_ = 0.0;
  int dac_ = kMidScale;
};

// Seconds from `from` until the phases stay within bound for good.
int settled_within(const std::vector<double>& phases, double bound, std::size_t from = 0) {
  std::size_t last_out = from;
  for (std::size_t i = from; i < phases.size(); ++i) {
    if (std::fabs(phases[i]) > bound) last_out = i + 1;
  }
  return static_cast<int>(last_out - from);
}

double rms_from(const std::vector<double>& phases, std::size_t from) {
  double sum = 0.0;
  for (std::size_t i = from; i < phases.size(); ++i) sum += phases[i] * phases[i];
  return std::sqrt(sum / static_cast<double>(phases.size() - from));
}

// Sixty unqualified seconds before a law's first sample, as on the board.
void run_unqualified(ModelOscillator& osc) {
  for (int i = 0; i < 60; ++i) osc.run_second(kMidScale);
}

// The law steering the model, with the true phase of every second kept.
struct Loop {
  Loop(const ModelParams& params, std::uint64_t seed) : osc(params, seed), law(adaptive_law_start(kMidScale)) {
    run_unqualified(osc);
  }
  void steer(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      const std::int32_t dac = adaptive_law_step(law, osc.sample());
      ASSERT_GE(dac, 0);
      ASSERT_LE(dac, 65535);
      osc.run_second(dac);
      phases.push_back(osc.phase());
    }
  }
  void hold(int seconds) {
    for (int i = 0; i < seconds; ++i) osc.run_second(adaptive_law_hold(law));
  }
  // Seconds from the first steered one (or from `from`) until the phase
  // stays within bound for good.
  int settled_within(double bound, std::size_t from = 0) const { return solvane::settled_within(phases, bound, from); }
  double rms_from(std::size_t from) const { return solvane::rms_from(phases, from); }

  ModelOscillator osc;
  AdaptiveState law;
  std::vector<double> phases;
};

struct OscillatorCase {
  const char* description;
  ModelParams params;
  double settle_bound_ns;  // within this for good ...
  int settle_s;            // ... at most this long after the first sample
  double rms_ns;           // steady true-phase RMS at most
};

constexpr int kSeeds = 5;
constexpr int kRunSeconds = 3000;
constexpr std::size_t kSteadyFrom = 1000;

TEST(AdaptiveLaw, SettlesAndHoldsTheTablesOscillators) {
  const OscillatorCase cases[] = {
      {"default: 1e-10 per step, 5 ns jitter", {}, 30.0, 60, 1.5},
      {"slow OCXO: 3e-12 per step", {.gain = 3e-12}, 50.0, 300, 1.5},
      {"fast: 1e-9 per step", {.gain = 1e-9}, 30.0, 60, 3.0},
      {"slowest: 1e-12 per step", {.gain = 1e-12}, 50.0, 300, 1.5},
      {"noisy receiver: 20 ns jitter", {.jitter_ns = 20.0}, 50.0, 300, 5.0},
      // Without jitter to spread them, the 10 ns register steps show.
      {"clean receiver: 1 ns jitter", {.jitter_ns = 1.0}, 30.0, 60, 3.5},
      {"wandering oscillator: 2e-11 walk", {.walk = 2e-11}, 30.0, 60, 4.0},
      {"quiet OCXO: 3e-12 per step, 2e-13 walk", {.gain = 3e-12, .walk = 2e-13}, 50.0, 300, 1.5},
      {"far off at mid-scale: 2e-8", {.frequency = 2e-8}, 50.0, 300, 1.5},
      {"DAC loaded at once", {.load_delay = 0.0}, 30.0, 60, 1.5},
  };
  for (const OscillatorCase& c : cases) {
    for (int seed = 1; seed <= kSeeds; ++seed) {
      SCOPED_TRACE(::testing::Message() << c.description << ", seed " << seed);
      Loop loop(c.params, static_cast<std::uint64_t>(seed));
      loop.steer(kRunSeconds);
      EXPECT_LE(loop.settled_within(c.settle_bound_ns), c.settle_s);
      EXPECT_LE(loop.rms_from(kSteadyFrom), c.rms_ns);
      // The sensitivity is measured, not assumed.
      EXPECT_NEAR(adaptive_sensitivity(loop.law) / c.params.gain, 1.0, 0.3);
      EXPECT_NEAR(adaptive_frequency_dac(loop.law), loop.osc.zero_dac(), std::max(2.0, 2e-10 / c.params.gain));
    }
  }
}

TEST(AdaptiveLaw, TimeConstantIsLongWhenQuietAndShortAfterADisturbance) {
  for (int seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Loop quiet({.walk = 2e-13}, static_cast<std::uint64_t>(seed));
    Loop wandering({.walk = 2e-11}, static_cast<std::uint64_t>(seed));
    // The wander is measured over minutes: long runs.
    quiet.steer(3 * kRunSeconds);
    wandering.steer(3 * kRunSeconds);
    EXPECT_GT(quiet.law.time_constant, 1.4 * wandering.law.time_constant);

    // A local pulse stepped 300 ns behind is steered back by frequency,
    // with a short time constant that grows again afterwards.
    const double settled = quiet.law.time_constant;
    quiet.osc.step_phase(-300.0);
    const std::size_t stepped = quiet.phases.size();
    quiet.steer(5);
    EXPECT_LT(quiet.law.time_constant, settled);
    EXPECT_LE(quiet.law.time_constant, 10.0);
    quiet.steer(kRunSeconds);
    EXPECT_LE(quiet.settled_within(30.0, stepped), 60);
    EXPECT_GT(quiet.law.time_constant, 0.7 * settled);
  }
}

TEST(AdaptiveLaw, FollowsAFrequencyJump) {
  for (int seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Loop loop({}, static_cast<std::uint64_t>(seed));
    loop.steer(1000);
    loop.osc.step_frequency(5e-9);
    const std::size_t jumped = loop.phases.size();
    loop.steer(1000);
    EXPECT_LE(loop.settled_within(50.0, jumped), 120);
    EXPECT_NEAR(adaptive_frequency_dac(loop.law), loop.osc.zero_dac(), 2.0);
  }
}

TEST(AdaptiveLaw, HoldsTheFrequencyEstimateWithoutAReference) {
  for (int seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Loop loop({}, static_cast<std::uint64_t>(seed));
    loop.steer(1000);
    const double estimate = adaptive_frequency_dac(loop.law);
    // The hold value is the frequency estimate, not the last steered value.
    AdaptiveState copy = loop.law;
    EXPECT_EQ(adaptive_law_hold(copy), std::lround(estimate));

    const double before = loop.osc.phase();
    loop.hold(60);
    EXPECT_LT(std::fabs(loop.osc.phase() - before), 20.0) << "a lost minute costs little";
    // And steering resumes without a jump.
    const std::size_t regained = loop.phases.size();
    loop.steer(300);
    EXPECT_LE(loop.settled_within(30.0, regained), 30);
  }
}

TEST(AdaptiveLaw, StaysWithinTheDacRangeAndStartsFromTheSavedValue) {
  AdaptiveState law = adaptive_law_start(70000);
  EXPECT_EQ(law.dac, 65535);
  law = adaptive_law_start(30000);
  EXPECT_EQ(law.dac, 30000);
  // The first sample starts the filter; the DAC stays on the saved value.
  EXPECT_EQ(adaptive_law_step(law, 100), 30000);

  // An oscillator beyond the DAC's reach pins the DAC at its end.
  ModelOscillator osc({.frequency = 1e-5}, 1);
  AdaptiveState pinned = adaptive_law_start(kMidScale);
  int dac = kMidScale;
  for (int i = 0; i < 600; ++i) {
    dac = adaptive_law_step(pinned, osc.sample());
    ASSERT_GE(dac, 0);
    ASSERT_LE(dac, 65535);
    osc.run_second(dac);
  }
  EXPECT_EQ(dac, 0);
}

// The goals the adaptive law is held to, on the three oscillators the
// simulation measures them on (docs/discipline.md): the default, a noisy
// receiver and a wandering oscillator, ten seeds each.
struct GoalOscillator {
  const char* description;
  ModelParams params;
};

const GoalOscillator kGoalOscillators[] = {
    {"default: 5 ns jitter, 2e-12 walk", {}},
    {"pulse jitter 20 ns", {.jitter_ns = 20.0}},
    {"random walk ten times: 2e-11", {.walk = 2e-11}},
};
constexpr int kGoalSeeds = 10;
// Steady from 300 s after the first sample, as the simulation's figures are,
// over a longer run: 300 s of one seed hold too few independent minutes to
// rank two laws whose means differ by a fifth.
constexpr int kGoalSeconds = 1800;
constexpr std::size_t kGoalSteadyFrom = 300;

// A law of the law table steering the model as the daemon steers with it
// (the DAC limited to its range): the true phase after every second.
std::vector<double> steer_with(const char* law_name, const ModelParams& params, std::uint64_t seed, int seconds) {
  Discipline law_state;
  const std::shared_ptr<DisciplineLaw> law = find_law(law_name).make(law_state);
  ModelOscillator osc(params, seed);
  run_unqualified(osc);
  std::vector<double> phases;
  for (int i = 0; i < seconds; ++i) {
    osc.run_second(std::clamp(law->step(osc.sample()), 0, 65535));
    phases.push_back(osc.phase());
  }
  return phases;
}

TEST(AdaptiveLawGoals, NeverWorseThanTheFixedLawInSettlingOrSteadyRms) {
  for (const GoalOscillator& o : kGoalOscillators) {
    for (int seed = 1; seed <= kGoalSeeds; ++seed) {
      SCOPED_TRACE(::testing::Message() << o.description << ", seed " << seed);
      const std::vector<double> adaptive = steer_with("adaptive", o.params, static_cast<std::uint64_t>(seed), kGoalSeconds);
      const std::vector<double> fixed = steer_with("fixed", o.params, static_cast<std::uint64_t>(seed), kGoalSeconds);
      EXPECT_LE(settled_within(adaptive, 30.0), settled_within(fixed, 30.0));
      EXPECT_LE(rms_from(adaptive, kGoalSteadyFrom), rms_from(fixed, kGoalSteadyFrom));
    }
  }
}

// The optimal filter for 5 ns jitter, the 10 ns register steps and 2e-12
// walk leaves 0.94 ns RMS between samples in this model; the law comes
// within a tenth of it over the seeds.
TEST(AdaptiveLawGoals, SteadyRmsNearOneNanosecondOnTheDefaultOscillator) {
  double squares = 0.0;
  for (int seed = 1; seed <= kGoalSeeds; ++seed) {
    const std::vector<double> phases = steer_with("adaptive", {}, static_cast<std::uint64_t>(seed), kGoalSeconds);
    const double rms = rms_from(phases, kGoalSteadyFrom);
    EXPECT_LE(rms, 1.5) << "seed " << seed;
    squares += rms * rms;
  }
  EXPECT_LE(std::sqrt(squares / kGoalSeeds), 1.05);
}

// The sensitivity is only seen while the DAC moves; the steering's own small
// moves follow the oscillator's wander, so a filter that lags the wander
// takes the wander for a weaker DAC. An hour on each oscillator, and a day on
// the default one, where that drift used to reach 40 %.
TEST(AdaptiveLawGoals, MeasuresTheSensitivityWithinTenPercent) {
  for (const GoalOscillator& o : kGoalOscillators) {
    for (int seed = 1; seed <= kGoalSeeds; ++seed) {
      SCOPED_TRACE(::testing::Message() << o.description << ", seed " << seed);
      Loop loop(o.params, static_cast<std::uint64_t>(seed));
      loop.steer(3600);
      EXPECT_NEAR(adaptive_sensitivity(loop.law) / o.params.gain, 1.0, 0.1) << "after an hour";
      if (&o != &kGoalOscillators[0]) continue;
      loop.steer(86400 - 3600);
      EXPECT_NEAR(adaptive_sensitivity(loop.law) / o.params.gain, 1.0, 0.1) << "after a day";
    }
  }
}

}  // namespace
}  // namespace solvane
