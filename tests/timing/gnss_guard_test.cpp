// The GNSS guard against a deterministic loop: the board's oscillator model
// (seeded), the FPGA's 10 ns phase register, the appliance's fixed law
// steering while the guard trusts the receiver and holding the DAC while it
// does not, and a receiver that is honest or attacked. Every case runs over
// seeds 1 to 10 on the board's default oscillator and on a noisy one.
#include "timing/gnss_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "board/oscillator.h"
#include "process/state.h"
#include "timing/fixed_law.h"

namespace solvane {
namespace {

constexpr std::int64_t kDay = 86400;
// The loop runs this long before an attack, so the guard has measured the
// noise.
constexpr int kWarmUp = 3600;

struct OscillatorCase {
  const char* name;
  OscillatorParams params;
};

OscillatorParams noisy_oscillator() {
  OscillatorParams p;
  p.random_walk *= 10.0;
  p.pps_jitter_ns = 20.0;
  return p;
}

const OscillatorCase kOscillators[] = {{"default", {}}, {"noisy", noisy_oscillator()}};
constexpr std::uint64_t kFirstSeed = 1;
constexpr std::uint64_t kLastSeed = 10;

// What the receiver does in one second, on top of the honest pulse and count.
struct Attack {
  double phase_ns = 0.0;      // added to the pulse
  std::int64_t seconds = 0;   // added to the time code
  bool fix = true;
  bool pulse = true;
};

// The loop: the time code counts whole seconds from a day's start plus an
// hour, or, with a leap second set up, up to that day's end and over it.
class Loop {
 public:
  Loop(const OscillatorParams& params, std::uint64_t seed, const GnssGuardSettings& settings = {})
      : osc_(params, seed), guard_(settings) {}

  // An inserted (or deleted) leap second at the end of the day, seconds on.
  void insert_leap_after(std::int64_t seconds) { count_ = 20 * kDay - seconds; leap_ = +1; }
  void delete_leap_after(std::int64_t seconds) { count_ = 20 * kDay - seconds; leap_ = -1; }

  // One second: the receiver's sample and time code to the guard, then the
  // law steers (or the DAC holds) for the second to come.
  GnssGuardVerdict second(const Attack& a = {}) {
    GnssGuardInput in;
    const double measured = std::round(osc_.measure_ns() / 10.0) * 10.0;
    if (a.pulse) in.offset_ns = measured + a.phase_ns;
    in.time_code = count_ + a.seconds;
    in.fix = a.fix;
    const std::int64_t of_day = count_ % kDay;
    in.leap_announced = leap_ != 0 && of_day >= kDay - 60;
    in.dac_change_steps = static_cast<double>(last_change_);
    if (give_sensitivity_) in.dac_sensitivity = osc_.params().gain_per_step * 1e9;
    const GnssGuardVerdict v = guard_.observe(in);
    int dac = dac_;
    if (v.trust == GnssTrust::trusted && in.offset_ns && ++seconds_ > steer_after_s_) {
      const auto offset = static_cast<std::int32_t>(std::clamp(*in.offset_ns, -10000.0, 10000.0));
      dac = std::clamp(fixed_law_step(law_, offset), 0, 65535);
    }
    last_change_ = dac - dac_;
    dac_ = dac;
    osc_.advance(1.0, dac_);
    advance_count();
    return v;
  }

  // Runs seconds with attack(second of the run) and returns the first
  // second (counted from the start of this run) whose verdict passes seen,
  // or -1.
  int run_until(int seconds, const std::function<Attack(int)>& attack,
                const std::function<bool(const GnssGuardVerdict&)>& seen, GnssGuardVerdict* last = nullptr) {
    for (int i = 0; i < seconds; ++i) {
      const GnssGuardVerdict v = second(attack(i));
      if (last) *last = v;
      if (seen(v)) return i;
    }
    return -1;
  }

  // As the fixed law does: no sensitivity with the DAC changes.
  void withhold_sensitivity() { give_sensitivity_ = false; }
  // As the daemon does: the law steers only once the reference qualified.
  void steer_after(int seconds) { steer_after_s_ = seconds; }

  const GnssGuard& guard() const { return guard_; }
  int dac() const { return dac_; }
  // The DAC word at which the oscillator runs at the receiver's frequency.
  double true_dac() const {
    const double per_step = osc_.frequency(kDacMid + 1) - osc_.frequency(kDacMid);
    return kDacMid - osc_.frequency(kDacMid) / per_step;
  }
  double true_phase() const { return osc_.phase_ns(); }
  std::int64_t count() const { return count_; }

