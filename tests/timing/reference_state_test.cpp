/*
 * Tests how the reference is qualified and how the activity indicator is driven. Each handled
 * second, Nav_Parse reads scripted `ntpq` output through the fixture's runner. It counts good
 * seconds in d.qual.sync_count, sets Sync_En on the sixtieth and drops it on any bad second.
 * Nav_ParsePTPSlave qualifies from the `ptpstat` answer instead. ReadNtpCli lights GPIO 71 from
 * the request tables of the previous second. Fixture state such as next_ and the GPIO files
 * carries between calls within a test, so the order of calls in each test matters.
 */
#include "timing/reference_state.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "timing/gnss_guard.h"
#include "timing_fixture.h"

namespace solvane {
namespace {

// runner.answer and runner.refuse key on the exact command text, so this must match what Nav_Parse
// runs or the scripted answer is never used.
constexpr const char* kClockvar = "ntpq -c clockvar";

// hhmmss of a time code that moves on one second per call.
std::string time_code(int second) {
  char text[16];
  // The code is "20", then minutes, then seconds: call 4 gives "200004" and call 59 gives
  // "200059". It repeats only after 3600 calls, far more than any test makes.
  std::snprintf(text, sizeof text, "20%02d%02d", (second / 60) % 60, second % 60);
  return text;
}

// Each helper call is one handled second, and next_ keeps the time code moving from one call to
// the next within a test.
class NavParseTest : public TimingTest {
 protected:
  // One second with a valid time code that moves on.
  void good_second() { second_with(clockvar_report(time_code(next_++))); }
  // The answer is set before Nav_Parse runs, so that run reads this report and nothing older.
  void second_with(const std::string& report) {
    runner.answer(kClockvar, report);
    Nav_Parse(d);
  }
  int sync() const { return d.qual.Sync_En.load(); }

