// The watched input line: a value file kept open and read from offset 0,
// reopened after a failed read, and its waits (change watch, kernel edge,
// clock).
#include "platform/line_input.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/fake_clock.h"
#include "testing/temp_root.h"
#include "testing/wait.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr microseconds kPoll{500};

class LineInputTest : public ::testing::Test {
 protected:
  LineInputTest() { tmp.make_gpio({19}); }

  std::string value() const { return tmp.path("/sys/class/gpio/gpio19/value"); }
  // Replaces the value file by a new one, as a rename-writing board would.
  void replace_value(const char* text) const {
    const std::string temp = value() + ".new";
    std::ofstream(temp) << text;
    fs::rename(temp, value());
  }
  // Descriptors of this process open on the value file, and whether all of
  // them are close-on-exec.
  std::pair<int, bool> open_descriptors() const {
    int count = 0;
    bool cloexec = true;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(entry.path(), ec) != value()) continue;
      ++count;
      const int fd = std::stoi(entry.path().filename().string());
      cloexec = cloexec && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
    }
    return {count, cloexec};
  }

  TempRoot tmp;
  FakeClock clock;
};

TEST(LineLevel, ReadsLikeAtoi) {
  const struct {
    const char* text;
    int level;
  } cases[] = {{"0\n", 0}, {"1\n", 1}, {" 1", 1}, {"+1", 1}, {"-1", -1}, {"12", 12}, {"x1", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(line_level(c.text), c.level) << '"' << c.text << '"';
}

TEST_F(LineInputTest, KeptOpenAcrossReadsAndFollowsInPlaceWrites) {
  const auto line = open_sysfs_line(value(), clock);
  for (int level : {0, 1, 0, 1}) {
    tmp.set_gpio(19, level);
    EXPECT_EQ(line->read(), level);
  }
  const auto [count, cloexec] = open_descriptors();
  EXPECT_EQ(count, 1) << "one descriptor for every read";
  EXPECT_TRUE(cloexec);
}

// A board may write a line in place or replace its value file by rename, as
// many programs write files; either way, and whatever the line waits for,
// the next read after the write finds the new level, also while the line
// was high (when the wait is the clock's).
TEST_F(LineInputTest, ReplacedFileIsReadAtTheNextRead) {
  const struct {
    const char* description;
    LineWait wait;
    int before;
  } cases[] = {
      {"detected, line low", LineWait::detect, 0},  {"detected, line high", LineWait::detect, 1},
      {"change watch, line low", LineWait::change, 0}, {"change watch, line high", LineWait::change, 1},
      {"clock, line low", LineWait::clock, 0},      {"clock, line high", LineWait::clock, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    tmp.set_gpio(19, c.before);
    const auto line = open_sysfs_line(value(), clock, c.wait, milliseconds(1));
    ASSERT_EQ(line->read(), c.before);
    for (int step = 0; step < 3; ++step) {
      const int level = (c.before + step + 1) % 2;
      replace_value(level == 1 ? "1\n" : "0\n");
      line->wait(kPoll);
      EXPECT_EQ(line->read(), level) << "step " << step;
    }
    EXPECT_EQ(open_descriptors().first, 1) << "the replaced files are closed";
  }
}

// A removed value file reads as failed (the line counts as low), not as the
// level it held; a file made again at the path is read.
TEST_F(LineInputTest, RemovedFileIsNotReadAgain) {
  for (LineWait wait : {LineWait::detect, LineWait::clock}) {
    tmp.set_gpio(19, 1);
    const auto line = open_sysfs_line(value(), clock, wait, milliseconds(1));
    ASSERT_EQ(line->read(), 1);
    fs::remove(value());
    line->wait(kPoll);
    EXPECT_EQ(line->read(), std::nullopt);
    std::ofstream(value()) << "0\n";
    line->wait(kPoll);
    EXPECT_EQ(line->read(), 0);
  }
}

// The folder removed and made again, as a line unexported and exported
// again: the watch follows the new folder.
TEST_F(LineInputTest, ChangeWatchFollowsAFolderMadeAgain) {
  const auto line = open_sysfs_line(value(), clock, LineWait::detect, milliseconds(30000));
  ASSERT_EQ(line->read(), 0);
  fs::remove_all(tmp.path("/sys/class/gpio/gpio19"));
  line->wait(kPoll);
  EXPECT_EQ(line->read(), std::nullopt);
  tmp.make_gpio({19});
  line->wait(kPoll);
  ASSERT_EQ(line->read(), 0);
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    line->wait(kPoll);
    woke = true;
  });
  replace_value("1\n");
  const bool in_time = wait_until([&] { return woke.load(); }, std::chrono::seconds(20));
  waiter.join();
  EXPECT_TRUE(in_time);
  EXPECT_EQ(line->read(), 1);
}

TEST(DetectedWait, EdgeOnSysfsWithItsEdgeSetElseClockElseChangeWatch) {
  EXPECT_EQ(detected_wait(true, true), LineWait::edge);
  EXPECT_EQ(detected_wait(true, false), LineWait::clock) << "sysfs raises no inotify event";
  EXPECT_EQ(detected_wait(false, true), LineWait::change);
  EXPECT_EQ(detected_wait(false, false), LineWait::change);
}

bool pretend_sysfs(int /*fd*/) { return true; }

TEST_F(LineInputTest, FailedReadOpensTheFileAgain) {
  fs::remove_all(tmp.path("/sys/class/gpio/gpio19"));
  const auto line = open_sysfs_line(value(), clock);
  EXPECT_EQ(line->read(), std::nullopt) << "missing";
  fs::create_directories(value());
  EXPECT_EQ(line->read(), std::nullopt) << "opens, but reading a folder fails";
  fs::remove(value());
  std::ofstream(value()) << "1\n";
  EXPECT_EQ(line->read(), 1);
  std::ofstream(value(), std::ios::trunc).flush();
  EXPECT_EQ(line->read(), std::nullopt) << "empty";
}

// Which waits use the clock: the poll interval whenever no event can report
// what the caller waits for.
TEST_F(LineInputTest, WaitsByTheClockOnlyWithoutAnEvent) {
  const struct {
    const char* description;
    LineWait wait;
    int level;
    bool clock_sleep;
  } cases[] = {
      {"clock, line low", LineWait::clock, 0, true},
      {"change watch, line high: the fall is polled", LineWait::detect, 1, true},
      {"change watch, line low: no clock", LineWait::detect, 0, false},
      {"kernel edge, line high", LineWait::edge, 1, true},
      {"kernel edge, line low: no clock", LineWait::edge, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    tmp.set_gpio(19, c.level);
    const auto line = open_sysfs_line(value(), clock, c.wait, milliseconds(1));
    ASSERT_EQ(line->read(), c.level);
    const microseconds before = clock.slept();
    line->wait(kPoll);
    EXPECT_EQ(clock.slept() - before, c.clock_sleep ? kPoll : microseconds(0));
  }
}

// A sysfs line (the file system told through the probe) waits for the
// kernel's edge only where its edge file asks for rising edges; where the
// edge could not be set it is read every poll interval, never left to an
// inotify wait that sysfs would not end.
TEST_F(LineInputTest, SysfsLineWithoutItsEdgeIsReadEveryPollInterval) {
  const struct {
    const char* description;
    const char* edge;  // nullptr: no edge file
    int level;
    bool clock_sleep;
  } cases[] = {
      {"edge rising, line low: the edge event", "rising\n", 0, false},
      {"edge both, line low: the edge event", "both\n", 0, false},
      {"edge rising, line high: the fall is polled", "rising\n", 1, true},
      {"edge none, line low", "none\n", 0, true},
      {"edge none, line high", "none\n", 1, true},
      {"no edge file, line low", nullptr, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    tmp.set_gpio(19, c.level);
    const std::string edge = tmp.path("/sys/class/gpio/gpio19/edge");
    fs::remove(edge);
    if (c.edge != nullptr) std::ofstream(edge) << c.edge;
    const auto line = open_sysfs_line(value(), clock, LineWait::detect, milliseconds(1), pretend_sysfs);
    ASSERT_EQ(line->read(), c.level);
    const microseconds before = clock.slept();
    line->wait(kPoll);
    EXPECT_EQ(clock.slept() - before, c.clock_sleep ? kPoll : microseconds(0));
  }
}

TEST_F(LineInputTest, UnreadableLineWaitsByTheClock) {
  fs::remove_all(tmp.path("/sys/class/gpio/gpio19"));
  const auto line = open_sysfs_line(value(), clock);
  EXPECT_EQ(line->read(), std::nullopt);
  line->wait(kPoll);
  EXPECT_EQ(clock.slept(), kPoll);
}

// The change watch returns at the board's write, long before its limit.
TEST_F(LineInputTest, ChangeWatchWakesAtTheRise) {
  const auto line = open_sysfs_line(value(), clock, LineWait::detect, milliseconds(30000));
  ASSERT_EQ(line->read(), 0);
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    line->wait(kPoll);
    woke = true;
  });
  tmp.set_gpio(19, 1);
  const bool in_time = wait_until([&] { return woke.load(); }, std::chrono::seconds(20));
  waiter.join();
  EXPECT_TRUE(in_time);
  EXPECT_EQ(line->read(), 1);
  EXPECT_EQ(clock.slept(), microseconds(0));
}

// The way lines were read before (benchmark baseline): a file per read.
TEST_F(LineInputTest, ReopeningLineOpensPerReadAndWaitsByTheClock) {
  ReopeningLineOpener opener;
  const auto line = opener.open(value(), clock);
  tmp.set_gpio(19, 1);
  EXPECT_EQ(line->read(), 1);
  EXPECT_EQ(open_descriptors().first, 0);
  replace_value("0\n");
  EXPECT_EQ(line->read(), 0);
  line->wait(kPoll);
  EXPECT_EQ(clock.slept(), kPoll);
}

}  // namespace
}  // namespace solvane