 private:
  void advance_count() {
    const std::int64_t of_day = count_ % kDay;
    if (leap_ > 0 && of_day == kDay - 1 && !repeated_) {
      repeated_ = true;  // 23:59:60 carries 23:59:59's number again
      return;
    }
    if (leap_ < 0 && of_day == kDay - 2) {
      count_ += 2;
      leap_ = 0;
      return;
    }
    if (repeated_ && of_day == kDay - 1) leap_ = 0;
    ++count_;
  }

  Oscillator osc_;
  GnssGuard guard_;
  Discipline law_;
  int dac_ = kDacMid;
  int last_change_ = 0;
  std::int64_t count_ = 20 * kDay + 3600;
  int leap_ = 0;
  bool repeated_ = false;
  bool give_sensitivity_ = true;
  int steer_after_s_ = 0;
  int seconds_ = 0;
};

bool not_trusted(const GnssGuardVerdict& v) { return v.trust != GnssTrust::trusted; }
bool never(const GnssGuardVerdict&) { return false; }
Attack honest(int) { return {}; }

std::string label(const OscillatorCase& o, std::uint64_t seed) {
  return std::string(o.name) + " oscillator, seed " + std::to_string(seed);
}

// Runs body for every oscillator and seed.
void for_each_case(const std::function<void(const OscillatorCase&, std::uint64_t)>& body) {
  for (const OscillatorCase& o : kOscillators) {
    for (std::uint64_t seed = kFirstSeed; seed <= kLastSeed; ++seed) {
      SCOPED_TRACE(label(o, seed));
      body(o, seed);
    }
  }
}

TEST(GnssGuard, HonestReceiverIsNeverSuspectOverSixHoursWithALeapSecond) {
  for_each_case([](const OscillatorCase& o, std::uint64_t seed) {
    Loop loop(o.params, seed);
    loop.insert_leap_after(3 * 3600);
    GnssGuardVerdict v;
    EXPECT_EQ(loop.run_until(6 * 3600, honest, not_trusted, &v), -1)
        << "check " << static_cast<int>(v.check) << " size " << v.size;
  });
}

TEST(GnssGuard, DeletedLeapSecondIsNoJump) {
  for_each_case([](const OscillatorCase& o, std::uint64_t seed) {
    Loop loop(o.params, seed);
    loop.delete_leap_after(600);
    EXPECT_EQ(loop.run_until(1200, honest, not_trusted), -1);
  });
}

TEST(GnssGuard, MeasuresTheSampleNoiseAndTheWander) {
  for_each_case([](const OscillatorCase& o, std::uint64_t seed) {
    Loop loop(o.params, seed);
    loop.run_until(6 * 3600, honest, never);
    // The pulse jitter and the register's 10 ns steps.
    const double noise = std::sqrt(o.params.pps_jitter_ns * o.params.pps_jitter_ns + 100.0 / 12.0);
    EXPECT_NEAR(loop.guard().sample_noise_ns(), noise, 0.2 * noise);
    EXPECT_GT(loop.guard().wander(), o.params.random_walk / 3.0);
    EXPECT_LT(loop.guard().wander(), o.params.random_walk * 3.0);
  });
}

// The fixed law gives no sensitivity: the guard measures it from the law's
// own steering (the pull-in after the first minute, when the daemon
// qualifies, shows it best). An honest receiver stays trusted over six hours (a leap
// second in them) on either oscillator.
TEST(GnssGuard, WithoutTheSensitivityAnHonestReceiverStaysTrusted) {
  for_each_case([](const OscillatorCase& o, std::uint64_t seed) {
    Loop loop(o.params, seed);
    loop.withhold_sensitivity();
    loop.steer_after(60);
    loop.insert_leap_after(3 * 3600);
    GnssGuardVerdict v;
    EXPECT_EQ(loop.run_until(6 * 3600, honest, not_trusted, &v), -1)
        << "check " << static_cast<int>(v.check) << " size " << v.size;
  });
}

// Without the sensitivity every DAC change was of unknown size, and a drag
// the law followed hid behind it. On the board's oscillator the measured
// sensitivity finds 1 ns/s within three minutes, either way.
TEST(GnssGuard, WithoutTheSensitivityASlowDragTheLawFollowsIsFound) {
  for (const double rate : {1.0, -1.0}) {
    SCOPED_TRACE(rate);
    for (std::uint64_t seed = kFirstSeed; seed <= kLastSeed; ++seed) {
      SCOPED_TRACE(seed);
      Loop loop(kOscillators[0].params, seed);
      loop.withhold_sensitivity();
      loop.steer_after(60);
      ASSERT_EQ(loop.run_until(kWarmUp, honest, not_trusted), -1);
      const auto drag = [rate](int i) { return Attack{rate * (i + 1)}; };
      GnssGuardVerdict v;
      EXPECT_GE(loop.run_until(181, drag, not_trusted, &v), 0);
      EXPECT_GT(v.size * rate, 0.0);
    }
  }
}

struct PhaseAttackCase {
  const char* name;
  double step_ns;    // at once
  double drag_ns_s;  // from then on
  // Detected at most this many seconds after the first second attacked, on
  // the default and on the noisy oscillator; -1: not within reach there
  // (the time taken is printed).
  int within_default_s;
  int within_noisy_s;
};

// On the noisy oscillator the frequency's own walk is 0.27 ns/s RMS in three
// minutes: a drag of 1 ns/s is not told from it in that time without false
// alarms, 2 ns/s is.
TEST(GnssGuard, DetectsPhaseStepsAndDrags) {
  const PhaseAttackCase cases[] = {
      {"step +100 ns", 100.0, 0.0, 2, 2},    {"step -100 ns", -100.0, 0.0, 2, 2},
      {"step +1 us", 1000.0, 0.0, 2, 2},     {"step -1 us", -1000.0, 0.0, 2, 2},
      {"drag +10 ns/s", 0.0, 10.0, 30, 30},  {"drag -10 ns/s", 0.0, -10.0, 30, 30},
      {"drag +2 ns/s", 0.0, 2.0, 180, 180},  {"drag -2 ns/s", 0.0, -2.0, 180, 180},
      {"drag +1 ns/s", 0.0, 1.0, 180, -1},   {"drag -1 ns/s", 0.0, -1.0, 180, -1},
  };
  for (const PhaseAttackCase& c : cases) {
    SCOPED_TRACE(c.name);
    for_each_case([&c](const OscillatorCase& o, std::uint64_t seed) {
      const int within = std::string(o.name) == "default" ? c.within_default_s : c.within_noisy_s;
      Loop loop(o.params, seed);
      ASSERT_EQ(loop.run_until(kWarmUp, honest, not_trusted), -1);
      const auto attack = [&c](int i) { return Attack{c.step_ns + c.drag_ns_s * (i + 1)}; };
      GnssGuardVerdict v;
      const int detected = loop.run_until(within >= 0 ? within + 1 : 3600, attack, not_trusted, &v);
      if (within < 0) {
        std::printf("%s, %s oscillator, seed %d: detected after %d s\n", c.name, o.name, static_cast<int>(seed),
                    detected);
        return;
      }
      ASSERT_GE(detected, 0);
      EXPECT_EQ(v.trust, GnssTrust::suspect);
      EXPECT_TRUE(v.check == GnssCheck::phase_step || v.check == GnssCheck::drift);
      // The size has the attack's sign.
      EXPECT_GT(v.size * (c.step_ns + c.drag_ns_s), 0.0);
    });
  }
}

TEST(GnssGuard, DetectsTimeCodeJumpsAtOnce) {
  for (const std::int64_t jump : {std::int64_t{1}, std::int64_t{-1}, std::int64_t{3600}, std::int64_t{-3600}}) {
    SCOPED_TRACE(jump);
    for_each_case([jump](const OscillatorCase& o, std::uint64_t seed) {
      Loop loop(o.params, seed);
      ASSERT_EQ(loop.run_until(600, honest, not_trusted), -1);
      const std::int64_t honest_count = loop.count();
      GnssGuardVerdict v;
      EXPECT_EQ(loop.run_until(10, [jump](int) { return Attack{0.0, jump}; }, not_trusted, &v), 0);
      EXPECT_EQ(v.check, GnssCheck::time_code);
      EXPECT_EQ(v.size, static_cast<double>(jump));
      // The count to load continues the one before the jump.
      EXPECT_EQ(v.time_code, honest_count);
    });
  }
}

// The daemon's time code numbers the next pulse: in an inserted leap second
// it repeats 00:00:00, which an announced leap allows, as a repeated
// 23:59:59; unannounced it is a jump.
TEST(GnssGuard, RepeatedMidnightOfTheNextPulseIsTheInsertedSecond) {
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced);
    GnssGuard guard;
    const std::int64_t midnight = 20 * kDay;
    const std::int64_t codes[] = {midnight - 3, midnight - 2, midnight - 1, midnight, midnight, midnight + 1};
    GnssGuardVerdict v;
    for (const std::int64_t code : codes) {
      GnssGuardInput in;
      in.offset_ns = 0.0;
      in.time_code = code;
      in.leap_announced = announced && code <= midnight;
      v = guard.observe(in);
      if (v.trust != GnssTrust::trusted) break;
    }
    EXPECT_EQ(v.trust == GnssTrust::trusted, announced);
  }
}

