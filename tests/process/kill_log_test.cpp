// What the error log says about killed commands: the first kill of a
// program, then the count of further kills at most once an hour.
#include "process/kill_log.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace solvane {
namespace {

struct Step {
  int advance_s;  // before the run ends
  const char* program;
  bool killed;
  const char* message;  // due after it; "" for none
};

void expect_messages(const std::vector<Step>& steps) {
  FakeClock clock;
  KillLog log;
  int index = 0;
  for (const Step& step : steps) {
    clock.advance_seconds(step.advance_s);
    EXPECT_EQ(step.message, log.on_end(step.program, step.killed, clock)) << "step " << index;
    ++index;
  }
}

TEST(KillLogTest, FirstKillThenAnHourlyCount) {
  expect_messages({
      {0, "ntpq", false, ""},
      {3, "ntpq", true, "Program ntpq did not end in time and was killed"},
      {3, "ntpq", true, ""},
      {3, "ntpq", true, ""},
      {1000, "ntpq", false, ""},
      {2593, "ntpq", true, ""},
      // An hour after the first line: the four kills since.
      {1, "ntpq", true, "Program ntpq was killed 4 more times for not ending in time"},
      {1, "ntpq", true, ""},
      // Told at the first run an hour on, in time or not.
      {3599, "ntpq", false, "Program ntpq was killed 1 more time for not ending in time"},
      {3599, "ntpq", false, ""},
      // An hour with nothing to tell: the next kill is a first one again.
      {1, "ntpq", false, ""},
      {5, "ntpq", true, "Program ntpq did not end in time and was killed"},
  });
}

TEST(KillLogTest, ProgramsAreCountedApart) {
  expect_messages({
      {0, "ntpq", true, "Program ntpq did not end in time and was killed"},
      {0, "gnssconf", true, "Program gnssconf did not end in time and was killed"},
      {1, "ntpq", true, ""},
      {3600, "gnssconf", false, ""},
      {0, "ntpq", false, "Program ntpq was killed 1 more time for not ending in time"},
  });
}

// A clock stepped back counts as an hour passed: a step cannot hold the
// count back for its length.
TEST(KillLogTest, AClockSteppedBackDoesNotSilenceAProgram) {
  expect_messages({
      {0, "ntptime", true, "Program ntptime did not end in time and was killed"},
      {1, "ntptime", true, ""},
      {-86400, "ntptime", true, "Program ntptime was killed 2 more times for not ending in time"},
      {-86400, "ntptime", false, ""},
      {1, "ntptime", true, "Program ntptime did not end in time and was killed"},
  });
}

}  // namespace
}  // namespace solvane
