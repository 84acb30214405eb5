#include "daemon/pps_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <thread>

#include "process/command_runner.h"
#include "process/start_order.h"
#include "line_recorder.h"
#include "testing/wait.h"
#include "timing/control_word.h"
#include "timing/discipline.h"
#include "timing_fixture.h"

namespace solvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kManaged = CTRL_SYNC | CTRL_ONE_STEP | CTRL_QUAL_A | CTRL_QUAL_B;

struct WordCase {
  const char* description;
  int alarm_ctrl;
  bool synced;
  int slave;
  int one_step;
  int max_jitter;
  int jitter;
  int max_offset;
  int sync_offset;
  std::uint32_t managed;  // the managed bits expected
};

TEST_F(TimingTest, ControlWordFollowsQualificationAndAlarmRules) {
  const WordCase cases[] = {
      {"alarm control off, unqualified", 0, false, 0, 0, 5000, 10000, 100, -500, CTRL_QUAL_A | CTRL_QUAL_B},
      {"alarm control off, jitter over", 0, true, 0, 0, 5000, 5001, 0, 0, kManaged & ~CTRL_ONE_STEP},
      {"unqualified", 1, false, 0, 0, 0, 0, 0, 0, 0},
      {"unqualified, PTP slave", 1, false, 1, 0, 0, 0, 0, 0, CTRL_QUAL_A},
      {"jitter at its limit", 1, true, 0, 0, 5000, 5000, 0, 0, CTRL_SYNC | CTRL_QUAL_A | CTRL_QUAL_B},
      {"jitter over its limit", 1, true, 0, 0, 5000, 5001, 0, 0, CTRL_SYNC},
      {"no jitter limit", 1, true, 0, 0, 0, 10000, 0, 0, CTRL_SYNC | CTRL_QUAL_A | CTRL_QUAL_B},
      {"jitter over its limit, PTP slave", 1, true, 1, 0, 5000, 5001, 0, 0, CTRL_SYNC | CTRL_QUAL_A | CTRL_QUAL_B},
      {"offset at its limit", 1, true, 0, 0, 0, 10000, 100, -100, CTRL_SYNC | CTRL_QUAL_A | CTRL_QUAL_B},
      {"offset over its limit", 1, true, 0, 0, 0, 10000, 100, -101, CTRL_SYNC},
      {"offset over its limit, PTP slave", 1, true, 1, 0, 0, 10000, 100, -101, CTRL_SYNC | CTRL_QUAL_A | CTRL_QUAL_B},
      {"one-step", 0, true, 0, 1, 0, 10000, 0, 0, kManaged},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.description);
    d.settings.ALARM_CTRL_ENABLED = c.alarm_ctrl;
    d.fpga.ptpSlaveMode = c.slave;
    d.fpga.oneStep = c.one_step;
    d.settings.PTP_MAX_JITTER = c.max_jitter;
    d.filter.Jitter = c.jitter;
    d.settings.PTP_MAX_OFFSET = c.max_offset;
    d.discipline.Sync_Offset = c.sync_offset;
    EXPECT_EQ(second_control_word(d, 0x0000, c.synced), c.managed);
    EXPECT_EQ(second_control_word(d, 0xFFFF, c.synced), (0xFFFF & ~kManaged) | c.managed)
        << "bits nobody here owns are written back as read";
  }
}

class RelayResetTest : public BoardTest {
 protected:
  RelayResetTest() { fpga.set_register(1, CTRL_ALARM); }

  // One handled second: register 39 as given, then the step.
  void second(std::uint8_t reg39) {
    fpga.set_register(39, reg39);
    Relay_Reset(d);
    clock.advance_seconds(1);
  }
  // The control words written to register 1, in order.
  std::vector<std::uint32_t> control_writes() const {
    std::vector<std::uint32_t> words;
    for (const auto& write : fpga.writes()) {
      if (write.address == 1 && write.data.size() == 2) words.push_back(write.data[0] | (write.data[1] << 8U));
    }
    return words;
  }
};