TEST(GnssGuard, RepeatedSecondWithoutAnnouncedLeapIsAJump) {
  Loop loop(OscillatorParams{}, 1);
  ASSERT_EQ(loop.run_until(60, honest, not_trusted), -1);
  GnssGuardVerdict v;
  EXPECT_EQ(loop.run_until(1, [](int) { return Attack{0.0, -1}; }, not_trusted, &v), 0);
  EXPECT_EQ(v.check, GnssCheck::time_code);
}

// Time codes and figures from outside at the ends of their range: a verdict,
// never a crash or an overflow.
TEST(GnssGuard, HostileInputGivesAVerdict) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  GnssGuard guard;
  GnssGuardInput in;
  in.offset_ns = 0.0;
  in.time_code = kMax - 1;
  guard.observe(in);
  in.elapsed_s = kMax;
  in.dac_change_steps = std::nan("");
  in.dac_sensitivity = std::numeric_limits<double>::infinity();
  GnssGuardVerdict v = guard.observe(in);
  EXPECT_EQ(v.check, GnssCheck::time_code);
  EXPECT_EQ(v.time_code, kMax);
  in.time_code = kMin;
  in.elapsed_s = -5;
  in.offset_ns = std::nan("");
  v = guard.observe(in);
  EXPECT_NE(v.trust, GnssTrust::trusted);
  EXPECT_TRUE(std::isfinite(v.bound_ns));
  EXPECT_TRUE(std::isfinite(v.holdover_bound_ns));
}

