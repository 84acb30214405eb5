// The board's timeline over several leaps and a wrong system clock.
#include <gtest/gtest.h>

#include "board/board_clock.h"
#include "board/board_state.h"
#include "board/timeline.h"
#include "board_test_support.h"

namespace solvane {
namespace {

constexpr std::int64_t kMidnight20261231 = 1798675200;  // UTC midnight after 2026-12-30

TEST(LeapQueue, ReadsSignedDatesAndWritesThemBack) {
  const auto leaps = parse_leap_queue("+20261231 -20270630");
  ASSERT_TRUE(leaps);
  ASSERT_EQ(leaps->size(), 2u);
  EXPECT_EQ((*leaps)[0].day, "20261231");
  EXPECT_EQ((*leaps)[0].step, 1);
  EXPECT_EQ((*leaps)[1].step, -1);
  EXPECT_EQ(leap_queue_text(*leaps), "+20261231 -20270630");
  EXPECT_TRUE(parse_leap_queue("")->empty());
  for (const char* bad : {"20261231", "+2026123", "*20261231", "+20260231", "+20261231 x"}) {
    EXPECT_FALSE(parse_leap_queue(bad)) << bad;
  }
}

struct ShiftCase {
  const char* description;
  ScheduledLeap leap;
  int shift;
  std::int64_t leap_s;   // board second of the leap
  std::int64_t settled;  // first board second after its wait
};

// A leap after earlier ones lies later on the board's timeline by their
// steps: the board counts every second, UTC does not.
TEST(ShiftedScale, EarlierLeapsMoveTheBoardsSecondOfALeap) {
  const ShiftCase cases[] = {
      {"inserted, none before", {"20261230", 1}, 0, kMidnight20261231, kMidnight20261231 + 61},
      {"inserted, one inserted before", {"20261230", 1}, 1, kMidnight20261231 + 1, kMidnight20261231 + 62},
      {"deleted, none before", {"20261230", -1}, 0, kMidnight20261231 - 1, kMidnight20261231 + 59},
      {"deleted, one inserted before", {"20261230", -1}, 1, kMidnight20261231, kMidnight20261231 + 60},
  };
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(c.description);
    const auto scale = shifted_scale(c.leap, c.shift);
    ASSERT_TRUE(scale);
    EXPECT_EQ(scale->leap_s, c.leap_s);
    EXPECT_EQ(settled_s(*scale), c.settled);
  }
  EXPECT_FALSE(shifted_scale({"20261232", 1}, 0));
  EXPECT_EQ(leapsec_name("20261231"), "202701010000");
  EXPECT_EQ(leapsec_name("20260630"), "202607010000");
}

// After an inserted leap (shift 1), a deleted one: UTC runs 23:59:58 then
// 00:00:00; the system clock adds its error to UTC.
TEST(Timeline, UtcAndTheSystemClockAcrossASecondLeap) {
  BoardSettings s;
  s.leap_delete = "20261230";
  s.leap_shift = 1;
  const Timeline line = s.time_scale();
  const std::int64_t board = kMidnight20261231;  // the board's second shown as midnight
  EXPECT_EQ(line.utc_ns(seconds_ns(board - 1)), seconds_ns(kMidnight20261231 - 2));
  EXPECT_EQ(line.utc_ns(seconds_ns(board)), seconds_ns(kMidnight20261231));
  EXPECT_EQ(line.utc_ns(seconds_ns(board - 100)), seconds_ns(board - 101)) << "one behind since the first leap";
  s.clock_error_s = -86400;
  const Timeline wrong = s.time_scale();
  EXPECT_EQ(wrong.posix_ns(seconds_ns(board)), seconds_ns(kMidnight20261231 - 86400));
  EXPECT_EQ(wrong.utc_ns(seconds_ns(board)), seconds_ns(kMidnight20261231));
  EXPECT_EQ(parse_settings(settings_text(s)).time_scale().posix_ns(seconds_ns(board)),
            wrong.posix_ns(seconds_ns(board)));
}

}  // namespace
}  // namespace solvane
