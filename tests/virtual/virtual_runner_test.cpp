// The in-process command runner keeps the command deadline as the process
// runner does: a line whose stand-in hangs is killed after the deadline in
// virtual time, reads as empty output, and is reported once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "board/board_files.h"
#include "board/board_state.h"
#include "sim/virtual_runner.h"
#include "testing/temp_root.h"

namespace solvane::sim {
namespace {

constexpr std::int64_t kStartNs = 1767225600LL * 1000000000;
constexpr std::chrono::milliseconds kDeadline{5000};

// Virtual time that moves only when a stand-in sleeps.
class SteppedClock final : public BoardClock {
 public:
  std::int64_t now_ns() override { return now_; }
  void sleep_until_ns(std::int64_t when) override { now_ = std::max(now_, when); }

 private:
  std::int64_t now_ = kStartNs;
};

struct Fixture {
  TempRoot scratch;
  std::string root = scratch.dir() + "/board";
  SteppedClock clock;
  VirtualRunner runner;
  BoardSettings settings;
  std::vector<std::string> reported;

  explicit Fixture(const char* hanging, DeadlineTable deadlines = DeadlineTable::uniform(kDeadline))
      : runner(root, clock, nullptr, std::move(deadlines)) {
    CreateOptions create;
    create.bin_dir = root + "/board";
    std::string error;
    EXPECT_TRUE(create_board_root(root, create, &error)) << error;
    settings.running = true;
    if (hanging != nullptr) settings.tools[hanging] = ToolMode::kHang;
    EXPECT_TRUE(write_file_whole(state_path(root), settings_text(settings)));
    runner.set_end_report([this](const std::string& program, bool killed) {
      if (killed) reported.push_back(program);
    });
  }
  void make_slow(const std::string& name, int seconds) {
    settings.tools[name] = ToolMode::kSlow;
    settings.tool_delays_s[name] = seconds;
    EXPECT_TRUE(write_file_whole(state_path(root), settings_text(settings)));
  }
  std::int64_t elapsed_ms() { return (clock.now_ns() - kStartNs) / 1000000; }
  std::string board_log() { return read_file(log_path(root)).value_or(""); }
};

TEST(VirtualRunnerTest, AHangingShellLineIsKilledAtTheDeadlineAndTheRestOfItNeverRuns) {
  Fixture f("ntpq");
  EXPECT_EQ(-3, f.runner.shell("ntpq -p; gnssconf info"));
  EXPECT_EQ(kDeadline.count(), f.elapsed_ms());
  EXPECT_EQ(std::vector<std::string>{"ntpq"}, f.reported);
  EXPECT_EQ(std::string::npos, f.board_log().find("gnssconf"));
}

TEST(VirtualRunnerTest, AHangingPipeReadsEmptyWithTheStatusOfSIGKILL) {
  Fixture f("ntptime");
  auto pipe = f.runner.open_read("ntptime");
  ASSERT_NE(nullptr, pipe);
  char line[100];
  EXPECT_EQ(nullptr, pipe->gets(line, sizeof line));
  EXPECT_EQ(9, pipe->close());
  EXPECT_EQ(kDeadline.count(), f.elapsed_ms());
  EXPECT_EQ(std::vector<std::string>{"ntptime"}, f.reported);
}

TEST(VirtualRunnerTest, AnsweringToolsTakeNoTimeAndAreNotReported) {
  Fixture f(nullptr);
  EXPECT_EQ(0, f.runner.shell("ntpq -p; gnssconf info"));
  auto pipe = f.runner.open_read("ntptime");
  ASSERT_NE(nullptr, pipe);
  char line[100];
  EXPECT_NE(nullptr, pipe->gets(line, sizeof line));
  EXPECT_EQ(0, pipe->close());
  EXPECT_EQ(0, f.elapsed_ms());
  EXPECT_TRUE(f.reported.empty());
  EXPECT_NE(std::string::npos, f.board_log().find("gnssconf"));
}

// Each line runs to the deadline the daemon's table gives its program: a
// slow query of the PPS thread is killed, the same delay in a monitor query
// or a copy is waited out, and the copy is whole.
TEST(VirtualRunnerTest, SlowProgramsAreHeldToTheirOwnDeadlines) {
  Fixture f(nullptr, program_deadlines());
  f.make_slow("ntptime", 5);
  f.make_slow("ntpq", 5);
  f.make_slow("cp", 5);
  char line[100];

  auto time = f.runner.open_read("ntptime");
  ASSERT_NE(nullptr, time);
  EXPECT_EQ(nullptr, time->gets(line, sizeof line));
  EXPECT_EQ(3000, f.elapsed_ms());
  EXPECT_EQ(std::vector<std::string>{"ntptime"}, f.reported);

  auto peers = f.runner.open_read("ntpq -p");
  ASSERT_NE(nullptr, peers);
  EXPECT_NE(nullptr, peers->gets(line, sizeof line));
  EXPECT_EQ(8000, f.elapsed_ms());
  auto clockvar = f.runner.open_read("ntpq -c clockvar");
  ASSERT_NE(nullptr, clockvar);
  EXPECT_EQ(nullptr, clockvar->gets(line, sizeof line));
  EXPECT_EQ(11000, f.elapsed_ms());

  const std::string factory = f.root + "/mnt/D/usr/bin/Solvane/defcnfg";
  const std::string live = f.root + "/mnt/D/etc/ntp.conf";
  EXPECT_EQ(0, f.runner.shell("cp " + factory + " " + live));
  EXPECT_EQ(16000, f.elapsed_ms());
  EXPECT_EQ(read_file(factory), read_file(live));
  EXPECT_EQ((std::vector<std::string>{"ntptime", "ntpq"}), f.reported);
}

}  // namespace
}  // namespace solvane::sim