// A receiver suspect before its first pulse (no fix from the start) is
// trusted after the set time of sound seconds, from its own phase.
TEST(GnssGuard, SuspectBeforeTheFirstSampleTrustsFromTheReceiversPhase) {
  GnssGuardSettings settings;
  settings.trust_after_s = 10;
  GnssGuard guard(settings);
  GnssGuardInput in;
  in.offset_ns = 500.0;
  in.fix = false;
  EXPECT_EQ(guard.observe(in).check, GnssCheck::none) << "the pulse that came with the report";
  EXPECT_EQ(guard.observe(in).check, GnssCheck::no_fix);
  in.fix = true;
  GnssGuardVerdict v;
  for (int i = 0; i < 10; ++i) v = guard.observe(in);
  EXPECT_EQ(v.trust, GnssTrust::trusted);
  ASSERT_TRUE(v.resume_offset_ns.has_value());
  EXPECT_EQ(*v.resume_offset_ns, 500.0);
  EXPECT_EQ(guard.observe(in).trust, GnssTrust::trusted);
}

TEST(GnssGuard, FlywheelingReceiverIsSuspect) {
  for_each_case([](const OscillatorCase& o, std::uint64_t seed) {
    Loop loop(o.params, seed);
    ASSERT_EQ(loop.run_until(kWarmUp, honest, not_trusted), -1);
    // No fix; the pulses continue on the receiver's own crystal, 50 ns/s off.
    // The first pulse may be the one the fix was lost with; the next is not.
    const auto flywheel = [](int i) { return Attack{50.0 * (i + 1), 0, false}; };
    GnssGuardVerdict v;
    const int found = loop.run_until(60, flywheel, not_trusted, &v);
    EXPECT_GE(found, 0);
    EXPECT_LE(found, 1);
    EXPECT_TRUE(v.check == GnssCheck::no_fix || v.check == GnssCheck::phase_step) << static_cast<int>(v.check);
    // Still suspect at the end of the minute.
    loop.run_until(59, flywheel, never, &v);
    EXPECT_EQ(v.trust, GnssTrust::suspect);
  });
}

