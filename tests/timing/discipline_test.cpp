#include "timing/discipline.h"
#include "timing/fixed_law.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/settings.h"
#include "line_recorder.h"
#include "platform/line_output.h"
#include "timing/discipline_law.h"
#include "timing_fixture.h"

namespace solvane {
namespace {

// A figure the chosen law reports now, or none.
std::optional<double> figure(const Daemon& d, std::string_view key) {
  // Returns nullopt when the law reports nothing, as the fixed law does. Otherwise law_figure
  // picks the value named by key using the chosen row of the law table.
  const std::optional<std::vector<double>> values = d.discipline.law->report();
  if (!values) return std::nullopt;
  return law_figure(d.discipline.law_row, *values, key);
}

class DisciplineTest : public TimingTest {
 protected:
  // Writing a file creates the ram disk directory, so graph files can be written.
  // MissingRamDiskSkipsTheGraphButStillSteers removes it again.
  DisciplineTest() { tmp.write("/ramcache/solvane/.keep", ""); }

  // Takes the fake clock's time as the handled second, as the per-second
  // sequence does at its start.
  void start_second() { second = take_handled_second(clock); }

  // The minute argument names the file, in the form "2026~03~04_09-05" for the minute 09:05 of
  // that date.
  std::string graph(const char* minute) const { return tmp.read(std::string("/ramcache/solvane/ptp_data_") + minute); }