TEST_F(RelayResetTest, LatchedConditionIsPulsedFiveSecondsLater) {
  second(0x02);
  for (int i = 0; i < 4; ++i) second(0x00);
  EXPECT_TRUE(control_writes().empty()) << "4 seconds after latching is not more than 4";
  second(0x00);
  EXPECT_EQ(control_writes(), (std::vector<std::uint32_t>{CTRL_ALARM | CTRL_RESET_1, CTRL_ALARM}));
  for (int i = 0; i < 6; ++i) second(0x00);
  EXPECT_EQ(control_writes().size(), 2U) << "released after its pulse";
  EXPECT_EQ(d.pps.over_1, 0);
  EXPECT_EQ(d.pps.event1, 0);
}

// Found by the simulation: a condition latched just before the 32-bit time
// fields wrap was never released.
TEST_F(RelayResetTest, LatchedJustBefore2038IsPulsedFiveSecondsLater) {
  clock.set_epoch(2147483645);  // 2038-01-19 03:14:05 UTC
  second(0x02);
  for (int i = 0; i < 4; ++i) second(0x00);
  EXPECT_TRUE(control_writes().empty());
  second(0x00);
  EXPECT_EQ(control_writes(), (std::vector<std::uint32_t>{CTRL_ALARM | CTRL_RESET_1, CTRL_ALARM}));
}

TEST_F(RelayResetTest, PersistingConditionsArePulsedAgain) {
  for (int i = 0; i < 12; ++i) second(0x06);
  const std::vector<std::uint32_t> pulse = {CTRL_ALARM | CTRL_RESET_1, CTRL_ALARM, CTRL_ALARM | CTRL_RESET_2,
                                            CTRL_ALARM};
  std::vector<std::uint32_t> twice = pulse;
  twice.insert(twice.end(), pulse.begin(), pulse.end());
  EXPECT_EQ(control_writes(), twice) << "latched at 0 and 6, pulsed at 5 and 11";
}

TEST_F(RelayResetTest, OtherBitsOfRegister39AreIgnored) {
  for (int i = 0; i < 8; ++i) second(0xF9);
  EXPECT_TRUE(control_writes().empty());
}

// Canned outputs of every command of a handled second.
class SecondTest : public BoardTest {
 protected:
  SecondTest() {
    tmp.write("/ramcache/solvane/.keep", "");
    // The packet counters, read by the register command in process.
    for (int reg : {37, 35, 46, 44}) fpga.set_register(reg, 3);
    runner.answer("ntptime", ntptime_report("e7b5c4a1.2d1b5000"));
    runner.answer("ntpq -c clockvar", clockvar_report("204103"));
    d.transfer.Leap_Time = 37;
    fpga.set_register(1, CTRL_ALARM);
    fpga.set_register(25, 10);  // 100 ns
  }

  std::vector<std::pair<bool, int>> register_accesses() const {
    std::vector<std::pair<bool, int>> result;
    for (const auto& access : fpga.accesses()) result.emplace_back(access.write, access.address);
    return result;
  }
};

