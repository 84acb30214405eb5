#include "timing/discipline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "line_recorder.h"
#include "timing_fixture.h"

namespace solvane {
namespace {

class DisciplineTest : public TimingTest {
 protected:
  DisciplineTest() { tmp.write("/ramcache/solvane/.keep", ""); }

  // Takes the fake clock's time as the handled second's local time, as the
  // statistics readers do at the start of a second.
  void start_second() { d.pps.timeinfo = clock.local_now(); }

  std::string graph(const char* minute) const { return tmp.read(std::string("/ramcache/solvane/ptp_data_") + minute); }
};

TEST_F(DisciplineTest, OneDacWordIsSeventyFourLineWritesInOrder) {
  LineRecorder lines(tmp, {96, 106, 118});
  SPIWriteInt(d, kDacSetup, kDacSetupValue);

  const std::vector<LineWrite> writes = lines.take();
  EXPECT_EQ(writes.size(), 74U);
  const auto words = decode_dac_words(writes);
  ASSERT_TRUE(words);
  EXPECT_EQ(*words, std::vector<std::uint32_t>{0x408000});
}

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

TEST_F(DisciplineTest, StepFiltersSteersAndLimits) {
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

    Calculate_offset(d);

    EXPECT_EQ(d.discipline.Sync_Offset, c.sync_offset);
    EXPECT_EQ(d.discipline.Summ, c.summ);
    EXPECT_EQ(d.discipline.Summ_prev, c.summ);
    EXPECT_EQ(d.discipline.Intg, c.new_intg);
    EXPECT_EQ(d.discipline.Save_Sync, c.save_sync);
    EXPECT_EQ(d.discipline.DAC_VOLTAGE, c.dac_voltage) << "the base value never moves";
    EXPECT_EQ(tmp.read(kDacVoltageFile), std::to_string(c.save_sync) + "\n");
    const auto words = decode_dac_words(lines.take());
    ASSERT_TRUE(words);
    EXPECT_EQ(*words, std::vector<std::uint32_t>{dac_load_word(c.save_sync)});
  }
}

TEST_F(DisciplineTest, GraphLinePerSecondInThatMinutesFile) {
  clock.set(2026, 3, 4, 9, 5, 59);
  start_second();
  d.Command_Out.Offset_Text.set("50000");
  Calculate_offset(d);

  clock.advance_seconds(1);
  start_second();
  d.Command_Out.Offset_Text.set("-7");
  Calculate_offset(d);

  EXPECT_EQ(graph("2026~03~04_09-05"), "[new Date(\"03/04/2026 09:05:59\"), 10000],\n");
  EXPECT_EQ(graph("2026~03~04_09-06"), "[new Date(\"03/04/2026 09:06:00\"), -7],\n");
}

TEST_F(DisciplineTest, GraphLinesAppendWithinAMinute) {
  clock.set(2026, 12, 31, 23, 59, 10);
  for (const char* offset : {"1", "2"}) {
    start_second();
    d.Command_Out.Offset_Text.set(offset);
    Calculate_offset(d);
    clock.advance_seconds(1);
  }
  EXPECT_EQ(graph("2026~12~31_23-59"),
            "[new Date(\"12/31/2026 23:59:10\"), 1],\n[new Date(\"12/31/2026 23:59:11\"), 2],\n");
}

TEST_F(DisciplineTest, MissingRamDiskSkipsTheGraphButStillSteers) {
  std::filesystem::remove_all(tmp.path("/ramcache/solvane"));
  start_second();
  d.Command_Out.Offset_Text.set("100");
  Calculate_offset(d);
  EXPECT_EQ(d.discipline.Save_Sync, 32761);
  EXPECT_EQ(tmp.read(kDacVoltageFile), "32761\n");
}

struct DefaultsCase {
  const char* description;
  const char* file;  // nullptr: no DAC file
  bool ptp_slave;
  std::int32_t dac_voltage;
};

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
    std::filesystem::remove(tmp.path(kDacVoltageFile));
    if (c.file != nullptr) tmp.write(kDacVoltageFile, c.file);
    d.discipline.DAC_VOLTAGE = 32768;
    d.fpga.ptpSlaveMode = c.ptp_slave ? 1 : 0;
    LineRecorder lines(tmp, {96, 106, 118});

    DAC_DEFAULTS(d);

    EXPECT_EQ(d.discipline.DAC_VOLTAGE, c.dac_voltage);
    const auto words = decode_dac_words(lines.take());
    ASSERT_TRUE(words);
    EXPECT_EQ(*words, (std::vector<std::uint32_t>{0x408000, dac_load_word(c.dac_voltage)}));
  }
}

TEST_F(DisciplineTest, OutOfRangeDacFileIsReportedOnce) {
  tmp.write(kDacVoltageFile, "70000\n");
  ::testing::internal::CaptureStderr();
  DAC_DEFAULTS(d);
  const std::string messages = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("70000"), std::string::npos) << messages;
  EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
}

}  // namespace
}  // namespace solvane