  // Filled by start_second and read by each Calculate_offset call.
  HandledSecond second;
};

TEST_F(DisciplineTest, OneDacWordIsSeventyFourLineWritesInOrder) {
  LineRecorder lines(tmp, {96, 106, 118});
  SPIWriteInt(d.os, kDacSetup, kDacSetupValue);

  const std::vector<LineWrite> writes = lines.take();
  // A single 24-bit word costs 74 line writes in all. DAC_DEFAULTS and the holds send the same
  // 0x408000 word first.
  EXPECT_EQ(writes.size(), 74U);
  const auto words = decode_dac_words(writes);
  ASSERT_TRUE(words);
  EXPECT_EQ(*words, std::vector<std::uint32_t>{0x408000});
}

// Keeps every set of an output line, in order, and writes no file.
class KeptLineOutputs final : public LineOutputs {
 public:
  // Records the line and level and returns 0 without touching any file, so the test sees only the
  // platform path.
  int set(const std::string& value_path, int level) override {
    sets.emplace_back(value_path, level);
    return 0;
  }
  int put(const std::string&, const char*) override { return 0; }
  std::vector<std::pair<std::string, int>> sets;
};

TEST_F(DisciplineTest, ADacWordGoesThroughThePlatformsOutputLines) {
  LineRecorder files(tmp, {96, 106, 118});
  KeptLineOutputs kept;
  // The platform's outputs are swapped for the recorder, so SPIWriteInt must go through them
  // rather than writing value files.
  platform.outputs = &kept;
  SPIWriteInt(d.os, kDacLoad, 0x1234);

  EXPECT_TRUE(files.take().empty()) << "a value file was written beside the platform's output lines";
  std::vector<LineWrite> writes;
  for (const auto& [path, level] : kept.sets) {
    const int line = path == tmp.path("/sys/class/gpio/gpio96/value")    ? 96
                     : path == tmp.path("/sys/class/gpio/gpio106/value") ? 106
                     : path == tmp.path("/sys/class/gpio/gpio118/value") ? 118
                                                                          : -1;
    // Any path other than the three lines' value files fails the test and prints the path.
    ASSERT_NE(line, -1) << path;
    // The level is stored as the character '0' or '1', which is the form decode_dac_words reads
    // from recorded file writes.
    writes.push_back({line, static_cast<char>('0' + level)});
  }
  const auto words = decode_dac_words(writes);
  ASSERT_TRUE(words);
  EXPECT_EQ(*words, std::vector<std::uint32_t>{0x312340});
}

// Each case holds the law's inputs before one second and its expected state after it. Summ_prev
// must end equal to summ, and DAC_VOLTAGE is the base the result is taken from.
struct StepCase {
  const char* description;
  const char* offset_text;
  std::int32_t dac_voltage;
  std::int32_t summ_prev;
  std::int32_t intg;
  std::int32_t sync_offset;  // expected
  std::int32_t summ;
  std::int32_t new_intg;
  std::int32_t save_sync;
};

// A hold at a word leaves the fixed law nothing of the phase it was taking
// out: with the receiver on time it steers on from that word, for any base.
TEST(FixedLawHold, TheLawGoesOnFromTheWordItHolds) {
  for (const std::int32_t base : {32768, 30000, 36000}) {
    for (const std::int32_t word : {32700, 32768, 31000, 34500}) {
      Discipline law;
      law.DAC_VOLTAGE = base;
      // Summ and Summ_prev are both set, so the hold has to clear the pull-in from each of them.
      law.Summ = law.Summ_prev = 150;  // in the middle of a pull-in
      law.Intg = -4000;
      fixed_law_hold(law, word);
      EXPECT_EQ(law.Save_Sync, word);
      // A tolerance of one allows for integer rounding in the step. With an offset of 0, any
      // leftover Summ or Intg would pull the result away from the held word.
      EXPECT_NEAR(fixed_law_step(law, 0), word, 1) << base << " " << word;
    }
  }
}

TEST_F(DisciplineTest, StepFiltersSteersAndLimits) {
  // Worked rows: an offset of 100 from rest gives Summ 10 and 32768 - 7 = 32761. With 10 already
  // in the history the same offset gives Summ 19, Intg 29 and 32755. An offset of 50000 is limited
  // to 10000 before filtering. Text that is not a number counts as 0.
  const StepCase cases[] = {
      {"100 ns from rest", "100", 32768, 0, 0, 100, 10, 10, 32761},
      {"-25 ns truncates toward zero", "-25", 32768, 0, 0, -25, -2, -2, 32769},
      {"second step keeps the history", "100", 32768, 10, 10, 100, 19, 29, 32755},
      {"offset above the limit", "50000", 32768, 0, 0, 10000, 1000, 1000, 32147},
      {"offset below the limit", "-50000", 32768, 0, 0, -10000, -1000, -1000, 33389},
      {"result above the DAC range", "0", 70000, 0, 0, 0, 0, 0, 65535},
      {"result below the DAC range", "100", 0, 0, 0, 100, 10, 10, 0},
      {"offset text that is no number", "abc", 32768, 0, 0, 0, 0, 0, 32768},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.description);
    LineRecorder lines(tmp, {96, 106, 118});
    d.Command_Out.Offset_Text.set(c.offset_text);
    d.discipline.DAC_VOLTAGE = c.dac_voltage;
    d.discipline.Summ_prev = c.summ_prev;
    d.discipline.Intg = c.intg;
    start_second();

    Calculate_offset(d, second);

    EXPECT_EQ(d.discipline.Sync_Offset, c.sync_offset);
    EXPECT_EQ(d.discipline.Summ, c.summ);
    EXPECT_EQ(d.discipline.Summ_prev, c.summ);
    EXPECT_EQ(d.discipline.Intg, c.new_intg);
    EXPECT_EQ(d.discipline.Save_Sync, c.save_sync);
    // Only Save_Sync carries the steered value. The base stays put, so a later hold or restart has
    // a fixed reference.
    EXPECT_EQ(d.discipline.DAC_VOLTAGE, c.dac_voltage) << "the base value never moves";
    // The DAC file gets the new value and a newline every second. DAC_DEFAULTS reads this file at
    // start.
    EXPECT_EQ(tmp.read(kDacVoltageFile), std::to_string(c.save_sync) + "\n");
    const auto words = decode_dac_words(lines.take());
    ASSERT_TRUE(words);
    EXPECT_EQ(*words, std::vector<std::uint32_t>{dac_load_word(c.save_sync)});
  }
}

TEST_F(DisciplineTest, GraphLinePerSecondInThatMinutesFile) {
  // 09:05:59 followed by one more second puts the two lines in different minute files. The first
  // line logs the limited 10000, not the 50000 that was read.
  clock.set(2026, 3, 4, 9, 5, 59);
  start_second();
  d.Command_Out.Offset_Text.set("50000");
  Calculate_offset(d, second);

  clock.advance_seconds(1);
  start_second();
  d.Command_Out.Offset_Text.set("-7");
  Calculate_offset(d, second);

  EXPECT_EQ(graph("2026~03~04_09-05"), "[new Date(\"03/04/2026 09:05:59\"), 10000],\n");
  EXPECT_EQ(graph("2026~03~04_09-06"), "[new Date(\"03/04/2026 09:06:00\"), -7],\n");
}

TEST_F(DisciplineTest, GraphLinesAppendWithinAMinute) {
  // The minutes 23:59:10 and 23:59:11 share a file, so the second line is appended rather than
  // replacing the first.
  clock.set(2026, 12, 31, 23, 59, 10);
  for (const char* offset : {"1", "2"}) {
    start_second();
    d.Command_Out.Offset_Text.set(offset);
    Calculate_offset(d, second);
    clock.advance_seconds(1);
  }
  EXPECT_EQ(graph("2026~12~31_23-59"),
            "[new Date(\"12/31/2026 23:59:10\"), 1],\n[new Date(\"12/31/2026 23:59:11\"), 2],\n");
}

TEST_F(DisciplineTest, MissingRamDiskSkipsTheGraphButStillSteers) {
  std::filesystem::remove_all(tmp.path("/ramcache/solvane"));
  start_second();
  d.Command_Out.Offset_Text.set("100");
  Calculate_offset(d, second);
  // Steering and the DAC file do not depend on the graph being written.
  EXPECT_EQ(d.discipline.Save_Sync, 32761);
  EXPECT_EQ(tmp.read(kDacVoltageFile), "32761\n");
}

struct DefaultsCase {
  const char* description;
  const char* file;  // nullptr: no DAC file
  bool ptp_slave;
  std::int32_t dac_voltage;
};

// A saved value is limited to 0..65535, even one too large for any integer type. A PTP slave
// always starts from 32768.
TEST_F(DisciplineTest, DefaultsLoadTheSavedValue) {
  const DefaultsCase cases[] = {
      {"saved value", "30000\n", false, 30000},
      {"no file", nullptr, false, 32768},
      {"no number", "garbage\n", false, 32768},
      {"PTP slave ignores the file", "30000\n", true, 32768},
      {"above the DAC range", "70000\n", false, 65535},
      {"far above the DAC range", "99999999999999999999\n", false, 65535},
      {"below the DAC range", "-5\n", false, 0},
  };
  for (const DefaultsCase& c : cases) {
    SCOPED_TRACE(c.description);
    // Removes the file left by the previous case, so the "no file" case really has none.
    std::filesystem::remove(tmp.path(kDacVoltageFile));
    if (c.file != nullptr) tmp.write(kDacVoltageFile, c.file);
    // Resets the value each case, so a case expecting 32768 cannot pass on a value left behind.
    d.discipline.DAC_VOLTAGE = 32768;
    d.fpga.ptpSlaveMode = c.ptp_slave ? 1 : 0;
    LineRecorder lines(tmp, {96, 106, 118});

    DAC_DEFAULTS(d);

    EXPECT_EQ(d.discipline.DAC_VOLTAGE, c.dac_voltage);
    const auto words = decode_dac_words(lines.take());
    ASSERT_TRUE(words);
    // The setup word is sent before the load word.
    EXPECT_EQ(*words, (std::vector<std::uint32_t>{0x408000, dac_load_word(c.dac_voltage)}));
  }
}

TEST_F(DisciplineTest, OutOfRangeDacFileIsReportedOnce) {
  tmp.write(kDacVoltageFile, "70000\n");
  ::testing::internal::CaptureStderr();
  DAC_DEFAULTS(d);
  const std::string messages = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("70000"), std::string::npos) << messages;
  // Only one line is written to stderr, and it names the rejected value.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
}

