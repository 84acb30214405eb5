#include "timing/guard_second.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

#include "daemon/pps_thread.h"
#include "line_recorder.h"
#include "timing/control_word.h"
#include "timing/discipline.h"
#include "timing_fixture.h"

namespace solvane {
namespace {

constexpr std::int64_t kNtpFromUnix = 2208988800LL;
constexpr std::uint32_t kQualification = CTRL_SYNC | CTRL_QUAL_A | CTRL_QUAL_B;

// Handled seconds on the fake clock with a receiver whose time code follows
// the clock (shifted by code_shift seconds) and whose pulse lies
// offset_units register steps (10 ns) off.
class GuardSecondTest : public BoardTest {
 protected:
  GuardSecondTest() {
    tmp.write("/ramcache/solvane/.keep", "");
    for (int reg : {37, 35, 46, 44}) fpga.set_register(reg, 0);
    d.transfer.Leap_Time = 37;
    d.settings.ALARM_CTRL_ENABLED = 1;
    fpga.set_register(1, CTRL_ALARM);
    clock.set(2026, 12, 4, 20, 0, 0);
    d.qual.sync_count = kQualifySeconds - 1;  // the first second qualifies
    d.fpga.cfgOk = 1;                          // the FPGA's image confirmed
  }

  void start(bool guard_on) {
    d.settings.GNSS_GUARD = guard_on ? 1 : 0;
    start_discipline_law(d);
    start_gnss_guard(d);
  }

  void second() {
    const std::time_t now = clock.now();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%08llx.00000000",
                  static_cast<unsigned long long>(now + kNtpFromUnix + code_shift));
    runner.answer("ntptime", ntptime_report(stamp));
    std::tm utc{};
    gmtime_r(&now, &utc);
    char hhmmss[8];
    std::snprintf(hhmmss, sizeof hhmmss, "%02d%02d%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
    runner.answer("ntpq -c clockvar", clockvar ? *clockvar : clockvar_report(hhmmss, validity));
    fpga.set_register(25, offset_units);
    per_second_sequence(d, insight);
    clock.advance_seconds(1);
  }

  void seconds(int n) {
    for (int i = 0; i < n; ++i) second();
  }

  // Seconds the receiver gives no pulse: no second is handled.
  void no_pulses(int n) { clock.advance_seconds(n); }

  int time_loads() const {
    int loads = 0;
    for (const auto& w : fpga.writes()) loads += w.address == 3 ? 1 : 0;
    return loads;
  }

  std::uint32_t control_word() const { return static_cast<std::uint32_t>(fpga.register_value(1)); }

  int log_lines(const std::string& text) const {
    const std::string log = tmp.read("/ramcache/solvane/errorlog.log");
    int lines = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++lines;
    return lines;
  }

  bool trusted() const { return d.guard.trust.load() == static_cast<std::int32_t>(GnssTrust::trusted); }

