/*
 * Checks how the leap-second pass turns an "ntpq -c rv" report into the TAI offset in Leap_Time
 * and two status texts, how it keeps a learned offset in a file on the RAM disk, and how a freshly
 * built worker restores it. Each test scripts the fixture's runner to answer or refuse the query,
 * runs ControlLeapSecond on the fixture's daemon d, then reads d.transfer, d.Command_Out and the
 * kept file through tmp. restore_tai_offset is tried on new Daemon objects built on the same
 * platform and registers, and leap_month_name on its own.
 */
#include "reference/leap_second.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "../panel/panel_fixture.h"

namespace solvane {
namespace {

// Adds nothing to PanelTest; it names the suite, and the tests reach d, runner, tmp, platform and
// registers through it.
class LeapSecondTest : public PanelTest {};

struct ReportCase {
  const char* description;
  std::string report;
  int leap_time;  // Leap_Time afterwards; it starts at 35
  // Tai_Text afterwards: two characters wide, so a one-digit offset is padded with a space (tai=7
  // shows as " 7"), and empty when no offset was read.
  const char* tai_text;
  // Leap_Date afterwards as month name, day and year: 201724150000 reads as year 2017, month 24,
  // day 15 and gives "Dec 15 2017".
  const char* leap_date;
};

TEST_F(LeapSecondTest, ReportFormsGiveOffsetAndLeapDate) {
  // Digits past the first two are dropped (tai=371 gives 37); a date cut short or holding a
  // non-digit leaves Leap_Date empty while the offset still counts.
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
    // Every case starts from 35, so a case whose report carries no offset shows 35 and not the
    // value the case before it left.
    d.transfer.Leap_Time = 35;
    runner.answer("ntpq -c rv", c.report);
    ControlLeapSecond(d);
    EXPECT_EQ(d.transfer.Leap_Time, c.leap_time);
    EXPECT_EQ(d.Command_Out.Tai_Text.str(), c.tai_text);
    EXPECT_EQ(d.Command_Out.Leap_Date.str(), c.leap_date);
  }
}

TEST_F(LeapSecondTest, OnlyTheFirstTenLinesAreRead) {
  std::string report;
  for (int i = 0; i < 10; ++i) report += "x=" + std::to_string(i) + "\n";
  // Ten filler lines push the offset line to the eleventh, past what the pass reads, so Leap_Time
  // stays at the fixture's starting 0.
  runner.answer("ntpq -c rv", report + "tai=37, leapsec=201701010000\n");
  ControlLeapSecond(d);
  EXPECT_EQ(d.Command_Out.Tai_Text.str(), "");
  EXPECT_EQ(d.transfer.Leap_Time, 0);
}

TEST_F(LeapSecondTest, QueryThatCannotStartEmptiesTheTextsAndKeepsTheOffset) {
  runner.answer("ntpq -c rv", "tai=37, leapsec=201701010000\n");
  ControlLeapSecond(d);
  ASSERT_EQ(d.Command_Out.Leap_Date.str(), "Jan 1 2017");

  // A refused query cannot start; the texts go blank while Leap_Time holds the 37 of the previous
  // pass.
  runner.refuse("ntpq -c rv");
  ControlLeapSecond(d);
  EXPECT_EQ(d.Command_Out.Tai_Text.str(), "");
  EXPECT_EQ(d.Command_Out.Leap_Date.str(), "");
  EXPECT_EQ(d.transfer.Leap_Time, 37);
}

// The offset a worker learned waits in the RAM disk for the next worker.
TEST_F(LeapSecondTest, AnOffsetReadIsKeptForTheNextWorker) {
  EXPECT_FALSE(tmp.exists(kKeptOffsetPath)) << "a cold boot starts without one";
  runner.answer("ntpq -c rv", "tai=37, leapsec=201701010000\n");
  // Returns 1 when the report yielded an offset.
  EXPECT_EQ(ControlLeapSecond(d), 1);
  EXPECT_EQ(tmp.read(kKeptOffsetPath), "tai=37\n");

  // A later offset replaces the kept one rather than adding a line.
  runner.answer("ntpq -c rv", "tai=38, leapsec=202701010000\n");
  ControlLeapSecond(d);
  EXPECT_EQ(tmp.read(kKeptOffsetPath), "tai=38\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path("/ramcache/solvane")),
                          std::filesystem::directory_iterator()),
            2) << "the error log and the kept offset, no temporary file";
}

// A report that carried no offset is no answer: the kept offset and
// Leap_Time stay as they were.
TEST_F(LeapSecondTest, AQueryThatReadsNoOffsetKeepsTheKeptOne) {
  runner.answer("ntpq -c rv", "tai=37, leapsec=201701010000\n");
  ControlLeapSecond(d);
  // Four reports that say nothing: a query that cannot start, an empty report, a date without an
  // offset, and an offset name with no digits.
  const std::optional<std::string> silent[] = {std::nullopt, std::string(), std::string("leapsec=201701010000\n"),
                                               std::string("tai=, leapsec=201701010000\n")};
  for (const std::optional<std::string>& report : silent) {
    if (report) {
      runner.answer("ntpq -c rv", *report);
    } else {
      runner.refuse("ntpq -c rv");
    }
    EXPECT_EQ(ControlLeapSecond(d), 0);
    EXPECT_EQ(d.transfer.Leap_Time, 37);
    EXPECT_EQ(tmp.read(kKeptOffsetPath), "tai=37\n");
  }
}