// The law chosen at start steers the qualified seconds; the DAC words, the
// DAC file and the graph line are the same for both.
struct ChosenLawCase {
  const char* description;
  const char* law;  // the word of "[DISCIPLINE]"
  // For the fixed law, 29993 is the 100-ns-from-rest result of StepFiltersSteersAndLimits, 7 steps
  // below the base. The adaptive law stays on 30000.
  std::int32_t dac;  // after one second at 100 ns from a saved 30000
};

TEST_F(DisciplineTest, ChosenLawSteersAndPublishes) {
  const ChosenLawCase cases[] = {
      {"fixed: the proportional and integral terms at once", "fixed", 29993},
      {"adaptive: the first sample only starts its filter", "adaptive", 30000},
  };
  for (const ChosenLawCase& c : cases) {
    SCOPED_TRACE(c.description);
    // A fresh daemon is used for each case, so one law's state never reaches the next case.
    Daemon daemon(platform, registers);
    daemon.discipline.DAC_VOLTAGE = 30000;
    daemon.settings.DISCIPLINE = c.law;
    start_second();
    start_discipline_law(daemon);
    LineRecorder lines(tmp, {96, 106, 118});
    daemon.Command_Out.Offset_Text.set("100");

    Calculate_offset(daemon, second);

    EXPECT_EQ(daemon.discipline.Save_Sync, c.dac);
    EXPECT_EQ(tmp.read(kDacVoltageFile), std::to_string(c.dac) + "\n");
    const auto words = decode_dac_words(lines.take());
    ASSERT_TRUE(words);
    EXPECT_EQ(*words, std::vector<std::uint32_t>{dac_load_word(c.dac)});
    EXPECT_STREQ(daemon.discipline.law_row->name, c.law);
    const bool adaptive = std::string_view(c.law) == "adaptive";
    EXPECT_EQ(daemon.discipline.law->report().has_value(), adaptive);
    if (adaptive) {
      // Before any DAC change, the sensitivity is the 1e-10 prior and the frequency estimate is
      // the saved value.
      EXPECT_DOUBLE_EQ(figure(daemon, "sensitivity_per_step").value_or(0.0), 1e-10)
          << "the prior, before any DAC change";
      EXPECT_DOUBLE_EQ(figure(daemon, "frequency_dac").value_or(0.0), 30000.0);
      EXPECT_GT(figure(daemon, "time_constant_s").value_or(0.0), 0.0);
    }
  }
}