TEST_F(SecondTest, QualifiedSecondTransfersTimeDisciplinesAndWritesTheControlWord) {
  clock.set(2026, 12, 4, 20, 41, 0);
  d.qual.sync_count = 59;  // this second qualifies
  d.fpga.oneStep = 1;
  d.Stat_Out_ptp.Req_Sec[59] = 2;  // requests in the previous second
  LineRecorder dac(tmp, {96, 106, 118});

  per_second_sequence(d, insight);

  EXPECT_EQ(runner.pipe_lines(), (std::vector<std::string>{"ntptime", "ntptime", "ntpq -c clockvar"}))
      << "the register command's pipes run in process";
  EXPECT_EQ(register_accesses(),
            (std::vector<std::pair<bool, int>>{{false, 37}, {false, 35}, {false, 46}, {false, 44}, {false, 39},
                                               {true, 10}, {true, 3}, {true, 11}, {false, 25}, {false, 1}, {true, 1}}));
  const auto writes = fpga.writes();
  ASSERT_EQ(writes.size(), 4U);
  EXPECT_EQ(writes[0].data, Bytes{1});
  EXPECT_EQ(writes[1].data, (Bytes{71, 70, 11, 100, 0, 0}));
  EXPECT_EQ(writes[2].data, Bytes{1});
  EXPECT_EQ(writes[3].data, (Bytes{0xE1, 0x19})) << "sync, one-step, both qualification pairs, alarm bit kept";
  EXPECT_EQ(d.transfer.Trans_count, 2);

  EXPECT_EQ(d.qual.Sync_En.load(), 1);
  EXPECT_EQ(d.Command_Out.Ntp_Date.str(), "Dec 4 2026 20:41:03");
  EXPECT_EQ(d.Command_Out.Offset_Text.str(), "100");
  EXPECT_EQ(d.Stat_Out_ptp.Resp_Sec[0], 3U) << "this second's counts";
  EXPECT_EQ(tmp.gpio_value(71), "1") << "the indicator looked at second 59 of this second's local time";
  EXPECT_TRUE(tmp.exists("/ramcache/solvane/ntp_data.txt"));

  const auto words = decode_dac_words(dac.take());
  ASSERT_TRUE(words);
  EXPECT_EQ(*words, (std::vector<std::uint32_t>{0x408000, dac_load_word(32761)}));
  EXPECT_EQ(tmp.read(kDacVoltageFile), "32761\n");
  EXPECT_EQ(tmp.read("/ramcache/solvane/ptp_data_2026~12~04_20-41"), "[new Date(\"12/04/2026 20:41:00\"), 100],\n");
}

// The second is taken once, before the packet counters are read: a second
// that turns over while they are read (here during the PTP request count)
// is still counted, shown, indicated and graphed as the one the pulse began
// in, by both readers alike.
TEST_F(SecondTest, OneLocalTimeServesTheWholeSecond) {
  registers.pipes_in_process = false;
  for (const char* reg : {"37", "35", "46", "44"}) {
    runner.answer(std::string("./spiWrite -m 0 -l 4 -d 2 ") + reg + " 0 0",
                  std::string("\n Write: \n02 ") + reg + " 00 00 \n Read: \n00 00 03 00 \n");
  }
  runner.delay("./spiWrite -m 0 -l 4 -d 2 35 0 0", std::chrono::milliseconds(600), clock);
  clock.set(2026, 12, 4, 20, 41, 59);
  clock.advance(std::chrono::milliseconds(500));
  d.qual.sync_count = 59;  // this second qualifies

  per_second_sequence(d, insight);

  EXPECT_EQ(d.Stat_Out_ptp.Resp_Sec[59], 3U);
  EXPECT_EQ(d.Stat_Out_ntp.Resp_Sec[59], 3U) << "the NTP reader files the same second";
  EXPECT_EQ(d.Stat_Out_ntp.Resp_Sec[0], 0U);
  EXPECT_EQ(d.Stat_Out_ntp.Resp_Min[20 * 60 + 42], 0U) << "no minute closed by a second not handled";
  EXPECT_EQ(tmp.read("/ramcache/solvane/ptp_data_2026~12~04_20-41"), "[new Date(\"12/04/2026 20:41:59\"), 100],\n");
  EXPECT_FALSE(tmp.exists("/ramcache/solvane/ptp_data_2026~12~04_20-42"));
}