// A new worker, started while the NTP daemon does not answer, loads with
// the offset the worker before it learned until the NTP daemon reports one.
TEST_F(LeapSecondTest, ANewWorkerUsesTheKeptOffsetUntilTheNtpDaemonAnswers) {
  runner.answer("ntpq -c rv", "tai=37, leapsec=201701010000\n");
  ControlLeapSecond(d);

  // Stands for the worker started after d, before any query of its own.
  Daemon next(platform, registers);
  // Returns 1 and sets Leap_Time from the file d's pass wrote.
  EXPECT_EQ(restore_tai_offset(next), 1);
  EXPECT_EQ(next.transfer.Leap_Time, 37);
  runner.refuse("ntpq -c rv");
  // A refused query leaves the restored 37 in place.
  ControlLeapSecond(next);
  EXPECT_EQ(next.transfer.Leap_Time, 37);
  EXPECT_EQ(next.Command_Out.Tai_Text.str(), "") << "the status shows what the NTP daemon reported";
  runner.answer("ntpq -c rv", "tai=38, leapsec=202701010000\n");
  // The reported 38 overrides the restored offset and is kept in its turn.
  ControlLeapSecond(next);
  EXPECT_EQ(next.transfer.Leap_Time, 38);
  EXPECT_EQ(tmp.read(kKeptOffsetPath), "tai=38\n");
}

struct KeptCase {
  const char* description;
  std::optional<std::string> text;  // nullopt: no file
  // What restore_tai_offset returns: 1 when the file was loaded, else 0.
  int restored;
  int leap_time;
  bool said;  // a line on standard error
};

TEST_F(LeapSecondTest, OnlyAWholeKeptOffsetIsRestored) {
  // The file must hold exactly "tai=", one or two digits and a newline; any other content, a
  // longer file included, is refused with a line on standard error, while a missing file is
  // refused without one. The bytes case passes a length of 9 so the embedded NUL stays in the
  // string.
  const KeptCase cases[] = {
      {"cold boot: no file", std::nullopt, 0, 0, false},
      {"two digits", std::string("tai=37\n"), 1, 37, false},
      {"one digit", std::string("tai=7\n"), 1, 7, false},
      {"zero, as an NTP daemon without a leap file reports", std::string("tai=0\n"), 1, 0, false},
      {"empty", std::string(), 0, 0, true},
      {"no digits", std::string("tai=\n"), 0, 0, true},
      {"three digits", std::string("tai=371\n"), 0, 0, true},
      {"cut before its line end", std::string("tai=37"), 0, 0, true},
      {"another key", std::string("tia=37\n"), 0, 0, true},
      {"a sign", std::string("tai=-1\n"), 0, 0, true},
      {"not a digit", std::string("tai=3a\n"), 0, 0, true},
      {"more after it", std::string("tai=37\ntai=38\n"), 0, 0, true},
      {"bytes", std::string("\xff\x00tai=37\n", 9), 0, 0, true},
      {"oversized", std::string(5000, '7'), 0, 0, true},
  };
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.description);
    // Clears the previous case's file, so a case with no text really has no file.
    std::filesystem::remove(tmp.path(kKeptOffsetPath));
    if (c.text) tmp.write(kKeptOffsetPath, *c.text);
    Daemon fresh(platform, registers);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(restore_tai_offset(fresh), c.restored);
    // Capture spans only the restore, so any line seen is its own.
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fresh.transfer.Leap_Time, c.leap_time);
    EXPECT_EQ(!said.empty(), c.said) << said;
  }
}

// The file cannot be replaced (here a folder stands in its place): the
// offset still reaches Leap_Time, the failure is said once, and each pass
// tries again.
TEST_F(LeapSecondTest, AKeptOffsetThatCannotBeWrittenIsSaidOnce) {
  std::filesystem::create_directories(tmp.path(std::string(kKeptOffsetPath) + "/in-the-way"));
  runner.answer("ntpq -c rv", "tai=37, leapsec=201701010000\n");
  ::testing::internal::CaptureStderr();
  ControlLeapSecond(d);
  // The second pass meets the same obstacle yet adds no second line.
  ControlLeapSecond(d);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(d.transfer.Leap_Time, 37);
  EXPECT_EQ(said, "leap-second: cannot keep the TAI offset in " + tmp.path(kKeptOffsetPath) + "\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path("/ramcache/solvane")),
                          std::filesystem::directory_iterator()),
            2) << "no temporary file left behind";

  // Once the folder is gone, the same daemon writes the file on its next pass.
  std::filesystem::remove_all(tmp.path(kKeptOffsetPath));
  ControlLeapSecond(d);
  EXPECT_EQ(tmp.read(kKeptOffsetPath), "tai=37\n");
}

TEST(LeapMonthName, EveryMonthNumberStaysInsideTheTable) {
  char name[4];
  EXPECT_STREQ(leap_month_name(1, name), "Jan");
  EXPECT_STREQ(leap_month_name(12, name), "Dec");
  EXPECT_STREQ(leap_month_name(13, name), "Jan");
  EXPECT_STREQ(leap_month_name(0, name), "???");
  // The expectations fit (n − 1) mod 12 as the table index: 4294967294 leaves 2, March, as 13
  // leaves 0, January.
  EXPECT_STREQ(leap_month_name(4294967295u, name), "Mar");
}

}  // namespace
}  // namespace solvane