struct BootLawCase {
  const char* description;
  const char* boot_cfg;
  const char* law;  // the row of the law table chosen
};

// From boot.cfg's word to the law that steers: any letter case, and the
// fixed law for any word the table does not name.
TEST_F(DisciplineTest, BootConfigurationChoosesTheLaw) {
  const BootLawCase cases[] = {
      {"adaptive", "[ALARMCTRL]\non\n[DISCIPLINE]\nadaptive\n", "adaptive"},
      {"adaptive in capitals, with a comment", "[DISCIPLINE]\n# the law\nADAPTIVE  # tighter\n", "adaptive"},
      {"fixed", "[DISCIPLINE]\nfixed\n", "fixed"},
      {"unknown word", "[DISCIPLINE]\nadaptively\n", "fixed"},
      {"section without a value", "[DISCIPLINE]\n[NMEA]\noff\n", "fixed"},
      {"section missing", "[ALARMCTRL]\non\n", "fixed"},
  };
  for (const BootLawCase& c : cases) {
    SCOPED_TRACE(c.description);
    // get_discipline_law reads the word from the written boot.cfg, and start_discipline_law then
    // picks the table row. The two calls must run in that order.
    tmp.write(cfg_filename, c.boot_cfg);
    d.settings.DISCIPLINE = get_discipline_law(d);
    start_discipline_law(d);
    EXPECT_STREQ(d.discipline.law_row->name, c.law);
  }
}

