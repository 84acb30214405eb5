// The board in a root of its own, driven step by step with a hand-set
// clock: the pulse on line 19, inputs, antenna lines, the DAC file, the
// loader, tools made missing, scenario events and the state file.
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>
#include <string>

#include "board/board.h"
#include "board/board_files.h"
#include "board/tools.h"
#include "board_test_support.h"
#include "platform/file_handles.h"
#include "platform/spi_port.h"

namespace fs = std::filesystem;

namespace solvane {
namespace {

constexpr std::int64_t kStart = seconds_ns(kFriday204103) + 500000000;

OscillatorParams quiet_oscillator() {
  OscillatorParams p;
  p.frequency_offset = 0;
  p.ageing_per_day = 0;
  p.random_walk = 0;
  p.pps_jitter_ns = 0;
  return p;
}

class BoardTest : public ::testing::Test {
 protected:
  BoardTest() : clock(kStart) {
    CreateOptions create;
    create.bin_dir = SOLVANE_BIN_DIR;
    std::string error;
    EXPECT_TRUE(create_board_root(dir.path(), create, &error)) << error;
  }

  Board& board(std::vector<ScenarioEvent> scenario = {}) {
    BoardOptions options;
    options.root = dir.path();
    options.oscillator = quiet_oscillator();
    options.scenario = std::move(scenario);
    options.control_socket = false;
    board_ = std::make_unique<Board>(options, clock);
    board_->step();
    return *board_;
  }

  // Moves the clock to t and steps the board there.
  void at(std::int64_t t) {
    clock.set(t);
    board_->step();
  }
  std::optional<int> line(int number) { return read_line(dir.path(), number); }
  std::string state() { return read_file(state_path(dir.path())).value_or(""); }

