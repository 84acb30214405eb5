// The simulation's output lines and its copy of the board's state: the DAC's
// serial line handed to the board model without a file write, every other
// line written to its file (the front panel's and the supply's also followed
// by the board in memory), and the stand-ins' settings as the state file
// gives them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "board/board.h"
#include "board/board_clock.h"
#include "board/board_files.h"
#include "board/board_state.h"
#include "sim/board_state_cache.h"
#include "sim/virtual_outputs.h"
#include "testing/temp_root.h"

namespace solvane::sim {
namespace {

TEST(LineOfValuePathTest, NumberOfTheLineFolder) {
  const struct {
    const char* path;
    int line;
  } cases[] = {
      {"/r/sys/class/gpio/gpio96/value", 96},
      {"/sys/class/gpio/gpio106/value", 106},
      {"/r/sys/class/gpio/gpio0/value", 0},
      {"/r/sys/class/gpio/gpio96/direction", -1},
      {"/r/sys/class/gpio/gpio/value", -1},
      {"/r/sys/class/gpio/gpio9x/value", -1},
      {"/r/sys/class/gpio/gpio12345/value", -1},
      {"value", -1},
      {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(line_of_value_path(c.path), c.line) << c.path;
}

// As the board reads a value file: the first character, when a digit.
TEST(LeadingDigitTest, TheDigitAValueFileStartsWith) {
  const struct {
    const char* text;
    std::optional<int> digit;
  } cases[] = {
      {"1", 1}, {"0", 0}, {"7x", 7}, {"12", 1}, {"-12", std::nullopt}, {"", std::nullopt}, {" 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(leading_digit(c.text), c.digit) << c.text;
}

// Stands still unless a test moves it.
class StillClock final : public BoardClock {
 public:
  std::int64_t now_ns() override { return at; }
  void sleep_until_ns(std::int64_t) override {}
  std::int64_t at = 1767225600LL * kNanosPerSecond;
};

class SimBoardTest : public ::testing::Test {
 protected:
  SimBoardTest() : dir(scratch.dir() + "/board") {
    CreateOptions create;
    create.bin_dir = SOLVANE_BIN_DIR;
    std::string error;
    EXPECT_TRUE(create_board_root(dir, create, &error)) << error;
    BoardOptions options;
    options.root = dir;
    options.control_socket = false;
    options.spi_socket = false;
    options.dac_by_lines = true;
    options.panel_by_lines = true;
    board = std::make_unique<Board>(options, clock);
    board->begin();
  }
  std::string value(int line) { return read_file(line_value_path(dir, line), 64).value_or("?"); }

  TempRoot scratch;
  std::string dir;
  StillClock clock;
  std::unique_ptr<Board> board;
};

TEST_F(SimBoardTest, DacLinesGoToTheBoardAndOtherLinesToTheirFiles) {
  VirtualLineOutputs outputs(*board);
  const std::string clock_before = value(96);
  EXPECT_EQ(outputs.set(line_value_path(dir, 96), clock_before == "1" ? 0 : 1), 0);
  EXPECT_EQ(value(96), clock_before) << "the DAC's clock line was written to its file";

  EXPECT_EQ(outputs.set(line_value_path(dir, 85), 0), 0);
  EXPECT_EQ(read_line(dir, 85), 0);
  EXPECT_EQ(outputs.set(dir + "/sys/class/gpio/gpio999/value", 1), -1) << "a line without a value file";
}

TEST_F(SimBoardTest, PanelLinesAndTheSupplyAreWrittenToTheirFilesAndFollowedInMemory) {
  VirtualLineOutputs outputs(*board);
  EXPECT_EQ(outputs.put(line_value_path(dir, 72), "1"), 0);
  EXPECT_EQ(outputs.put(line_value_path(dir, 73), "0"), 0);
  EXPECT_EQ(outputs.set(line_value_path(dir, 78), 1), 0);
  EXPECT_EQ(outputs.set(line_value_path(dir, 85), 0), 0);
  EXPECT_EQ(value(72), "1");
  EXPECT_EQ(value(73), "0");
  EXPECT_EQ(read_line(dir, 78), 1);
  EXPECT_EQ(read_line(dir, 85), 0);

  // Changed behind the daemon's back: the board keeps what the daemon wrote.
  ASSERT_TRUE(write_line(dir, 72, 0));
  ASSERT_TRUE(write_line(dir, 85, 1));
  board->step();
  const BoardStatus status = board->status();
  EXPECT_EQ(status.panel.substr(2, 2), "10");
  EXPECT_EQ(status.panel[8], '1');
  EXPECT_EQ(status.supply, 0);
}

TEST_F(SimBoardTest, APanelTextWithoutADigitShowsAsAnUnreadableLine) {
  VirtualLineOutputs outputs(*board);
  EXPECT_EQ(outputs.put(line_value_path(dir, 74), "x"), 0);
  EXPECT_EQ(board->status().panel[4], '-');
  EXPECT_EQ(outputs.put(line_value_path(dir, 74), "1"), 0);
  EXPECT_EQ(board->status().panel[4], '1');
}

TEST_F(SimBoardTest, CachedSettingsAreThoseOfTheStateFileAndFollowItsRewrites) {
  BoardStateCache cache(*board);
  const auto from_file = [&] { return settings_text(parse_settings(read_file(state_path(dir)).value_or(""))); };
  EXPECT_EQ(settings_text(cache.settings()), from_file());
  ASSERT_EQ(board->apply("gnss lost"), "");
  ASSERT_EQ(board->apply("tool ntpq garbage"), "");
  const BoardSettings after = cache.settings();
  EXPECT_FALSE(after.gnss_locked);
  EXPECT_EQ(after.tool_mode("ntpq"), ToolMode::kGarbage);
  EXPECT_EQ(settings_text(after), from_file());
}

TEST_F(SimBoardTest, CachedSettingsFollowASettingsChangeAmongStatusRewrites) {
  BoardStateCache cache(*board);
  const auto from_file = [&] { return settings_text(parse_settings(read_file(state_path(dir)).value_or(""))); };
  // Each second rewrites the state with a new status part; the settings
  // change only at the commands in between.
  const char* const commands[] = {"tool ptpstat slow 4", "ntp down", "tool ptpstat ok", "ntp auto"};
  for (const char* command : commands) {
    for (int tick = 0; tick < 3; ++tick) {
      clock.at += kNanosPerSecond;
      board->step();
      EXPECT_EQ(settings_text(cache.settings()), from_file()) << command;
    }
    ASSERT_EQ(board->apply(command), "") << command;
    EXPECT_EQ(settings_text(cache.settings()), from_file()) << command;
  }
  EXPECT_EQ(cache.settings().ntp, NtpPeer::kAuto);
  EXPECT_EQ(cache.settings().tool_mode("ptpstat"), ToolMode::kOk);
}

TEST(BoardStateCacheTest, TheSettingsPartEndsWhereTheStatusBegins) {
  const std::string settings = "running=1\ntai=37\n";
  const std::string status = status_text(BoardStatus{});
  EXPECT_EQ(BoardStateCache::settings_part(settings + status), settings);
  EXPECT_EQ(BoardStateCache::settings_part(settings), settings);
  // A key that merely ends like the status's first one is no status.
  EXPECT_EQ(BoardStateCache::settings_part("tool_time_ns=x\n"), "tool_time_ns=x\n");
}

}  // namespace
}  // namespace solvane::sim