class HoldTest : public DisciplineTest {
 protected:
  // The chosen law steered for seconds, one second of the fake clock each,
  // an oscillator of 1e-10 per step that is right at DAC 32748.
  void steer(const char* law, int seconds) {
    d.settings.DISCIPLINE = law;
    start_discipline_law(d);
    // The phase starts 100 ns late.
    double phase = 100.0;
    for (int i = 0; i < seconds; ++i) {
      start_second();
      d.Command_Out.Offset_Text.set(std::to_string(std::lround(phase)).c_str());
      Calculate_offset(d, second);
      // Each step above 32748 adds 0.1 ns per second. For example, Save_Sync 32758 advances the
      // phase by 1 ns.
      phase += 0.1 * (d.discipline.Save_Sync - 32748);
      clock.advance_seconds(1);
    }
  }
};

TEST_F(HoldTest, AdaptiveLawHoldsItsFrequencyEstimateOnceUnqualified) {
  steer("adaptive", 20);
  const double estimate = figure(d, "frequency_dac").value_or(0.0);
  const std::int32_t steered = d.discipline.Save_Sync;
  const auto held = static_cast<std::int32_t>(std::lround(estimate));
  // Without this difference, holding could not be told apart from keeping the steered value.
  ASSERT_NE(steered, held) << "the steered value carries a phase correction";
  const std::string graph_before = graph("2026~03~04_09-05");
  LineRecorder lines(tmp, {96, 106, 118});

  hold_oscillator(d);
  hold_oscillator(d);

  const auto words = decode_dac_words(lines.take());
  ASSERT_TRUE(words);
  // A second hold_oscillator call loads nothing more.
  EXPECT_EQ(*words, (std::vector<std::uint32_t>{0x408000, dac_load_word(held)})) << "loaded once";
  EXPECT_EQ(d.discipline.Save_Sync, held);
  EXPECT_EQ(tmp.read(kDacVoltageFile), std::to_string(held) + "\n");
  EXPECT_EQ(graph("2026~03~04_09-05"), graph_before) << "no graph line without a steered second";
}

TEST_F(HoldTest, AdaptiveLawHoldsOncePerMissingPulse) {
  steer("adaptive", 20);
  const std::int32_t steered = d.discipline.Save_Sync;
  const std::time_t last = d.discipline.last_second;
  // steer advances the clock after each second, so the last handled second is one behind the
  // clock.
  ASSERT_EQ(last, clock.now() - 1);
  LineRecorder lines(tmp, {96, 106, 118});

  // At the same clock second as the last pulse, nothing is held.
  hold_without_pulses(d);
  EXPECT_TRUE(lines.take().empty()) << "the next pulse is not late yet";
  clock.advance_seconds(1);
  hold_without_pulses(d);
  // A repeated call within the same second does not hold twice.
  hold_without_pulses(d);
  EXPECT_EQ(d.discipline.last_second, last + 1) << "one hold for the missing second";
  const auto words = decode_dac_words(lines.take());
  ASSERT_TRUE(words);
  EXPECT_NE(d.discipline.Save_Sync, steered);
  EXPECT_EQ(*words, (std::vector<std::uint32_t>{0x408000, dac_load_word(d.discipline.Save_Sync)}));
  clock.advance_seconds(5);
  // After five more seconds, one call still holds just one second, moving last_second by one.
  hold_without_pulses(d);
  EXPECT_EQ(d.discipline.last_second, last + 2);
}

TEST_F(HoldTest, FixedLawLeavesTheDacWhereItWas) {
  steer("fixed", 20);
  const std::int32_t steered = d.discipline.Save_Sync;
  LineRecorder lines(tmp, {96, 106, 118});
  clock.advance_seconds(10);

  hold_oscillator(d);
  hold_without_pulses(d);

  // No line writes at all, and the DAC file keeps the steered value.
  EXPECT_TRUE(lines.take().empty());
  EXPECT_EQ(d.discipline.Save_Sync, steered);
  EXPECT_EQ(tmp.read(kDacVoltageFile), std::to_string(steered) + "\n");
  EXPECT_FALSE(d.discipline.law->report()) << "the fixed law measures nothing";
}

}  // namespace
}  // namespace solvane