  std::int64_t code_shift = 0;
  std::uint64_t offset_units = 0;
  char validity = 'A';                  // the time code's fix status
  std::optional<std::string> clockvar;  // the NTP daemon's whole answer instead
};

TEST_F(GuardSecondTest, AnHonestReceiverIsTrustedAndSteeredAsWithoutTheGuard) {
  start(true);
  seconds(110);
  LineRecorder dac(tmp, {96, 106, 118});
  seconds(10);
  EXPECT_TRUE(trusted());
  EXPECT_EQ(d.qual.Sync_En.load(), 1);
  EXPECT_EQ(control_word() & kQualification, kQualification);
  EXPECT_EQ(time_loads(), 120);
  const auto words = decode_dac_words(dac.take());
  ASSERT_TRUE(words);
  EXPECT_EQ(words->size(), 20U) << "set-up word and value every second";
  EXPECT_EQ(log_lines("GNSS integrity"), 0);
}

TEST_F(GuardSecondTest, APhaseStepHoldsTheDacDropsQualificationAndLogsOnce) {
  start(true);
  seconds(120);
  ASSERT_TRUE(trusted());
  const std::string dac_file = tmp.read(kDacVoltageFile);
  LineRecorder dac(tmp, {96, 106, 118});

  offset_units = 100;  // 1 us
  second();
  EXPECT_FALSE(trusted());
  EXPECT_EQ(d.guard.check.load(), static_cast<std::int32_t>(GnssCheck::phase_step));
  EXPECT_NEAR(d.guard.size.load(), 1000.0, 100.0);
  EXPECT_EQ(d.qual.Sync_En.load(), 0);
  EXPECT_EQ(control_word() & kQualification, 0U) << "no sync, no qualification";
  EXPECT_TRUE(guard_distrusts(d));

  seconds(10);
  const auto words = decode_dac_words(dac.take());
  ASSERT_TRUE(words);
  EXPECT_TRUE(words->empty()) << "the fixed law leaves the DAC where it was";
  EXPECT_EQ(tmp.read(kDacVoltageFile), dac_file);
  const std::string log = tmp.read("/ramcache/solvane/errorlog.log");
  EXPECT_TRUE(std::regex_search(log, std::regex("GNSS integrity: phase_step suspected, (9[0-9]{2}|10[0-9]{2}) ns\n")))
      << log;
  EXPECT_EQ(log_lines("GNSS integrity:"), 1) << log;
  EXPECT_EQ(log_lines("Qualification lost: GNSS integrity"), 1) << "the qualification's own warning";
}

TEST_F(GuardSecondTest, AJumpedTimeCodeIsNeverLoaded) {
  start(true);
  seconds(120);
  ASSERT_TRUE(trusted());
  const int loads = time_loads();

  code_shift = 3600;
  seconds(30);
  EXPECT_EQ(time_loads(), loads) << "the FPGA keeps its own count";
  EXPECT_FALSE(trusted());
  EXPECT_EQ(d.guard.check.load(), static_cast<std::int32_t>(GnssCheck::time_code));
  EXPECT_EQ(log_lines("GNSS integrity: time_code suspected, 3600 s"), 1) << tmp.read("/ramcache/solvane/errorlog.log");
}

TEST_F(GuardSecondTest, TrustedAgainTheLawSteersAndTheTimeLoadsAgain) {
  start(true);
  seconds(120);
  offset_units = 100;
  seconds(3);
  ASSERT_FALSE(trusted());
  offset_units = 0;  // the receiver agrees with the oscillator again
  const int loads = time_loads();
  seconds(GnssGuardSettings{}.trust_after_s + 5);
  EXPECT_TRUE(trusted());
  EXPECT_GT(time_loads(), loads);
  EXPECT_EQ(log_lines("GNSS integrity: receiver trusted again"), 1);
  seconds(kQualifySeconds);
  EXPECT_EQ(d.qual.Sync_En.load(), 1);
  EXPECT_EQ(control_word() & kQualification, kQualification);
}

// The fix the guard is told is the receiver's own report: an NTP daemon that
// is down or answers garbage tells nothing of it, so the pulses going on then
// are no flywheel.
struct NtpAnswer {
  const char* name;
  std::string text;
};

class NtpAnswerTest : public GuardSecondTest, public ::testing::WithParamInterface<NtpAnswer> {};

TEST_P(NtpAnswerTest, AnNtpDaemonWithoutATimeCodeSaysNothingOfTheFix) {
  start(true);
  seconds(120);
  ASSERT_TRUE(trusted());
  clockvar = GetParam().text;
  seconds(30);
  EXPECT_TRUE(trusted());
  EXPECT_EQ(log_lines("GNSS integrity"), 0) << tmp.read("/ramcache/solvane/errorlog.log");
}

INSTANTIATE_TEST_SUITE_P(Answers, NtpAnswerTest,
                         ::testing::Values(NtpAnswer{"down", ""},
                                           NtpAnswer{"garbage", std::string("\x01\xfe ~~ %s %n\n") +
                                                                    std::string(300, '=') + "\n"},
                                           NtpAnswer{"no_time_code_line", "associd=0 status=0000\n"}),
                         [](const ::testing::TestParamInfo<NtpAnswer>& answer) { return std::string(answer.param.name); });

// An honest receiver losing the sky: its last pulse comes with the first
// time code that reads 'V', then the pulses stop. A receiver whose pulses go
// on after that report is flywheeling.
TEST_F(GuardSecondTest, PulsesAfterTheReceiverReportedNoFixAreSuspect) {
  start(true);
  seconds(120);
  validity = 'V';
  second();
  no_pulses(14);
  validity = 'A';
  seconds(5);
  EXPECT_TRUE(trusted());
  EXPECT_EQ(log_lines("GNSS integrity"), 0) << tmp.read("/ramcache/solvane/errorlog.log");

  validity = 'V';
  seconds(2);
  EXPECT_FALSE(trusted());
  EXPECT_EQ(d.guard.check.load(), static_cast<std::int32_t>(GnssCheck::no_fix));
  EXPECT_EQ(log_lines("GNSS integrity: no_fix suspected"), 1) << tmp.read("/ramcache/solvane/errorlog.log");
}

// Until the FPGA's image is confirmed, and in the second that first sees it,
// the phase register holds no pulse's phase (it reads 0 after the load): a
// new worker's guard takes no sample from it.
TEST_F(GuardSecondTest, ThePhaseRegisterBeforeTheImageIsConfirmedIsNoSample) {
  d.fpga.cfgOk = 0;
  start(true);
  offset_units = 150;  // what a new worker may meet after a long outage
  seconds(3);
  fpga.set_register(25, 0);
  d.fpga.cfgOk = 1;
  offset_units = 0;
  second();  // the register reads 0 in the second the load is confirmed
  offset_units = 150;
  seconds(120);
  EXPECT_TRUE(trusted());
  EXPECT_EQ(log_lines("GNSS integrity"), 0) << tmp.read("/ramcache/solvane/errorlog.log");
}

// Without the setting the same receiver is followed as it always was.
TEST_F(GuardSecondTest, WithoutTheSettingAStepIsSteeredOnAndAJumpLoaded) {
  start(false);
  seconds(120);
  LineRecorder dac(tmp, {96, 106, 118});
  offset_units = 100;
  code_shift = 3600;
  const int loads = time_loads();
  second();
  EXPECT_EQ(time_loads(), loads + 1);
  const auto words = decode_dac_words(dac.take());
  ASSERT_TRUE(words);
  EXPECT_EQ(words->size(), 2U);
  EXPECT_EQ(d.qual.Sync_En.load(), 1);
  EXPECT_FALSE(guard_distrusts(d));
  EXPECT_EQ(log_lines("GNSS integrity"), 0);
}

}  // namespace
}  // namespace solvane
