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
  VirtualRunner runner{root, clock, nullptr, kDeadline};
  std::vector<std::string> reported;

  explicit Fixture(const char* hanging) {
    CreateOptions create;
    create.bin_dir = root + "/board";
    std::string error;
    EXPECT_TRUE(create_board_root(root, create, &error)) << error;
    BoardSettings settings;
    settings.running = true;
    if (hanging != nullptr) settings.tools[hanging] = ToolMode::kHang;
    EXPECT_TRUE(write_file_whole(state_path(root), settings_text(settings)));
    runner.set_timeout_report([this](const std::string& program) { reported.push_back(program); });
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

}  // namespace
}  // namespace solvane::sim