// The status files cannot be written (their folder is missing), yet the
// filter follows the offsets: its jitter, not a stale one, decides the
// qualification bits.
TEST_F(SecondTest, JitterFollowsTheOffsetsWhenTheStatusFilesCannotBeWritten) {
  clock.set(2026, 12, 4, 20, 41, 0);
  std::filesystem::remove_all(tmp.path("/ramcache/solvane"));
  d.qual.sync_count = 59;  // this second qualifies
  d.settings.ALARM_CTRL_ENABLED = 1;
  d.settings.PTP_MAX_JITTER = 5000;

  testing::internal::CaptureStderr();
  per_second_sequence(d, insight);
  testing::internal::GetCapturedStderr();

  EXPECT_FALSE(tmp.exists("/ramcache/solvane/ntp_data.txt"));
  EXPECT_EQ(d.qual.Sync_En.load(), 1);
  // One step from rest with a 100 ns offset: mean 5, jitter 9.
  EXPECT_EQ(d.filter.mean, 5);
  EXPECT_EQ(d.filter.Jitter, 9);
  const auto writes = fpga.writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().address, 1);
  EXPECT_EQ(writes.back().data[0] & (CTRL_QUAL_A | CTRL_SYNC), CTRL_QUAL_A | CTRL_SYNC)
      << "qualified by the jitter of this second";
}

TEST_F(SecondTest, UnqualifiedSecondLeavesTheDacAlone) {
  d.settings.ALARM_CTRL_ENABLED = 1;
  tmp.write(kDacVoltageFile, "30000\n");
  LineRecorder dac(tmp, {96, 106, 118});

  per_second_sequence(d, insight);

  EXPECT_EQ(d.qual.Sync_En.load(), 0);
  EXPECT_TRUE(dac.take().empty());
  EXPECT_EQ(tmp.read(kDacVoltageFile), "30000\n");
  const auto writes = fpga.writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().address, 1);
  EXPECT_EQ(writes.back().data, (Bytes{0x00, 0x01})) << "only the alarm bit, as read, stays";
}

TEST_F(SecondTest, PtpSlaveAsksThePtpDaemon) {
  const std::string ptpstat = tmp.path("/usr/bin/ptpstat") + " -s";
  runner.answer(ptpstat, "slave");
  d.fpga.ptpSlaveMode = 1;
  per_second_sequence(d, insight);
  EXPECT_EQ(runner.count(ptpstat), 1);
  EXPECT_EQ(runner.count("ntpq -c clockvar"), 0);
  EXPECT_EQ(d.qual.sync_count, 1);
}

// Programs that hang are killed at the runner's deadline and read as empty
// output; the second then goes on by the daemon's own rules for missing
// output: no time load, the time code not valid, so qualification drops and
// the control word says so. Each kill gives one log line naming the program.
TEST_F(SecondTest, HungToolsCostTheirDeadlineAndDropQualification) {
  d.qual.Sync_En = 1;
  d.Command_Out.Ntp_Stamp.set("e7b5c4a0.00000000");  // the second before
  log_command_timeouts(d);
  runner.hang("ntptime", clock);
  runner.hang("ntpq -c clockvar", clock);

  per_second_sequence(d, insight);

  EXPECT_EQ(clock.slept(), 2 * kCommandDeadline) << "one ntptime and one ntpq, each to its deadline";
  EXPECT_EQ(d.qual.Sync_En.load(), 0);
  EXPECT_EQ(register_accesses(),
            (std::vector<std::pair<bool, int>>{
                {false, 37}, {false, 35}, {false, 46}, {false, 44}, {false, 39}, {false, 25}, {false, 1}, {true, 1}}))
      << "no time load";
  ASSERT_FALSE(fpga.writes().empty());
  EXPECT_EQ(fpga.writes().back().data[0] & CTRL_SYNC, 0);
  EXPECT_EQ(tmp.read("/ramcache/solvane/errorlog.log"),
            "04.03.2026 09:05:03 Program ntptime did not end in time and was killed\n"
            "04.03.2026 09:05:06 Program ntpq did not end in time and was killed\n");
}

