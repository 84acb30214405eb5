// The board beside the daemon in one process (the simulation): the DAC's
// serial input decoded from the levels of frame select, clock and data and
// followed instead of the DAC file, and the loader's record read when the
// loader says it wrote it.
#include "board/dac_serial.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_files.h"
#include "board/tools.h"
#include "board_test_support.h"

namespace solvane {
namespace {

struct Drive {
  int line;
  int level;
};

// The levels the daemon drives for one word: frame select low, per bit
// (most significant first) clock high, data, clock low; frame select high.
std::vector<Drive> word_drives(std::uint32_t word, int bits = 24) {
  std::vector<Drive> drives{{kDacFrameSelectLine, 0}};
  for (int bit = bits - 1; bit >= 0; --bit) {
    drives.push_back({kDacClockLine, 1});
    drives.push_back({kDacDataLine, static_cast<int>((word >> bit) & 1U)});
    drives.push_back({kDacClockLine, 0});
  }
  drives.push_back({kDacFrameSelectLine, 1});
  return drives;
}

std::vector<int> loads_of(DacSerial& dac, const std::vector<Drive>& drives) {
  std::vector<int> loads;
  for (const Drive& d : drives) {
    if (const auto value = dac.drive(d.line, d.level)) loads.push_back(*value);
  }
  return loads;
}

struct SerialCase {
  const char* description;
  std::vector<Drive> drives;
  std::vector<int> loads;
};

std::vector<Drive> joined(std::vector<Drive> a, const std::vector<Drive>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DacSerialTest, LoadWordsSetTheDacAndNothingElseDoes) {
  std::vector<Drive> clock_while_idle{{kDacClockLine, 1}, {kDacDataLine, 1}, {kDacClockLine, 0}};
  const SerialCase cases[] = {
      {"a load word", word_drives(0x312340), {0x1234}},
      {"the highest value", word_drives(0x3FFFF0), {65535}},
      {"the setup word loads nothing", word_drives(0x408000), {}},
      {"setup then load", joined(word_drives(0x408000), word_drives(0x380000)), {0x8000}},
      {"a word cut short", word_drives(0x31234, 23), {}},
      {"a word one bit too long", word_drives(0x312340 << 1, 25), {}},
      {"clock edges while frame select is high are not shifted in",
       joined(clock_while_idle, word_drives(0x300010)), {1}},
  };
  for (const SerialCase& c : cases) {
    DacSerial dac;
    EXPECT_EQ(loads_of(dac, c.drives), c.loads) << c.description;
  }
}

TEST(DacSerialTest, ServesOnlyTheThreeDacLines) {
  for (int line : {kDacFrameSelectLine, kDacClockLine, kDacDataLine}) EXPECT_TRUE(DacSerial::serves(line)) << line;
  for (int line : {19, 70, 85, 97, 117}) EXPECT_FALSE(DacSerial::serves(line)) << line;
}

constexpr std::int64_t kStart = seconds_ns(kFriday204103) + 500000000;

class InProcessBoardTest : public ::testing::Test {
 protected:
  InProcessBoardTest() : clock(kStart) {
    CreateOptions create;
    create.bin_dir = SOLVANE_BIN_DIR;
    std::string error;
    EXPECT_TRUE(create_board_root(dir.path(), create, &error)) << error;
  }

  Board& board(bool by_lines, bool by_notice = false) {
    BoardOptions options;
    options.root = dir.path();
    options.oscillator.frequency_offset = 0;
    options.oscillator.ageing_per_day = 0;
    options.oscillator.random_walk = 0;
    options.oscillator.pps_jitter_ns = 0;
    options.control_socket = false;
    options.spi_socket = false;
    options.dac_by_lines = by_lines;
    options.loader_by_notice = by_notice;
    board_ = std::make_unique<Board>(options, clock);
    board_->step();
    return *board_;
  }
  void at(std::int64_t t) {
    clock.set(t);
    board_->step();
  }
  void load(std::uint32_t value) {
    for (const Drive& d : word_drives(0x300000U | (value << 4))) ASSERT_TRUE(board_->drive_line(d.line, d.level));
  }

  ScratchDir dir;
  ManualClock clock;
  std::unique_ptr<Board> board_;
};

TEST_F(InProcessBoardTest, ALoadedWordTakesEffectAtTheNextStepAndTheDacFileIsNotRead) {
  board(true);
  at(kStart + 500000000);
  load(32668);
  // The file says otherwise; the board follows the chip's input.
  ASSERT_TRUE(write_file_whole(dir.path() + "/mnt/D/usr/bin/Solvane/dac_voltage", "40000\n"));
  at(kStart + 1000000000);  // taken here; the second before ran at mid-scale
  at(kStart + 3000000000);
  EXPECT_EQ(board_->status().dac, 32668);
  EXPECT_NEAR(board_->status().phase_ns, -20.0, 1e-6);
}

TEST_F(InProcessBoardTest, WithoutTheOptionTheLinesAreLeftToTheirFiles) {
  board(false);
  EXPECT_FALSE(board_->drive_line(kDacClockLine, 1));
  board(true);
  EXPECT_FALSE(board_->drive_line(85, 1));
  EXPECT_TRUE(board_->drive_line(kDacClockLine, 1));
}

TEST_F(InProcessBoardTest, ALoaderRecordIsReadWhenTheLoaderSaysItWroteIt) {
  board(true, true);
  ASSERT_EQ(board_->apply("ptp role master"), "");
  const std::string image = dir.path() + "/mnt/D/usr/bin/Solvane/fpga/master.rbf";
  // A record written behind the board's back is not looked at.
  ASSERT_EQ(run_tool(dir.path(), "fpgaload", {"--file", image}, clock).status, 0);
  at(kStart + 20000000);
  EXPECT_EQ(board_->status().fpga.images_loaded, 0);
  // The loader of the simulation tells the board.
  BoardLink link;
  link.loader_wrote = [this] { board_->loader_wrote(); };
  clock.advance_ms(10);
  ASSERT_EQ(run_tool(dir.path(), "fpgaload", {"--file", image}, clock, kToolHangLimitNs, link).status, 0);
  at(kStart + 40000000);
  EXPECT_EQ(board_->status().fpga.images_loaded, 1);
  EXPECT_TRUE(board_->status().fpga.configured);
}

}  // namespace
}  // namespace solvane