// An honest receiver that loses the sky gives its last pulse with its first
// report of no fix, then no pulse until it has the sky again.
TEST(GnssGuard, TheLastPulseWithTheFirstReportOfNoFixIsNoAnomaly) {
  for_each_case([](const OscillatorCase& o, std::uint64_t seed) {
    Loop loop(o.params, seed);
    ASSERT_EQ(loop.run_until(kWarmUp, honest, not_trusted), -1);
    const auto outage = [](int i) { return Attack{0.0, 0, i > 14, i == 0 || i > 14}; };
    EXPECT_EQ(loop.run_until(300, outage, not_trusted), -1);
    // Pulses again while it still reports no fix: not from the sky.
    const auto flywheel = [](int i) { return Attack{0.0, 0, false, i == 0 || i > 14}; };
    GnssGuardVerdict v;
    EXPECT_EQ(loop.run_until(30, flywheel, not_trusted, &v), 15);
    EXPECT_EQ(v.check, GnssCheck::no_fix);
  });
}

// On a finding the guard names the DAC change that holds the oscillator's
// frequency as its model knew it: the word lands near the one at which the
// oscillator runs at the receiver's frequency, whatever the law was steering
// in that second.
TEST(GnssGuard, TheHoldWordIsTheOscillatorsFrequency) {
  for_each_case([](const OscillatorCase& o, std::uint64_t seed) {
    Loop loop(o.params, seed);
    ASSERT_EQ(loop.run_until(kWarmUp, honest, not_trusted), -1);
    GnssGuardVerdict v;
    ASSERT_EQ(loop.run_until(3, [](int) { return Attack{1000.0}; }, not_trusted, &v), 0);
    ASSERT_TRUE(v.hold_dac_steps.has_value());
    const double word = loop.dac() + *v.hold_dac_steps;
    // Within a step (0.1 ns/s) on the board's oscillator, a few on the noisy one.
    EXPECT_NEAR(word, loop.true_dac(), o.params.random_walk > 1e-11 ? 5.0 : 1.0);
  });
}

TEST(GnssGuard, SecondsWithoutPulseAreNoAnomaly) {
  for_each_case([](const OscillatorCase& o, std::uint64_t seed) {
    Loop loop(o.params, seed);
    ASSERT_EQ(loop.run_until(kWarmUp, honest, not_trusted), -1);
    const auto gaps = [](int i) { return Attack{0.0, 0, true, i % 7 != 3 && (i < 100 || i > 130)}; };
    EXPECT_EQ(loop.run_until(600, gaps, not_trusted), -1);
  });
}

// After an attack the receiver is honest again: the guard trusts it after the
// set time of agreement, not before, with a resume phase within the bound
// and close to the true phase.
TEST(GnssGuard, TrustsAgainAfterTheSetTimeOfAgreement) {
  for (const int trust_after : {300, 120}) {
    SCOPED_TRACE(trust_after);
    for_each_case([trust_after](const OscillatorCase& o, std::uint64_t seed) {
      GnssGuardSettings settings;
      settings.trust_after_s = trust_after;
      Loop loop(o.params, seed, settings);
      ASSERT_EQ(loop.run_until(kWarmUp, honest, not_trusted), -1);
      ASSERT_EQ(loop.run_until(2, [](int) { return Attack{1000.0}; }, not_trusted), 0);
      GnssGuardVerdict v;
      loop.run_until(59, [](int) { return Attack{1000.0}; }, never, &v);
      EXPECT_EQ(v.trust, GnssTrust::suspect);
      EXPECT_EQ(v.agreed_s, 0);
      const auto trusted = [](const GnssGuardVerdict& x) { return x.trust == GnssTrust::trusted; };
      const int back = loop.run_until(3 * trust_after, honest, trusted, &v);
      ASSERT_GE(back, trust_after - 1);
      EXPECT_LE(back, trust_after + 10);
      ASSERT_TRUE(v.resume_offset_ns.has_value());
      EXPECT_GT(v.bound_ns, 0.0);
      EXPECT_EQ(v.seconds_since_trusted, 0);
      EXPECT_LT(std::fabs(*v.resume_offset_ns - loop.true_phase()), 100.0);
      // And it stays trusted on an honest receiver.
      EXPECT_EQ(loop.run_until(1800, honest, not_trusted), -1);
    });
  }
}

