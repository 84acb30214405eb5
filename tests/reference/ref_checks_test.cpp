/*
 * Tests ControlRefclock and ControlRefPPS, which turn the NTP daemon's peer table (or, in PTP
 * slave mode, the PTP daemon's answer) into 0 or 1. PanelTest supplies a scripted runner, a fake
 * clock and the daemon d. Each test scripts an answer, calls the checks, and asserts the result,
 * the per-check memory that holds a result over unusable answers, and the logged errors. Loops
 * reuse one daemon, so each case meets the memory the case before it left.
 */
#include "reference/ref_checks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "hw/register_command.h"
#include "../panel/panel_fixture.h"

namespace solvane {
namespace {

class RefChecksTest : public PanelTest {};

struct TallyCase {
  const char* description;
  std::string table;
  int refclock;
  int pps;
};

// Every answer here is usable, so each case decides afresh. '*' makes only the reference-clock
// check 1, 'o' makes only the PPS check 1, and '+' or a blank makes neither 1, even right after a
// case that gave 1.
TEST_F(RefChecksTest, TallyInFrontOfTheReferenceClockDecidesEachCheck) {
  const TallyCase cases[] = {
      {"system peer", peer_table('*'), 1, 0},
      {"PPS peer", peer_table('o'), 0, 1},
      {"candidate only", peer_table('+'), 0, 0},
      {"not selected", peer_table(' '), 0, 0},
  };
  for (const TallyCase& c : cases) {
    SCOPED_TRACE(c.description);
    runner.answer("ntpq -p", c.table);
    EXPECT_EQ(ControlRefclock(d), c.refclock);
    EXPECT_EQ(ControlRefPPS(d), c.pps);
  }
}

// A slow peer table (the NTP daemon looking up names) is waited for: it
// names the reference, where a kill would read as no reference at all.
TEST_F(RefChecksTest, ASlowPeerTableIsWaitedFor) {
  runner.answer("ntpq -p", peer_table('*'));
  // The delay runs on the fake clock. slept() shows the check waited the full 5 s without real
  // time passing, and the empty log shows no timeout was reported.
  runner.delay("ntpq -p", std::chrono::seconds(5), clock);
  EXPECT_EQ(ControlRefclock(d), 1);
  EXPECT_EQ(clock.slept(), std::chrono::seconds(5));
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(RefChecksTest, HoldOverRepeatsTheLastResultForTenSeconds) {
  runner.answer("ntpq -p", peer_table('*'));
  ASSERT_EQ(ControlRefclock(d), 1);

  // An empty answer is not usable, so the check repeats its memory. It is still 1 at 10 s after
  // the last usable answer and drops to 0 at 11 s.
  runner.answer("ntpq -p", "");
  clock.advance_seconds(10);
  EXPECT_EQ(ControlRefclock(d), 1) << "10 s after the last usable answer";
  clock.advance_seconds(1);
  EXPECT_EQ(ControlRefclock(d), 0) << "11 s after the last usable answer";
}

TEST_F(RefChecksTest, EachCheckKeepsItsOwnHoldOverMemory) {
  runner.answer("ntpq -p", peer_table('o'));
  ASSERT_EQ(ControlRefPPS(d), 1);
  ASSERT_EQ(ControlRefclock(d), 0);

  // Each check repeats its own last result after 5 s of empty answers: PPS gives 1 and refclock
  // gives 0.
  runner.answer("ntpq -p", "");
  clock.advance_seconds(5);
  EXPECT_EQ(ControlRefPPS(d), 1);
  EXPECT_EQ(ControlRefclock(d), 0);
}

TEST_F(RefChecksTest, UsableAnswerWithoutTheTallyRefreshesTheMemory) {
  runner.answer("ntpq -p", peer_table('*'));
  ASSERT_EQ(ControlRefclock(d), 1);
  runner.answer("ntpq -p", peer_table(' '));
  ASSERT_EQ(ControlRefclock(d), 0);

  // The blank-tally table was usable and stored 0, so the empty answer 3 s later repeats 0, not
  // the older 1.
  runner.answer("ntpq -p", "");
  clock.advance_seconds(3);
  EXPECT_EQ(ControlRefclock(d), 0);
}

TEST_F(RefChecksTest, OnlyTheFirst1024BytesOfThePeerTableAreRead) {
  const std::string entry = "*GPS_NMEA";
  // 1015 'x' bytes plus the 9-byte name make exactly 1024 bytes, so the name's last character is
  // the last byte read.
  const std::string fits = std::string(1024 - entry.size(), 'x') + entry;
  runner.answer("ntpq -p", fits);
  EXPECT_EQ(ControlRefclock(d), 1);

  // Ages the 1 from the first answer past the hold-over, so the next 0 can only come from the
  // longer table.
  clock.advance_seconds(60);
  runner.answer("ntpq -p", "x" + fits);
  EXPECT_EQ(ControlRefclock(d), 0) << "the name ends one byte past the limit";
}

TEST_F(RefChecksTest, QueryThatCannotStartIsLoggedAndCountsAsNoReference) {
  runner.answer("ntpq -p", peer_table('*'));
  ASSERT_EQ(ControlRefclock(d), 1);
  // A query that cannot start gives 0 at once for both checks, even with a 1 in memory, and each
  // check logs its own line.
  runner.refuse("ntpq -p");
  EXPECT_EQ(ControlRefclock(d), 0);
  EXPECT_EQ(ControlRefPPS(d), 0);

  EXPECT_EQ(log_messages(), (std::vector<std::string>{"ControlRefclock(): popen failed",
                                                      "ControlRefPPS(): popen failed"}));
}

TEST_F(RefChecksTest, PtpSlaveModeAsksOnlyThePtpDaemon) {
  d.fpga.ptpSlaveMode = 1;
  const std::string query = tmp.path("/usr/bin/ptpstat") + " -s";
  struct Case {
    const char* answer;
    int pps;
  };
  // Only the exact answer "slave" gives 1; "slave\n" gives 0, so no line end is trimmed. The
  // reference-clock check stays 0 throughout, and ntpq -p is never asked.
  for (const Case& c : {Case{"slave", 1}, Case{"slave\n", 0}, Case{"master", 0}, Case{"", 0}}) {
    SCOPED_TRACE(c.answer);
    runner.answer(query, c.answer);
    EXPECT_EQ(ControlRefclock(d), 0);
    EXPECT_EQ(ControlRefPPS(d), c.pps);
  }
  runner.refuse(query);
  EXPECT_EQ(ControlRefPPS(d), 0);
  EXPECT_EQ(runner.count("ntpq -p"), 0);
}

// A runner whose read pipes fail while reading.
class FailingReadRunner final : public CommandRunner {
 public:
  int shell(const std::string&) override { return 0; }
  std::unique_ptr<Pipe> open_read(const std::string&) override {
    return std::make_unique<FailingPipe>();
  }
  pid_t spawn(const std::vector<std::string>&) override { return -1; }

 private:
  class FailingPipe final : public Pipe {
   public:
    char* gets(char*, int) override { return nullptr; }
    std::size_t read(char*, std::size_t) override { return 0; }
    bool failed() const override { return true; }
    int close() override { return 0; }
  };
};

TEST(RefChecksReadError, ReadErrorIsLoggedAndLeavesTheMemory) {
  TempRoot tmp;
  tmp.write("/ramcache/solvane/errorlog.log", "");
  FakeClock clock;
  FailingReadRunner runner;
  Platform platform(tmp.root(), clock, runner);
  RegisterCommand registers{platform.root};
  Daemon d(platform, registers);
  // With a memory of 1 set just now, the failing read still gives 0 and leaves last at 1. A read
  // error therefore neither repeats nor overwrites the memory, and it is written to the error log
  // made empty above.
  d.panel.refpps = {1, clock.now()};

  EXPECT_EQ(ControlRefPPS(d), 0);
  EXPECT_EQ(d.panel.refpps.last, 1);
  EXPECT_NE(tmp.read("/ramcache/solvane/errorlog.log").find(" ControlRefPPS(): fread failed\n"),
            std::string::npos);
}

}  // namespace
}  // namespace solvane
