#include "panel/alarm.h"

#include <gtest/gtest.h>

#include <string>

#include "panel_fixture.h"
#include "timing/control_word.h"

namespace solvane {
namespace {

std::string ntptime_report(const char* stamp, const char* date) {
  // Output in ntptime's form. The test expects the event time to be taken from the date with the
  // fractional part dropped and the double space before a one-digit day reduced to one.
  return std::string("ntp_gettime() returns code 0 (OK)\n  time ") + stamp + "  Fri, " + date +
         ", (.176197),\n";
}

class AlarmTest : public PanelTest {
 protected:
  // The full command ControlAlarm is expected to run in PTP slave mode, with ptpstat under the
  // temporary tree.
  const std::string slave_query = tmp.path("/usr/bin/ptpstat") + " -s";
};

struct DecisionCase {
  const char* description;
  bool ptp_slave;
  std::string answer;  // "ntpq -p", or "ptpstat -s" in PTP slave mode
  int status_input;    // line 176
  bool normal;
};

TEST_F(AlarmTest, ReferenceAndStatusInputDecideAlarmBitAndLines) {
  const DecisionCase cases[] = {
      {"reference clock, status good", false, peer_table('*'), 1, true},
      {"reference clock, status low", false, peer_table('*'), 0, false},
      {"PPS peer, status good", false, peer_table('o'), 1, true},
      {"no reference", false, peer_table(' '), 1, false},
      {"NTP daemon silent", false, "", 1, false},
      {"PTP slave synchronised", true, "slave", 1, true},
      {"PTP slave synchronised, status low", true, "slave", 0, false},
      {"PTP not synchronised", true, "listening", 1, false},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.description);
    d.fpga.ptpSlaveMode = c.ptp_slave ? 1 : 0;
    runner.answer(c.ptp_slave ? slave_query : "ntpq -p", c.answer);
    tmp.set_gpio(176, c.status_input);
    // The other bits of the word must come back as they were.
    const std::uint64_t before = c.normal ? 0x00C1 : 0x01C1;
    fpga.set_register(1, before);
    clock.advance_seconds(60);  // past any hold-over of the previous row

    ControlAlarm(d);

    // Only CTRL_ALARM may differ from before: it is set when normal and cleared on an alarm, with
    // every other bit kept.
    EXPECT_EQ(fpga.register_value(1), c.normal ? (before | CTRL_ALARM) : (before & ~CTRL_ALARM));
    EXPECT_EQ(level(76), c.normal ? "0" : "1");
    EXPECT_EQ(level(77), c.normal ? "1" : "0");
    EXPECT_EQ(d.alarm.Alarm, c.normal ? 0 : 1);
    EXPECT_EQ(d.alarm.UptimeFlag, c.normal ? 1 : 0);
  }
}

TEST_F(AlarmTest, EventTimeIsCapturedOnlyAtAChange) {
  // A preset event time, so any overwrite by a capture shows.
  d.Command_Out.Event_Time.set("Mar 4 2026 09:05:00");
  runner.answer_sequence("ntptime", {ntptime_report("e7b5c4a1.2d1b5000", "Dec  4 2026 20:41:03.176"),
                                     ntptime_report("e7b5c4b0.00000000", "Dec  4 2026 20:41:18.000")});

  runner.answer("ntpq -p", peer_table('*'));
  ControlAlarm(d);
  EXPECT_EQ(runner.count("ntptime"), 0) << "normal from the first pass: no capture";
  EXPECT_EQ(d.Command_Out.Event_Time.str(), "Mar 4 2026 09:05:00");

  runner.answer("ntpq -p", peer_table(' '));
  // Three passes in alarm, but only the change from normal runs ntptime.
  for (int pass = 0; pass < 3; ++pass) ControlAlarm(d);
  EXPECT_EQ(runner.count("ntptime"), 1) << "alarm for three passes: one capture";
  EXPECT_EQ(d.Command_Out.Event_Time.str(), "Dec 4 2026 20:41:03");
  EXPECT_EQ(d.Command_Out.Ntp_Stamp.str(), "e7b5c4a1.2d1b5000");
  EXPECT_EQ(d.alarm.Alarm, 1);

  runner.answer("ntpq -p", peer_table('o'));
  ControlAlarm(d);
  // Two passes back to normal: the second ntptime answer is taken once, and the second pass does
  // not run it again.
  ControlAlarm(d);
  EXPECT_EQ(runner.count("ntptime"), 2) << "back to normal: one more capture";
  EXPECT_EQ(d.Command_Out.Event_Time.str(), "Dec 4 2026 20:41:18");
  EXPECT_EQ(d.alarm.Alarm, 0);
}

TEST_F(AlarmTest, FailedCaptureStillSetsTheFlag) {
  // Every ntptime call fails, yet the alarm flag must still follow the reference.
  runner.refuse("ntptime");
  d.Command_Out.Event_Time.set("Mar 4 2026 09:05:00");
  ControlAlarm(d);
  EXPECT_EQ(d.alarm.Alarm, 1);
  EXPECT_EQ(d.Command_Out.Event_Time.str(), "Mar 4 2026 09:05:00");
  ControlAlarm(d);
  // The second pass is no change of state, so it makes no new attempt: one call in all.
  EXPECT_EQ(runner.count("ntptime"), 1);
}

}  // namespace
}  // namespace solvane