  int next_ = 0;
};

TEST_F(NavParseTest, SixtyGoodSecondsQualify) {
  // After 59 good seconds the count is 59 and Sync_En is still 0. The sixtieth sets Sync_En and
  // restarts the count at 0, and later good seconds keep Sync_En at 1.
  for (int i = 0; i < 59; ++i) good_second();
  EXPECT_EQ(sync(), 0);
  EXPECT_EQ(d.qual.sync_count, 59);
  good_second();
  EXPECT_EQ(sync(), 1);
  EXPECT_EQ(d.qual.sync_count, 0);
  good_second();
  EXPECT_EQ(sync(), 1) << "stays qualified while good";
}

TEST_F(NavParseTest, BadSecondAfterFiftyNineStartsCountingAgain) {
  for (int i = 0; i < 59; ++i) good_second();
  // A 'V' fix letter is a bad second, so the count of 59 falls to 0 and a full sixty are needed
  // again.
  second_with(clockvar_report(time_code(next_++), 'V'));
  EXPECT_EQ(sync(), 0);
  EXPECT_EQ(d.qual.sync_count, 0);
  for (int i = 0; i < 59; ++i) good_second();
  EXPECT_EQ(sync(), 0);
  good_second();
  EXPECT_EQ(sync(), 1);
}

TEST_F(NavParseTest, BadSecondDropsQualification) {
  for (int i = 0; i < 60; ++i) good_second();
  ASSERT_EQ(sync(), 1);
  second_with(clockvar_report(time_code(next_++), 'V'));
  EXPECT_EQ(sync(), 0);
}

// While the GNSS guard does not trust the receiver no good second sets
// Sync_En, not even for the moment before the guard would clear it; once
// the receiver is trusted again a whole count qualifies.
TEST_F(NavParseTest, NoSecondQualifiesWhileTheGuardDistrustsTheReceiver) {
  for (int i = 0; i < 60; ++i) good_second();
  ASSERT_EQ(sync(), 1);
  // A switched-on guard at suspect trust must hold Sync_En at 0 for every good second, even after
  // 180 of them.
  d.guard.on = true;
  d.guard.trust = static_cast<std::int32_t>(GnssTrust::suspect);
  for (int i = 0; i < 180; ++i) {
    good_second();
    ASSERT_EQ(sync(), 0) << "second " << i;
  }
  // NMEA_DISABLED would otherwise qualify at once, as a later test shows, but the distrusting
  // guard still wins.
  d.settings.NMEA_DISABLED = 1;
  second_with(clockvar_report(time_code(next_++)));
  EXPECT_EQ(sync(), 0) << "qualification switched off";
  d.settings.NMEA_DISABLED = 0;
  d.guard.trust = static_cast<std::int32_t>(GnssTrust::trusted);
  for (int i = 0; i < 59; ++i) good_second();
  EXPECT_EQ(sync(), 0);
  good_second();
  EXPECT_EQ(sync(), 1);
}

TEST_F(NavParseTest, ThreeDecimalsQualifyToo) {
  // The third argument gives the time code three decimals instead of the default.
  for (int i = 0; i < 60; ++i) second_with(clockvar_report(time_code(next_++), 'A', 3));
  EXPECT_EQ(sync(), 1);
}

TEST_F(NavParseTest, FrozenTimeCodeIsBadAtItsTenthRepeat) {
  for (int i = 0; i < 60; ++i) good_second();
  ASSERT_EQ(sync(), 1);
  // The first frozen reading differs from the last moving code, so it counts as good. Ten equal
  // readings after it keep Sync_En, and the one after those drops it and clears the count.
  const std::string frozen = clockvar_report("204103");
  for (int reading = 1; reading <= 10; ++reading) {
    second_with(frozen);
    EXPECT_EQ(sync(), 1) << "reading " << reading;
  }
  second_with(frozen);
  EXPECT_EQ(sync(), 0) << "the 11th equal reading";
  EXPECT_EQ(d.qual.sync_count, 0);
}

TEST_F(NavParseTest, FrozenTimeCodeNeverQualifies) {
  for (int i = 0; i < 200; ++i) {
    // Repeats of one code cap the count at 10, so it can never reach sixty.
    second_with(clockvar_report("204103"));
    ASSERT_EQ(sync(), 0) << "second " << i;
    ASSERT_LE(d.qual.sync_count, 10);
  }
}

struct LineCase {
  const char* description;
  std::string report;
};

TEST_F(NavParseTest, LinesWithoutTheValidityLetterAreBad) {
  const std::string long_line = "timecode=\"$GPRMC,204103.00,A,5546.1234,N\",\n";
  // The validity letter is taken from the third line of output, so a long second line cannot make
  // up for a short third one. Empty output and a void fix are bad seconds too.
  const LineCase cases[] = {
      {"short third line after a long second line", "x\n" + long_line + "timecode=\"$GP\n"},
      {"third line ends before position 27", "a\nb\ntimecode=\"$GPRMC,204103.00,\n"},
      {"empty output", ""},
      {"void fix", clockvar_report("204200", 'V')},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.description);
    for (int i = 0; i < 5; ++i) good_second();
    ASSERT_EQ(d.qual.sync_count, 5);
    second_with(c.report);
    EXPECT_EQ(d.qual.sync_count, 0);
    EXPECT_EQ(sync(), 0);
  }
}

// With a single line, that line is tested, and its code 204103 becomes last_time.
TEST_F(NavParseTest, FewerThanThreeLinesTestTheLastOne) {
  second_with("timecode=\"$GPRMC,204103.00,A,5546.1234,N\",\n");
  EXPECT_EQ(d.qual.sync_count, 1);
  EXPECT_EQ(d.qual.last_time, 204103);
}

TEST_F(NavParseTest, NtpqThatCannotStartChangesNothing) {
  for (int i = 0; i < 5; ++i) good_second();
  // When ntpq cannot start, the second is neither good nor bad: the count and last_time stay as
  // they were.
  runner.refuse(kClockvar);
  Nav_Parse(d);
  EXPECT_EQ(d.qual.sync_count, 5);
  EXPECT_EQ(d.qual.last_time, 200004);
}

TEST_F(NavParseTest, NmeaDisabledQualifiesAtOnceWithoutAsking) {
  d.settings.NMEA_DISABLED = 1;
  d.qual.sync_count = 7;
  Nav_Parse(d);
  EXPECT_EQ(sync(), 1);
  EXPECT_EQ(d.qual.sync_count, 7);
  // With NMEA disabled, Nav_Parse sets Sync_En without piping any command and leaves the count
  // untouched.
  EXPECT_TRUE(runner.pipe_lines().empty());
}

struct SlaveCase {
  const char* description;
  std::optional<std::string> answer;  // nullopt: ptpstat cannot start
  bool good;
};

// Only the bare word "slave" qualifies; a trailing newline, another word or no answer does not.
// Every call clears sync_count whatever the result.
TEST_F(TimingTest, PtpSlaveCountsOnlyTheExactWord) {
  const std::string command = tmp.path("/usr/bin/ptpstat") + " -s";
  const SlaveCase cases[] = {
      {"slave", std::string("slave"), true},
      {"slave with a line end", std::string("slave\n"), false},
      {"master", std::string("master"), false},
      {"longer word", std::string("slaveonly"), false},
      {"no answer", std::string(), false},
      {"cannot start", std::nullopt, false},
  };
  for (const SlaveCase& c : cases) {
    SCOPED_TRACE(c.description);
    d.qual.sync_count = 59;
    d.qual.Sync_En = 0;
    if (c.answer) {
      runner.answer(command, *c.answer);
    } else {
      runner.refuse(command);
    }
    // The last argument false means the guard does not distrust the reference. With true, the
    // command is still run, but Sync_En stays 0.
    Nav_ParsePTPSlave(d.os, d.qual, false);
    EXPECT_EQ(d.qual.Sync_En.load(), c.good ? 1 : 0);
    EXPECT_EQ(d.qual.sync_count, 0);
  }
  runner.answer(command, "slave");
  d.qual.sync_count = 59;
  Nav_ParsePTPSlave(d.os, d.qual, true);
  EXPECT_EQ(d.qual.Sync_En.load(), 0) << "the GNSS guard does not trust the reference";
  EXPECT_EQ(d.qual.sync_count, 0);
  EXPECT_EQ(runner.pipe_lines().back(), command);
}

class ActivityTest : public TimingTest {
 protected:
  // GPIO 70 starts at 1 and 71 at 0; a lit second swaps them.
  ActivityTest() {
    tmp.set_gpio(70, 1);
    tmp.set_gpio(71, 0);
  }
  // These tests set only tm_sec of the handled second.
  void at_second(int tm_sec) { second.local.tm_sec = tm_sec; }