// The PPS thread's queries keep a short deadline: whichever of them hangs,
// the second ends within 5 s with its control word written. A hung
// time-code query drops the qualification there; a hung time query leaves
// it to the time code, which still answers.
TEST_F(SecondTest, AHungQueryEndsTheSecondWithinFiveSeconds) {
  struct Case {
    const char* hung;
    int sync_bit;
  };
  for (const Case& c : {Case{"ntptime", CTRL_SYNC}, Case{"ntpq -c clockvar", 0}}) {
    SCOPED_TRACE(c.hung);
    d.qual.Sync_En = 1;
    runner.hang(c.hung, clock);
    const auto writes_before = fpga.writes().size();
    const auto slept_before = clock.slept();

    per_second_sequence(d, insight);

    runner.unhang(c.hung);
    EXPECT_LT(clock.slept() - slept_before, std::chrono::seconds(5));
    const auto writes = fpga.writes();
    ASSERT_GT(writes.size(), writes_before);
    EXPECT_EQ(writes.back().address, 1);
    EXPECT_EQ(writes.back().data[0] & CTRL_SYNC, c.sync_bit);
  }
}

constexpr const char* kPpsValue = "/sys/class/gpio/gpio19/value";

// The line stays open across the polls: the board's in-place writes reach it.
TEST_F(SecondTest, OneSequencePerPulse) {
  auto sequences = [&] { return runner.count("ntpq -c clockvar"); };
  const auto line = d.os.open_line(kPpsValue);
  tmp.set_gpio(19, 1);
  gpio19_irq_handler(d, insight, *line);
  EXPECT_EQ(sequences(), 1) << "the latch starts armed";
  for (int i = 0; i < 5; ++i) gpio19_irq_handler(d, insight, *line);
  EXPECT_EQ(sequences(), 1) << "a line that stays high";
  tmp.set_gpio(19, 0);
  gpio19_irq_handler(d, insight, *line);
  EXPECT_EQ(d.pps.first_f, 1);
  tmp.set_gpio(19, 1);
  gpio19_irq_handler(d, insight, *line);
  EXPECT_EQ(sequences(), 2);
}

TEST_F(SecondTest, MissingPpsLineRunsNothing) {
  std::filesystem::remove_all(tmp.path("/sys/class/gpio/gpio19"));
  const auto line = d.os.open_line(kPpsValue);
  for (int i = 0; i < 3; ++i) gpio19_irq_handler(d, insight, *line);
  EXPECT_TRUE(runner.pipe_lines().empty());
  EXPECT_TRUE(fpga.accesses().empty());
  EXPECT_EQ(d.pps.first_f, 1);
}

TEST_F(SecondTest, ThreadStartsUpAndHandlesPulsesUntilStopped) {
  tmp.write(kDacVoltageFile, "31000\n");
  d.start_order.dac_lines_ready = true;  // the monitor has started
  d.start_order.leap_queried = true;
  tmp.set_gpio(19, 1);  // already high when the thread starts
  clock.set_real_pause(std::chrono::microseconds(200));
  // The daemon's working directory, where the settings leave options_control.
  const std::filesystem::path previous_dir = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path("/usr/bin/Solvane"));

  std::thread pps([this] { ThreadSrvINT(d, insight); });
  auto control_written = [&] {
    const std::vector<int> written = fpga.written_addresses();
    return std::count(written.begin(), written.end(), 1);
  };
  const bool first = wait_until([&] { return control_written() >= 1; }, std::chrono::seconds(20));
  // The next pulse, once the thread has polled the line low at least once.
  bool second = false;
  if (first) {
    tmp.set_gpio(19, 0);
    const auto slept = clock.slept();
    wait_until([&] { return clock.slept() > slept + std::chrono::milliseconds(2); }, std::chrono::seconds(20));
    tmp.set_gpio(19, 1);
    second = wait_until([&] { return control_written() >= 2; }, std::chrono::seconds(20));
  }
  d.stop_requested = true;
  pps.join();
  std::filesystem::current_path(previous_dir);

  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(tmp.read("/sys/class/gpio/gpio19/edge").substr(0, 6), "rising");
  EXPECT_EQ(d.Command_Out.Event_Time.str(), "Dec 4 2026 20:41:03");
  EXPECT_EQ(d.discipline.DAC_VOLTAGE, 31000);
  EXPECT_EQ(runner.count(tmp.path("/usr/bin/riruva") + " ptp"), 1) << "settings read at start";
  EXPECT_EQ(tmp.read("/usr/bin/Solvane/options_control"), "\tALARM_CTRL_ENABLED: 0\n");
  const std::vector<int> written = fpga.written_addresses();
  ASSERT_GE(written.size(), 4U);
  EXPECT_EQ(std::vector<int>(written.begin(), written.begin() + 4), (std::vector<int>{10, 3, 11, 1}));
}