TEST(GnssGuard, RecoveringCountsAgreementAndBoundsTheHoldover) {
  Loop loop(OscillatorParams{}, 3);
  ASSERT_EQ(loop.run_until(kWarmUp, honest, not_trusted), -1);
  ASSERT_EQ(loop.run_until(2, [](int) { return Attack{0.0, 3600}; }, not_trusted), 0);
  GnssGuardVerdict v = loop.second();
  EXPECT_EQ(v.trust, GnssTrust::recovering);
  EXPECT_EQ(v.agreed_s, 1);
  EXPECT_EQ(v.check, GnssCheck::time_code);
  for (int i = 0; i < 100; ++i) {
    v = loop.second();
    // The oscillator's true time error stays within the holdover bound.
    EXPECT_LE(std::fabs(loop.true_phase()), v.holdover_bound_ns);
  }
  EXPECT_EQ(v.agreed_s, 101);
  EXPECT_EQ(v.seconds_since_trusted, 102);
  // A disagreeing second starts the agreement over: a pulse after the
  // receiver reported no fix (the one that came with the report is none).
  v = loop.second(Attack{0.0, 0, false});
  EXPECT_EQ(v.agreed_s, 102);
  v = loop.second(Attack{0.0, 0, false});
  EXPECT_EQ(v.trust, GnssTrust::suspect);
  EXPECT_EQ(v.agreed_s, 0);
}

struct LastingAttackCase {
  const char* name;
  Attack attack;
};

TEST(GnssGuard, LastingAttackIsNeverTrusted) {
  const LastingAttackCase cases[] = {
      {"time code +1 s", Attack{0.0, 1}},
      {"time code -1 h", Attack{0.0, -3600}},
      {"no fix", Attack{0.0, 0, false}},
  };
  for (const LastingAttackCase& c : cases) {
    SCOPED_TRACE(c.name);
    for_each_case([&c](const OscillatorCase& o, std::uint64_t seed) {
      Loop loop(o.params, seed);
      ASSERT_EQ(loop.run_until(kWarmUp, honest, not_trusted), -1);
      ASSERT_GE(loop.run_until(2, [&c](int) { return c.attack; }, not_trusted), 0);
      const auto trusted = [](const GnssGuardVerdict& v) { return v.trust == GnssTrust::trusted; };
      EXPECT_EQ(loop.run_until(1800, [&c](int) { return c.attack; }, trusted), -1);
    });
  }
}

// A receiver that stays 1 us off is trusted again only once the oscillator's
// own holdover could have run that far (its bound past the offset), and not
// within ten minutes.
TEST(GnssGuard, LastingPhaseOffsetIsTrustedOnlyWithinTheHoldoverBound) {
  for_each_case([](const OscillatorCase& o, std::uint64_t seed) {
    Loop loop(o.params, seed);
    ASSERT_EQ(loop.run_until(kWarmUp, honest, not_trusted), -1);
    const auto off = [](int) { return Attack{1000.0}; };
    ASSERT_EQ(loop.run_until(2, off, not_trusted), 0);
    const auto trusted = [](const GnssGuardVerdict& v) { return v.trust == GnssTrust::trusted; };
    GnssGuardVerdict v;
    const int back = loop.run_until(1800, off, trusted, &v);
    EXPECT_TRUE(back == -1 || back > 600) << back;
    if (back >= 0) {
      EXPECT_GT(v.bound_ns, 1000.0 - 5.0 * o.params.pps_jitter_ns);
    }
  });
}

// The slowest drags: how long the guard takes to tell 0.1 to 0.5 ns/s from
// the oscillator's own wander, printed and recorded for the docs. A drag of
// 0.5 ns/s is found on the default oscillator within ten minutes.
TEST(GnssGuard, SlowDragDetectionTimesAreRecorded) {
  for (const double rate : {0.1, 0.2, 0.5}) {
    for (const OscillatorCase& o : kOscillators) {
      int slowest = 0;
      int missed = 0;
      for (std::uint64_t seed = kFirstSeed; seed <= kLastSeed; ++seed) {
        Loop loop(o.params, seed);
        ASSERT_EQ(loop.run_until(kWarmUp, honest, not_trusted), -1);
        const auto drag = [rate](int i) { return Attack{rate * (i + 1)}; };
        const int detected = loop.run_until(2 * 3600, drag, not_trusted);
        if (detected < 0) ++missed;
        slowest = std::max(slowest, detected);
        if (rate == 0.5 && std::string(o.name) == "default") {
          EXPECT_GE(detected, 0);
          EXPECT_LE(detected, 600);
        }
      }
      std::printf("drag %.1f ns/s, %s oscillator: missed in %d of 10 runs of 2 h; the others detected in %d s at most\n",
                  rate, o.name, missed, slowest);
      const std::string key = "drag_" + std::to_string(static_cast<int>(rate * 10)) + "_" + o.name;
      RecordProperty(key + "_slowest_s", slowest);
      RecordProperty(key + "_missed", missed);
    }
  }
}

}  // namespace
}  // namespace solvane