  HandledSecond second;
};

TEST_F(ActivityTest, RequestsOfThePreviousSecondLightTheIndicatorForOneSecond) {
  at_second(30);
  // At second 30, ReadNtpCli looks at slot 29, the second before.
  d.Stat_Out_ntp.Req_Sec[29] = 4;
  ReadNtpCli(d, second);
  EXPECT_EQ(tmp.gpio_value(70), "0");
  EXPECT_EQ(tmp.gpio_value(71), "1");
  EXPECT_EQ(d.qual.led_srv_kostyl_trigger, 1);

  at_second(31);
  d.Stat_Out_ntp.Req_Sec[30] = 4;
  ReadNtpCli(d, second);
  // The trigger set in the lit second makes the next second dark even with requests, so steady
  // requests make the indicator blink.
  EXPECT_EQ(tmp.gpio_value(71), "0") << "dark the next second";
  EXPECT_EQ(d.qual.led_srv_kostyl_trigger, 0);
}

struct SlotCase {
  const char* description;
  int second;
  int ptp_slot;  // -1: none
  int ntp_slot;
  bool lit;
};

TEST_F(ActivityTest, TestsThePreviousSecondsSlotOfBothTables) {
  // Second 0 and leap second 60 both wrap to slot 59. Requests stamped in the current second do
  // not count.
  const SlotCase cases[] = {
      {"PTP requests", 10, 9, -1, true},
      {"NTP requests", 10, -1, 9, true},
      {"second 0 looks at 59", 0, 59, -1, true},
      {"leap second 60 looks at 59", 60, -1, 59, true},
      {"requests in this second only", 10, 10, 10, false},
      {"no requests", 10, -1, -1, false},
  };
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.description);
    // Both tables, the trigger and the GPIO files are reset for each case so that no case sees
    // another's state.
    d.Stat_Out_ptp = {};
    d.Stat_Out_ntp = {};
    d.qual.led_srv_kostyl_trigger = 0;
    tmp.set_gpio(70, 1);
    tmp.set_gpio(71, 0);
    if (c.ptp_slot >= 0) d.Stat_Out_ptp.Req_Sec[c.ptp_slot] = 1;
    if (c.ntp_slot >= 0) d.Stat_Out_ntp.Req_Sec[c.ntp_slot] = 1;
    at_second(c.second);
    ReadNtpCli(d, second);
    EXPECT_EQ(tmp.gpio_value(71), c.lit ? "1" : "0\n");
    EXPECT_EQ(d.qual.led_srv_kostyl_trigger, c.lit ? 1 : 0);
  }
}

}  // namespace
}  // namespace solvane