  ScratchDir dir;
  ManualClock clock;
  std::unique_ptr<Board> board_;
};

TEST_F(BoardTest, PulseRisesAtEachTrueSecondForTwoHundredMilliseconds) {
  board();
  EXPECT_EQ(line(19), 0);
  const std::int64_t next = seconds_ns(kFriday204103 + 1);
  at(next + 1000000);
  EXPECT_EQ(line(19), 1);
  at(next + 199000000);
  EXPECT_EQ(line(19), 1);
  at(next + 200000000);
  EXPECT_EQ(line(19), 0);
  EXPECT_EQ(board_->status().pulses, 1);
  EXPECT_EQ(board_->next_step_ns(), std::min(next + 220000000, next + kNanosPerSecond));
}

// A reader that keeps line 19's value file open, as on sysfs, sees every
// level the board writes: the file is written in place, never replaced.
TEST_F(BoardTest, PulseIsWrittenInPlaceForAReaderThatKeepsTheFileOpen) {
  board();
  const std::string path = line_value_path(dir.path(), 19);
  UniqueFd kept(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(kept.valid());
  auto kept_level = [&] {
    char text[4] = {};
    return ::pread(kept.get(), text, 3, 0) > 0 ? std::string(text) : std::string("unreadable");
  };
  const std::int64_t next = seconds_ns(kFriday204103 + 1);
  at(next + 1000000);
  EXPECT_EQ(kept_level(), "1\n");
  at(next + 200000000);
  EXPECT_EQ(kept_level(), "0\n");
  ASSERT_TRUE(write_line(dir.path(), 19, 10));
  ASSERT_TRUE(write_line(dir.path(), 19, 1));
  EXPECT_EQ(kept_level(), "1\n") << "a longer old value is cut";
}

// Set to write by rename, the board replaces the value file at every level
// it writes, as many programs write files: a reader that kept the old file
// open still reads the old level, a reader that opens the path reads the new.
TEST_F(BoardTest, LinesByRenameReplaceTheValueFile) {
  board();
  ASSERT_EQ(board_->apply("lines rename"), "");
  const std::string path = line_value_path(dir.path(), 19);
  UniqueFd kept(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(kept.valid());
  const std::int64_t next = seconds_ns(kFriday204103 + 1);
  at(next + 1000000);
  EXPECT_EQ(line(19), 1);
  char text[4] = {};
  ASSERT_GT(::pread(kept.get(), text, 3, 0), 0);
  EXPECT_EQ(std::string(text), "0\n") << "the replaced file";
  ASSERT_EQ(board_->apply("button lamp press"), "");
  EXPECT_EQ(line(79), 0);
  ASSERT_EQ(board_->apply("lines in-place"), "");
  at(next + 200000000);
  EXPECT_EQ(line(19), 0);
}

// The benchmark's log: one line per pulse with the times of its register
// traffic, written when the next pulse comes.
TEST_F(BoardTest, LatencyLogTimesThePulsesRegisterTraffic) {
  BoardOptions options;
  options.root = dir.path();
  options.oscillator = quiet_oscillator();
  options.control_socket = false;
  options.latency_log = dir.path() + "/latency";
  board_ = std::make_unique<Board>(options, clock);
  board_->step();
  const std::int64_t first = seconds_ns(kFriday204103 + 1);
  at(first);
  const auto spi = open_spi_port(dir.path() + "/dev/spidev1.0");
  ASSERT_TRUE(spi);
  auto frame = [&](std::int64_t at_ns, std::vector<std::uint8_t> sent) {
    clock.set(at_ns);
    std::vector<std::uint8_t> received(sent.size());
    EXPECT_EQ(spi->transfer(sent.data(), received.data(), static_cast<unsigned>(sent.size()), 8),
              static_cast<int>(sent.size()));
  };
  frame(first + 2000000, {0x02, 37, 0, 0});
  frame(first + 5000000, {0x82, 1, 0xC0, 0x18});  // before the time load: not the sequence's word
  frame(first + 9000000, {0x81, 11, 1});
  frame(first + 12000000, {0x82, 1, 0xC0, 0x18});
  at(first + kNanosPerSecond);
  EXPECT_EQ(read_file(options.latency_log).value_or(""),
            std::to_string(first) + " " + std::to_string(first + 2000000) + " " + std::to_string(first + 9000000) +
                " " + std::to_string(first + 12000000) + "\n");
}

TEST_F(BoardTest, NoPulseWhileTheReceiverHasNoFix) {
  board();
  ASSERT_EQ(board_->apply("gnss lost"), "");
  at(seconds_ns(kFriday204103 + 1) + 1000000);
  EXPECT_EQ(line(19), 0);
  EXPECT_EQ(board_->status().good_seconds, 0);
  ASSERT_EQ(board_->apply("gnss locked"), "");
  at(seconds_ns(kFriday204103 + 2) + 1000000);
  EXPECT_EQ(line(19), 1);
  // The NTP daemon selects the clock again only after the reselection delay.
  EXPECT_EQ(board_->settings().ntp_selected_from, kFriday204103 + 1 + 6);
}

TEST_F(BoardTest, PhaseRegisterFollowsTheOscillatorPulledByTheDacFile) {
  // The daemon has steered the DAC 100 steps up: 10 ns per second at 1e-10 per step.
  ASSERT_TRUE(write_file_whole(dir.path() + "/mnt/D/usr/bin/Solvane/dac_voltage", "32868\n"));
  board();
  for (int s = 1; s <= 5; ++s) at(seconds_ns(kFriday204103 + s));
  EXPECT_EQ(board_->status().fpga.phase, phase_register(45.0));  // at the pulse, 4.5 s after start
  at(seconds_ns(kFriday204103 + 5) + 500000000);
  const BoardStatus status = board_->status();
  EXPECT_EQ(status.dac, 32868);
  EXPECT_NEAR(status.phase_ns, 50.0, 1e-6);
  EXPECT_NEAR(status.measured_ns, 45.0, 1e-6);
}

TEST_F(BoardTest, DacFileRewrittenWhileRunningTakesEffectFromThen) {
  board();
  at(kStart + 500000000);
  ASSERT_TRUE(write_file_whole(dir.path() + "/mnt/D/usr/bin/Solvane/dac_voltage", "32668\n"));
  at(kStart + 1000000000);  // read here; the second before ran at mid-scale
  at(kStart + 3000000000);
  EXPECT_NEAR(board_->status().phase_ns, -20.0, 1e-6);
}

TEST_F(BoardTest, UnreadableDacFileKeepsTheLastValue) {
  board();
  const std::string dac = dir.path() + "/mnt/D/usr/bin/Solvane/dac_voltage";
  const char* const damaged[] = {"", "abc\n", "70000\n", "-3\n"};
  ASSERT_TRUE(write_file_whole(dac, "30000\n"));
  at(kStart + 100000000);
  for (const char* text : damaged) {
    ASSERT_TRUE(write_file_whole(dac, text));
    at(clock.now_ns() + 100000000);
    EXPECT_EQ(board_->status().dac, 30000) << "\"" << text << "\"";
  }
}

TEST_F(BoardTest, ShortShowsOnlyWhileTheSupplyIsOn) {
  board();
  EXPECT_EQ(line(86), 1);
  EXPECT_EQ(line(87), 1);
  ASSERT_EQ(board_->apply("antenna short on"), "");
  EXPECT_EQ(line(87), 0);
  // The daemon cuts the supply: the short can no longer be seen.
  ASSERT_TRUE(write_line(dir.path(), 85, 0));
  at(kStart + 20000000);
  EXPECT_EQ(line(87), 1);
  EXPECT_EQ(board_->status().supply, 0);
  ASSERT_TRUE(write_line(dir.path(), 85, 1));
  at(kStart + 40000000);
  EXPECT_EQ(line(87), 0);
  ASSERT_EQ(board_->apply("antenna short off"), "");
  ASSERT_EQ(board_->apply("antenna open on"), "");
  EXPECT_EQ(line(87), 1);
  EXPECT_EQ(line(86), 0);
}

TEST_F(BoardTest, ButtonsAndStatusInputDriveTheirLines) {
  board();
  struct Case {
    const char* command;
    int line;
    int level;
  };
  const Case cases[] = {
      {"button defaults press", 88, 0}, {"button defaults release", 88, 1},
      {"button lamp press", 79, 0},     {"button lamp release", 79, 1},
      {"status-input 0", 176, 0},       {"status-input 1", 176, 1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(board_->apply(c.command), "") << c.command;
    EXPECT_EQ(line(c.line), c.level) << c.command;
  }
}

struct LoaderCase {
  const char* description;
  bool slaveonly;
  const char* image;
  bool signature;
};

class BoardLoader : public BoardTest, public ::testing::WithParamInterface<LoaderCase> {};

TEST_P(BoardLoader, SignatureOnlyForTheImageThatFitsTheRole) {
  const LoaderCase& c = GetParam();
  board();
  ASSERT_EQ(board_->apply(c.slaveonly ? "ptp role slaveonly" : "ptp role master"), "");
  const std::string image = dir.path() + "/mnt/D/usr/bin/Solvane/fpga/" + c.image;
  ASSERT_EQ(run_tool(dir.path(), "fpgaload", {"--file", image}, clock).status, 0);
  at(kStart + 20000000);
  const BoardStatus status = board_->status();
  EXPECT_EQ(status.fpga.configured, c.signature) << c.description;
  EXPECT_EQ(status.fpga.images_loaded, 1) << c.description;
  // The same record again is no new load.
  at(kStart + 40000000);
  EXPECT_EQ(board_->status().fpga.images_loaded, 1) << c.description;
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardLoader,
                         ::testing::Values(LoaderCase{"master, master image", false, "master.rbf", true},
                                           LoaderCase{"master, slave image", false, "slave.rbf", false},
                                           LoaderCase{"slave, slave image", true, "slave.rbf", true},
                                           LoaderCase{"slave, master image", true, "master.rbf", false}));

TEST_F(BoardTest, MissingToolIsMovedAsideAndBack) {
  board();
  const std::string ntpq = program_path(dir.path(), "ntpq");
  ASSERT_TRUE(fs::exists(ntpq));
  ASSERT_EQ(board_->apply("tool ntpq missing"), "");
  EXPECT_FALSE(fs::exists(ntpq));
  EXPECT_EQ(board_->settings().tool_mode("ntpq"), ToolMode::kMissing);
  ASSERT_EQ(board_->apply("tool ntpq hang"), "");
  EXPECT_TRUE(fs::exists(ntpq));
  ASSERT_EQ(board_->apply("tool ntpq ok"), "");
  EXPECT_TRUE(fs::exists(ntpq));
  EXPECT_TRUE(board_->settings().tools.empty());
  // The register program is a link: it moves the same way.
  const std::string spi_write = program_path(dir.path(), "spiWrite");
  ASSERT_EQ(board_->apply("tool spiWrite missing"), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(spi_write)));
  ASSERT_EQ(board_->apply("tool spiWrite ok"), "");
  EXPECT_TRUE(fs::is_symlink(spi_write));
}

TEST_F(BoardTest, ScenarioEventsTakeEffectAtTheirTime) {
  board({{0, "traffic ptp 3 4", 1}, {2.5, "gnss lost", 2}, {4, "tai 36", 3}});
  EXPECT_EQ(board_->settings().traffic.ptp_requests, 3);
  at(kStart + 2400000000);
  EXPECT_TRUE(board_->settings().gnss_locked);
  at(kStart + 2500000000);
  EXPECT_FALSE(board_->settings().gnss_locked);
  EXPECT_EQ(board_->settings().tai, 37);
  at(kStart + 4000000000);
  EXPECT_EQ(board_->settings().tai, 36);
}

// Announce, load and confirm one time load as the register command does.
void load_time(FpgaModel& fpga, int number, std::uint64_t seconds) {
  fpga.transfer({0x81, 10, static_cast<std::uint8_t>(number)});
  std::vector<std::uint8_t> load{0x86, 3};
  for (int i = 0; i < 6; ++i) load.push_back(static_cast<std::uint8_t>(seconds >> (8 * i)));
  fpga.transfer(load);
  fpga.transfer({0x81, 11, static_cast<std::uint8_t>(number)});
}

TEST_F(BoardTest, AnInsertedLeapSecondRaisesTaiWhileTheBoardsSecondsGoOn) {
  // The end of 2026-12-04, the board's start day.
  const std::int64_t leap = kFriday204103 + 3 * 3600 + 18 * 60 + 57;
  board();
  EXPECT_NE(board_->apply("leap insert 20261203"), "") << "a day that has ended";
  ASSERT_EQ(board_->apply("leap insert 20261204"), "");
  EXPECT_EQ(board_->settings().leapsec, "202612050000");
  EXPECT_NE(state().find("\nleap_insert=20261204\nleap_inserted=0\n"), std::string::npos);

  // The load in the last second before the leap carries the inserted
  // second, the one in the inserted second the midnight after it: the
  // board's count of TAI seconds goes on without a repeat.
  at(seconds_ns(leap - 1) + 100000000);
  load_time(board_->fpga(), 1, static_cast<std::uint64_t>(leap + 37));
  EXPECT_EQ(board_->settings().tai, 37);
  at(seconds_ns(leap) + 100000000);
  EXPECT_EQ(board_->settings().tai, 38);
  EXPECT_TRUE(board_->settings().leap_inserted);
  load_time(board_->fpga(), 2, static_cast<std::uint64_t>(leap + 1 + 37));
  at(seconds_ns(leap + 1) + 100000000);
  // tai is the offset in force: a new value counts from here on.
  ASSERT_EQ(board_->apply("tai 38"), "");
  load_time(board_->fpga(), 3, static_cast<std::uint64_t>(leap + 2 + 37));
  const TimeLoads loads = board_->status().fpga.loads;
  EXPECT_EQ(loads.confirmed, 3);
  EXPECT_EQ(loads.wrong, 0);
  ASSERT_EQ(board_->apply("leap insert 20261231"), "") << "a later leap follows";
  EXPECT_NE(state().find("\nleap_insert=20261204\nleap_inserted=1\nleap_queue=+20261231\n"), std::string::npos);
}

TEST_F(BoardTest, ADeletedLeapSecondLowersTaiWhileTheBoardsSecondsGoOn) {
  // The end of 2026-12-04: the POSIX clock shows the board's second
  // midnight - 1 as 00:00:00.
  const std::int64_t midnight = kFriday204103 + 3 * 3600 + 18 * 60 + 57;
  board();
  ASSERT_EQ(board_->apply("leap delete 20261204"), "");
  EXPECT_EQ(board_->settings().leapsec, "202612050000");
  EXPECT_NE(state().find("\nleap_delete=20261204\nleap_deleted=0\n"), std::string::npos);
  EXPECT_EQ(state().find("leap_insert"), std::string::npos);

  // The board's count of TAI seconds goes on without a gap.
  at(seconds_ns(midnight - 2) + 100000000);
  load_time(board_->fpga(), 1, static_cast<std::uint64_t>(midnight - 1 + 37));
  EXPECT_EQ(board_->settings().tai, 37);
  at(seconds_ns(midnight - 1) + 100000000);
  EXPECT_EQ(board_->settings().tai, 36);
  EXPECT_TRUE(board_->settings().leap_deleted);
  load_time(board_->fpga(), 2, static_cast<std::uint64_t>(midnight + 37));
  at(seconds_ns(midnight) + 100000000);
  load_time(board_->fpga(), 3, static_cast<std::uint64_t>(midnight + 1 + 37));
  const TimeLoads loads = board_->status().fpga.loads;
  EXPECT_EQ(loads.confirmed, 3);
  EXPECT_EQ(loads.wrong, 0);
  EXPECT_EQ(board_->apply("leap insert 20261231"), "") << "a later leap follows";
}

// An inserted leap at the end of 2026-12-04 and a deleted one at the end of
// the 7th, both scheduled at the start (the later first): the first is
// armed, the second takes its place after the first's wait, TAI-UTC goes
// 37, 38, 37, and the board's count of TAI seconds never repeats or skips.
TEST_F(BoardTest, TwoLeapSecondsFollowOneAnother) {
  const std::int64_t inserted = kFriday204103 + 3 * 3600 + 18 * 60 + 57;  // the board's inserted second
  const std::int64_t midnight8 = inserted + 3 * 86400;  // UTC midnight after the 7th
  board();
  ASSERT_EQ(board_->apply("leap delete 20261207"), "");
  ASSERT_EQ(board_->apply("leap insert 20261204"), "");
  EXPECT_NE(state().find("\nleap_insert=20261204\nleap_inserted=0\nleap_queue=-20261207\n"), std::string::npos)
      << state();
  EXPECT_EQ(board_->settings().leapsec, "202612050000");

  at(seconds_ns(inserted) + 100000000);
  EXPECT_EQ(board_->settings().tai, 38);
  at(seconds_ns(inserted + 30));
  EXPECT_EQ(board_->settings().leap_insert, "20261204") << "the first leap's wait";
  at(seconds_ns(inserted + 61) + 100000000);
  BoardSettings s = board_->settings();
  EXPECT_EQ(s.leap_delete, "20261207");
  EXPECT_EQ(s.leap_insert, "");
  EXPECT_EQ(s.leap_shift, 1);
  EXPECT_TRUE(s.leap_queue.empty());
  EXPECT_EQ(s.leapsec, "202612080000");
  EXPECT_EQ(parse_settings(state()).time_scale().utc_ns(seconds_ns(inserted + 100)),
            board_->time_scale().utc_ns(seconds_ns(inserted + 100)))
      << "the stand-ins read the board's timeline from the state file";

  // UTC shows 23:59:58, then 00:00:00, one board second later.
  const Timeline line = board_->time_scale();
  EXPECT_EQ(line.utc_ns(seconds_ns(midnight8 - 1)), seconds_ns(midnight8 - 2));
  EXPECT_EQ(line.utc_ns(seconds_ns(midnight8)), seconds_ns(midnight8));
  at(seconds_ns(midnight8 - 2) + 100000000);
  load_time(board_->fpga(), 1, static_cast<std::uint64_t>(midnight8 - 1 + 37));
  at(seconds_ns(midnight8 - 1) + 100000000);
  load_time(board_->fpga(), 2, static_cast<std::uint64_t>(midnight8 + 37));
  at(seconds_ns(midnight8) + 100000000);
  EXPECT_EQ(board_->settings().tai, 37);
  EXPECT_TRUE(board_->settings().leap_deleted);
  load_time(board_->fpga(), 3, static_cast<std::uint64_t>(midnight8 + 1 + 37));
  const TimeLoads loads = board_->status().fpga.loads;
  EXPECT_EQ(loads.confirmed, 3);
  EXPECT_EQ(loads.wrong, 0);
  EXPECT_NE(board_->apply("leap insert 20261201"), "") << "a day that has ended";
}

// A system clock a day wrong until the NTP daemon steps it: the stand-ins
// and the worker's clock show it, the receiver's time code and the board
// do not.
TEST_F(BoardTest, AWrongSystemClockUntilTheNtpDaemonStepsIt) {
  board();
  ASSERT_EQ(board_->apply("clock wrong -86400"), "");
  EXPECT_NE(state().find("\nclock_error_s=-86400\nclock_unsynced=1\n"), std::string::npos) << state();
  const std::int64_t now = seconds_ns(kFriday204103 + 10);
  at(now);
  EXPECT_EQ(board_->time_scale().posix_ns(now), now - seconds_ns(86400));
  EXPECT_EQ(board_->time_scale().utc_ns(now), now);
  ASSERT_EQ(board_->apply("clock step"), "");
  EXPECT_EQ(board_->time_scale().posix_ns(now), now);
  EXPECT_EQ(state().find("clock_"), std::string::npos) << "a right clock adds no lines";
  EXPECT_EQ(board_->settings().ntp_selected_from, kFriday204103 + 10 + board_->settings().ntp_reselect_s);
  EXPECT_NE(board_->apply("clock wrong 1e9"), "");
  EXPECT_NE(board_->apply("clock"), "");
}

TEST_F(BoardTest, StateFileCarriesSettingsAndObservations) {
  board();
  board_->start();
  board_->stop();
  // After a stop the tools know no board serves the root.
  EXPECT_NE(state().find("running=0\n"), std::string::npos);
  ASSERT_EQ(board_->apply("ptp role slaveonly"), "");
  const BoardSettings settings = parse_settings(state());
  EXPECT_TRUE(settings.ptp_slaveonly);
  EXPECT_NE(state().find("\ncontrol=0x0000\n"), std::string::npos);
  EXPECT_NE(state().find("\nsignature=0\n"), std::string::npos);
}

TEST_F(BoardTest, OscillatorCommandsChangeTheModel) {
  board();
  ASSERT_EQ(board_->apply("osc offset 1e-8"), "");
  ASSERT_EQ(board_->apply("osc phase 250"), "");
  at(kStart + 1000000000);
  EXPECT_NEAR(board_->status().phase_ns, 260.0, 1e-6);
}

}  // namespace
}  // namespace solvane