// The lines of the appliance's opener, with the level each read gave kept
// for the test thread.
class ObservedLines final : public LineOpener {
 public:
  explicit ObservedLines(SysfsProbe probe) : opener_(probe) {}

  std::unique_ptr<LineInput> open(const std::string& value_path, Clock& clock) override {
    return std::make_unique<Observed>(opener_.open(value_path, clock), last_level);
  }

  std::atomic<int> last_level{-1};

 private:
  class Observed final : public LineInput {
   public:
    Observed(std::unique_ptr<LineInput> line, std::atomic<int>& last) : line_(std::move(line)), last_(last) {}
    std::optional<int> read() override {
      const std::optional<int> level = line_->read();
      last_ = level.value_or(-1);
      return level;
    }
    void wait(std::chrono::microseconds poll_interval) override { line_->wait(poll_interval); }

   private:
    std::unique_ptr<LineInput> line_;
    std::atomic<int>& last_;
  };

  SysfsLineOpener opener_;
};

// Line 19 replaced whole: a temporary file renamed over the value file.
void write_by_rename(TempRoot& tmp, int level) {
  const std::string value = tmp.path(kPpsValue);
  std::ofstream(value + ".new") << level << '\n';
  std::filesystem::rename(value + ".new", value);
}

void write_in_place(TempRoot& tmp, int level) { tmp.set_gpio(19, level); }

bool pretend_sysfs(int /*fd*/) { return true; }

struct BoardHabit {
  const char* name;
  void (*write)(TempRoot&, int level);
  SysfsProbe probe;
  bool edge_settable;
  bool clock_while_low;  // the line must be read by the clock while low
};

void PrintTo(const BoardHabit& habit, std::ostream* out) { *out << habit.name; }

class LineHabitTest : public SecondTest, public ::testing::WithParamInterface<BoardHabit> {};

// Every pulse is handled whichever way the board writes line 19, and a sysfs
// line whose edge cannot be set is read by the clock while it is low.
TEST_P(LineHabitTest, EveryPulseIsHandled) {
  const BoardHabit& habit = GetParam();
  ObservedLines lines(habit.probe);
  clock_lines.instead = &lines;
  if (!habit.edge_settable) {
    // A folder where the edge file should be: setting the edge fails.
    const std::string edge = tmp.path("/sys/class/gpio/gpio19/edge");
    std::filesystem::remove(edge);
    std::filesystem::create_directory(edge);
  }
  tmp.write(kDacVoltageFile, "31000\n");
  d.start_order.dac_lines_ready = true;
  d.start_order.leap_queried = true;
  clock.set_real_pause(std::chrono::microseconds(200));
  const std::filesystem::path previous_dir = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path("/usr/bin/Solvane"));

  std::thread pps([this] { ThreadSrvINT(d, insight); });
  auto control_written = [&] {
    const std::vector<int> written = fpga.written_addresses();
    return static_cast<int>(std::count(written.begin(), written.end(), 1));
  };
  constexpr int kPulses = 3;
  int handled = 0;
  bool polled_low_by_clock = true;
  for (int pulse = 1; pulse <= kPulses; ++pulse) {
    habit.write(tmp, 1);
    if (!wait_until([&] { return control_written() >= pulse; }, std::chrono::seconds(20))) break;
    handled = pulse;
    habit.write(tmp, 0);
    if (!wait_until([&] { return lines.last_level.load() == 0; }, std::chrono::seconds(20))) break;
    if (habit.clock_while_low) {
      const auto slept = clock.slept();
      polled_low_by_clock = polled_low_by_clock &&
                            wait_until([&] { return clock.slept() >= slept + std::chrono::milliseconds(5); },
                                       std::chrono::seconds(20));
    }
  }
  d.stop_requested = true;
  pps.join();
  std::filesystem::current_path(previous_dir);

  EXPECT_EQ(handled, kPulses);
  EXPECT_TRUE(polled_low_by_clock);
}

