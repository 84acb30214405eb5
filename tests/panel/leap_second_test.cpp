/*
 * Checks ControlLeapSecond, which runs "ntpq -c rv" through the fixture's recording runner and
 * fills the TAI offset (Leap_Time and its text) and the leap-second date from the report. It also
 * checks leap_month_name, which turns a month number into a three-letter name.
 */
#include "panel/leap_second.h"

#include <gtest/gtest.h>

#include <string>

#include "panel_fixture.h"

namespace solvane {
namespace {

class LeapSecondTest : public PanelTest {};

struct ReportCase {
  const char* description;
  std::string report;
  int leap_time;  // Leap_Time afterwards; it starts at 35
  const char* tai_text;
  const char* leap_date;
};

TEST_F(LeapSecondTest, ReportFormsGiveOffsetAndLeapDate) {
  // The offset is taken only from a tai= field that comes before any leapsec= field; a date
  // earlier in the report ends the reading with Leap_Time untouched. Only two digits are read
  // (tai=371 gives 37), a single digit is padded to width two (" 7"), and a cut-short date or one
  // holding a non-digit leaves the date text empty.
  const ReportCase cases[] = {
      {"offset and date on one line",
       "associd=0 status=0618 leap_none, sync_ntp, 1 event, no_sys_peer,\n"
       "version=\"ntpd 4\", processor=\"armv7l\",\n"
       "tai=37, leapsec=201701010000, expire=202612280000\n",
       37, "37", "Jan 1 2017"},
      {"offset on an earlier line", "tai=37,\nmintc=3,\nleapsec=201507010000\n", 37, "37",
       "Jul 1 2015"},
      {"offset without a date", "tai=37, expire=202612280000\n", 37, "37", ""},
      {"date before the offset ends the reading", "leapsec=201701010000\ntai=37\n", 35, "",
       "Jan 1 2017"},
      {"one-digit offset", "tai=7, leapsec=197201010000\n", 7, " 7", "Jan 1 1972"},
      {"offset of more than two digits", "tai=371,\n", 37, "37", ""},
      {"no digit after the offset name", "tai=, leapsec=201701010000\n", 35, "", "Jan 1 2017"},
      {"month 13 wraps to January", "tai=37, leapsec=201713010000\n", 37, "37", "Jan 1 2017"},
      {"month 24 wraps to December", "tai=37, leapsec=201724150000\n", 37, "37", "Dec 15 2017"},
      {"month 00 has no name", "tai=37, leapsec=201700010000\n", 37, "37", "??? 1 2017"},
      {"date cut short", "tai=37, leapsec=20170\n", 37, "37", ""},
      {"date with a non-digit", "tai=37, leapsec=2017O101\n", 37, "37", ""},
      {"neither value", "associd=0 status=0618\n", 35, "", ""},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.description);
    // Reset before each case, so a case that reads no offset shows 35 unchanged.
    d.transfer.Leap_Time = 35;
    runner.answer("ntpq -c rv", c.report);
    ControlLeapSecond(d);
    EXPECT_EQ(d.transfer.Leap_Time, c.leap_time);
    EXPECT_EQ(d.Command_Out.Tai_Text.str(), c.tai_text);
    EXPECT_EQ(d.Command_Out.Leap_Date.str(), c.leap_date);
  }
}

// Ten padding lines push the fields onto the eleventh line, which is not read; Leap_Time keeps the
// fixture's starting 0.
TEST_F(LeapSecondTest, OnlyTheFirstTenLinesAreRead) {
  std::string report;
  for (int i = 0; i < 10; ++i) report += "x=" + std::to_string(i) + "\n";
  runner.answer("ntpq -c rv", report + "tai=37, leapsec=201701010000\n");
  ControlLeapSecond(d);
  EXPECT_EQ(d.Command_Out.Tai_Text.str(), "");
  EXPECT_EQ(d.transfer.Leap_Time, 0);
}

TEST_F(LeapSecondTest, QueryThatCannotStartEmptiesTheTextsAndKeepsTheOffset) {
  runner.answer("ntpq -c rv", "tai=37, leapsec=201701010000\n");
  ControlLeapSecond(d);
  ASSERT_EQ(d.Command_Out.Leap_Date.str(), "Jan 1 2017");

  // A refused start clears both texts but keeps the offset read by the first call.
  runner.refuse("ntpq -c rv");
  ControlLeapSecond(d);
  EXPECT_EQ(d.Command_Out.Tai_Text.str(), "");
  EXPECT_EQ(d.Command_Out.Leap_Date.str(), "");
  EXPECT_EQ(d.transfer.Leap_Time, 37);
}

TEST(LeapMonthName, EveryMonthNumberStaysInsideTheTable) {
  char name[4];
  EXPECT_STREQ(leap_month_name(1, name), "Jan");
  EXPECT_STREQ(leap_month_name(12, name), "Dec");
  EXPECT_STREQ(leap_month_name(13, name), "Jan");
  EXPECT_STREQ(leap_month_name(0, name), "???");
  EXPECT_STREQ(leap_month_name(4294967295u, name), "Mar");
}

}  // namespace
}  // namespace solvane