INSTANTIATE_TEST_SUITE_P(
    Habits, LineHabitTest,
    ::testing::Values(BoardHabit{"InPlace", write_in_place, is_on_sysfs, true, false},
                      BoardHabit{"ByRename", write_by_rename, is_on_sysfs, true, false},
                      BoardHabit{"ByRenameEdgeUnset", write_by_rename, is_on_sysfs, false, false},
                      BoardHabit{"SysfsEdgeUnset", write_in_place, pretend_sysfs, false, true}),
    [](const ::testing::TestParamInfo<BoardHabit>& row) { return std::string(row.param.name); });

// At its start the PPS thread waits for two steps of the monitor: the set-up
// of the DAC lines before its first DAC load, the first leap-second query
// before its first time load. A wait ends when the monitor raises its flag
// (here a stand-in thread, one virtual second after the start), and at the
// latest after its bound; only the DAC wait logs that.
struct StartWaitCase {
  const char* description;
  std::atomic<bool> StartOrder::*flag;
  void (*wait)(Daemon&);
  bool monitor_raises;
  std::chrono::milliseconds bound;
  std::string log;
};

TEST_F(TimingTest, StartWaitsForTheMonitorBounded) {
  const std::string past_bound = "04.03.2026 09:05:05 DAC lines not set up after 5 s; loading the DAC\n";
  const StartWaitCase cases[] = {
      {"DAC lines set up", &StartOrder::dac_lines_ready, wait_for_dac_lines, true, kStartWaitBound, ""},
      {"DAC lines never set up", &StartOrder::dac_lines_ready, wait_for_dac_lines, false, kStartWaitBound,
       past_bound},
      {"leap second asked", &StartOrder::leap_queried, wait_for_first_leap_query, true, leap_query_wait_bound(), ""},
      {"leap second never asked", &StartOrder::leap_queried, wait_for_first_leap_query, false,
       leap_query_wait_bound(), ""},
  };
  clock.set_real_pause(std::chrono::microseconds(50));
  for (const StartWaitCase& c : cases) {
    SCOPED_TRACE(c.description);
    clock.set(2026, 3, 4, 9, 5, 0);
    tmp.write("/ramcache/solvane/errorlog.log", "");
    std::atomic<bool>& flag = d.start_order.*c.flag;
    flag = false;
    const auto before = clock.slept();
    std::thread monitor([&] {
      if (!c.monitor_raises) return;
      wait_until([&] { return clock.slept() >= before + std::chrono::seconds(1); }, std::chrono::seconds(20));
      flag = true;
    });
    c.wait(d);
    monitor.join();
    const auto waited = clock.slept() - before;
    if (c.monitor_raises) {
      EXPECT_GE(waited, std::chrono::seconds(1));
      EXPECT_LT(waited, c.bound);
    } else {
      EXPECT_EQ(waited, c.bound);
    }
    EXPECT_EQ(tmp.read("/ramcache/solvane/errorlog.log"), c.log);
  }
}

}  // namespace
}  // namespace solvane
