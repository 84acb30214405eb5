// Packet statistics: counts read through the register command's pipe,
// folded into second, minute, hour and day slots and running values.
#include "status/statistics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "board/spi_server.h"
#include "hw/register_command.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/register_board.h"
#include "testing/temp_root.h"

namespace solvane {
namespace {

// Each command line is the one the runner is told to answer, and every test pairs it with the
// register number that register_output prints. The same four lines also give the order in which
// the two readers must run them.
constexpr const char* kPtpResponses = "./spiWrite -m 0 -l 4 -d 2 37 0 0";
constexpr const char* kPtpRequests = "./spiWrite -m 0 -l 4 -d 2 35 0 0";
constexpr const char* kNtpResponses = "./spiWrite -m 0 -l 4 -d 2 46 0 0";
constexpr const char* kNtpRequests = "./spiWrite -m 0 -l 4 -d 2 44 0 0";

// What the register command prints for a read of register reg holding count.
std::string register_output(int reg, unsigned count) {
  // There is room for the fixed text, two hex digits for the register and two for each count byte.
  // Counts up to 0xFFFF fit, with the low byte printed first, so 0x1234 reads back as "34 12".
  char text[80];
  std::snprintf(text, sizeof text, "\n Write: \n02 %02X 00 00 \n Read: \n00 00 %02X %02X \n", reg,
                count & 0xFF, count >> 8);
  return text;
}

// One reader as the per-second sequence runs it: this second taken from the
// clock first.
int read_ptp(Daemon& d) { return Stat_read_ptp(d.commands, d.Stat_Out_ptp, take_handled_second(d.os.clock)); }
// Unlike read_ptp, this reader also takes the qualification state, which the hourly hardware clock
// test shows decides whether the clock is written.
int read_ntp(Daemon& d) { return Stat_read_ntp(d.commands, d.Stat_Out_ntp, d.qual, take_handled_second(d.os.clock)); }

// The parser is fed canned output of the register command through the
// runner; the in-process run is tested below against an FPGA register file.
class StatisticsTest : public ::testing::Test {
 protected:
  // Sends the readers through the runner's pipe instead of the in-process bus, so the parser sees
  // the canned answers below; the in-process tests at the end leave this setting at its default.
  StatisticsTest() { registers.pipes_in_process = false; }

  void answer(const char* line, int reg, unsigned count) {
    // The same canned text answers every later run of that line, so one call covers a whole loop
    // of seconds.
    runner.answer(line, register_output(reg, count));
  }
  // Every register of both readers answers count.
  void answer_all(unsigned count) {
    answer(kPtpResponses, 37, count);
    answer(kPtpRequests, 35, count);
    answer(kNtpResponses, 46, count);
    answer(kNtpRequests, 44, count);
  }

  FakeClock clock;
  RecordingRunner runner;
  Platform os{BoardRoot{}, clock, runner};
  RegisterCommand registers{os.root};
  Daemon d{os, registers};
  // These are references into the daemon's own tables, so tests can seed slots before a read and
  // check them afterwards.
  Stat_Out& ptp = d.Stat_Out_ptp;
  Stat_Out& ntp = d.Stat_Out_ntp;
};

TEST_F(StatisticsTest, ReadersRunTheirRegistersInOrderIntoTheirTables) {
  // Local second 17 selects slot 17 of each per-second table checked below.
  clock.set(2026, 3, 4, 9, 5, 17);
  answer(kPtpResponses, 37, 11);
  answer(kPtpRequests, 35, 22);
  answer(kNtpResponses, 46, 33);
  answer(kNtpRequests, 44, 0x1234);

  const HandledSecond second = take_handled_second(clock);
  EXPECT_EQ(Stat_read_ptp(d.commands, ptp, second), 0);
  EXPECT_EQ(Stat_read_ntp(d.commands, ntp, d.qual, second), 0);

  // The PTP reader reads its two registers before the NTP reader reads its two, and all four go
  // through pipes; no shell command runs at an ordinary second.
  EXPECT_EQ(runner.pipe_lines(),
            (std::vector<std::string>{kPtpResponses, kPtpRequests, kNtpResponses, kNtpRequests}));
  EXPECT_TRUE(runner.shell_lines().empty());
  EXPECT_EQ(ptp.Resp_Sec[17], 11u);
  EXPECT_EQ(ptp.Req_Sec[17], 22u);
  EXPECT_EQ(ntp.Resp_Sec[17], 33u);
  EXPECT_EQ(ntp.Req_Sec[17], 0x1234u);
  EXPECT_EQ(second.local.tm_hour, 9);
  EXPECT_EQ(second.local.tm_min, 5);
  EXPECT_EQ(second.local.tm_sec, 17);
  EXPECT_EQ(second.local.tm_mday, 4);
}

TEST_F(StatisticsTest, ResponsesOfTenEverySecond) {
  clock.set(2026, 3, 4, 9, 5, 1);
  answer_all(10);
  // The running value moves halfway to each reading. From 0 with readings of 10 it becomes
  // (0+10)/2 = 5, then (5+10)/2 = 7.5, then (7.5+10)/2 = 8.75.
  const std::vector<float> averages = {5.0f, 7.5f, 8.75f};
  for (float expected : averages) {
    read_ptp(d);
    clock.advance_seconds(1);
    EXPECT_EQ(ptp.Resp_Avg_Sec, expected);
  }
  // Fifty-seven more reads, at seconds 4 to 60 of the run, make sixty in all, the last at
  // 09:06:00. Every second slot then holds 10, and the closed minute sums to 600.
  for (int second = 3; second < 60; ++second) {
    read_ptp(d);
    clock.advance_seconds(1);
  }
  EXPECT_EQ(ptp.Resp_Avg_Min, 600.0f);
  EXPECT_EQ(ptp.Req_Avg_Min, 600.0f);
  // The 60th second was 09:06:00, which also closed minute 546.
  EXPECT_EQ(ptp.Resp_Min[546], 600u);
}

// The minute slot takes the 60 second slots including this second's; the
// hour window is the 60 minute slots before it. Slots inside the window
// hold 1, all others 1000, so any slot too many or too few shows.
TEST_F(StatisticsTest, MinuteSlotAndHourWindow) {
  struct Case {
    const char* description;
    int hour;
    int minute;
    std::vector<std::pair<int, int>> window;  // inclusive ranges of Req_Min
  };
  // The minute index is hour*60+minute. 14:37 gives 877, with window 817..876; 00:05 gives 5, and
  // its window wraps to 1385..1439 plus 0..4, still sixty slots.
  const std::vector<Case> cases = {
      {"14:37:00", 14, 37, {{817, 876}}},
      {"00:05:00 wraps into the day before", 0, 5, {{1385, 1439}, {0, 4}}},
      {"00:00:00", 0, 0, {{1380, 1439}}},
      {"23:59:00", 23, 59, {{1379, 1438}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    for (auto& slot : ntp.Req_Min) slot = 1000;
    for (const auto& [first, last] : c.window) {
      for (int i = first; i <= last; ++i) ntp.Req_Min[i] = 1;
    }
    // Every second slot holds 2 and this second's reading 7 replaces slot 0, so the minute slot is
    // 59*2 + 7 = 125. The hour figure is the sum of sixty window slots of 1, that is 60.
    for (auto& slot : ntp.Req_Sec) slot = 2;
    answer(kNtpRequests, 44, 7);
    clock.set(2026, 3, 4, c.hour, c.minute, 0);

    read_ntp(d);

    EXPECT_EQ(ntp.Req_Min[c.hour * 60 + c.minute], 59u * 2 + 7);
    EXPECT_EQ(ntp.Req_Avg_Hour, 60.0f);
  }
}

TEST_F(StatisticsTest, HourWindowIsKeptBetweenMinutes) {
  clock.set(2026, 3, 4, 14, 37, 0);
  answer_all(3);
  read_ntp(d);
  const float at_minute = ntp.Req_Avg_Hour;
  // Slot 870 lies inside the 14:37 window (817..876), so a recomputed hour figure would change. It
  // does not change at 14:37:01, because the window is summed only at second 0.
  ntp.Req_Min[870] = 5000;
  clock.set(2026, 3, 4, 14, 37, 1);
  read_ntp(d);
  EXPECT_EQ(ntp.Req_Avg_Hour, at_minute);
  // The minute slot is also written only at second 0: it still holds the single reading 3 from
  // 14:37:00, not 3+3.
  EXPECT_EQ(ntp.Req_Min[877], 3u);
}

TEST_F(StatisticsTest, DayBoundary) {
  for (int day : {1, 31}) {
    SCOPED_TRACE(day);
    for (auto& slot : ptp.Req_Min) slot = 1000;
    // The sixty minutes before midnight hold 1 each, so hour slot 0 is written with 60, replacing
    // the 99999 set below.
    for (int i = 1380; i < 1440; ++i) ptp.Req_Min[i] = 1;
    for (int h = 1; h < 24; ++h) ptp.Req_Hour[h] = 100;
    ptp.Req_Hour[0] = 99999;
    answer_all(0);
    clock.set(2026, 1, day, 0, 0, 0);

    read_ptp(d);

    EXPECT_EQ(ptp.Req_Hour[0], 60u);
    // At midnight, once hour 0 is written, the day slot numbered by the day of the month takes the
    // sum of all 24 hour slots: 60 + 23*100. Slot 0 is never a day and stays 0, for day 1 as for
    // day 31.
    EXPECT_EQ(ptp.Req_Day[day], 60u + 23 * 100);
    EXPECT_EQ(ptp.Req_Day[0], 0u);
  }
}

TEST_F(StatisticsTest, NoDaySlotOutsideMidnight) {
  answer_all(5);
  // One o'clock writes an hour slot but is not midnight, so every day slot stays at the zero of a
  // fresh table.
  clock.set(2026, 1, 1, 1, 0, 0);
  read_ptp(d);
  for (const std::uint64_t slot : ptp.Req_Day) EXPECT_EQ(slot, 0u);
}

// The hourly hardware clock write belongs to the NTP requests pass only:
// after register 44 is read, before the hour slot is written.
TEST_F(StatisticsTest, HourlyHardwareClockWrite) {
  struct Case {
    const char* description;
    int minute;
    int second;
    int sync_en;
    bool ntp_reader;
    bool expect_hwclock;
  };
  const std::vector<Case> cases = {
      {"13:00:00 qualified", 0, 0, 1, true, true},
      {"13:00:00 not qualified", 0, 0, 0, true, false},
      {"the PTP reader never", 0, 0, 1, false, false},
      {"13:00:01", 0, 1, 1, true, false},
      {"13:01:00", 1, 0, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    runner.clear_calls();
    answer_all(4);
    // Both tables get the same minute slots, so whichever reader runs, the 13:00:00 hour slot
    // becomes 60*2 = 120.
    for (int i = 720; i < 780; ++i) ntp.Req_Min[i] = ptp.Req_Min[i] = 2;
    ntp.Req_Hour[13] = ptp.Req_Hour[13] = 4242;
    d.qual.Sync_En = c.sync_en;
    std::optional<std::uint64_t> hour_slot_at_hwclock;
    // The hook runs when the shell line runs and captures the hour slot at that moment. Seeing
    // 4242 there proves the clock write comes before the hour slot is replaced.
    runner.on_shell([&](const std::string&) { hour_slot_at_hwclock = ntp.Req_Hour[13]; });
    clock.set(2026, 3, 4, 13, c.minute, c.second);

    if (c.ntp_reader) {
      read_ntp(d);
    } else {
      read_ptp(d);
    }

    std::vector<RecordingRunner::Call> expected;
    if (c.ntp_reader) {
      expected = {{RecordingRunner::Kind::Pipe, kNtpResponses},
                  {RecordingRunner::Kind::Pipe, kNtpRequests}};
    } else {
      expected = {{RecordingRunner::Kind::Pipe, kPtpResponses},
                  {RecordingRunner::Kind::Pipe, kPtpRequests}};
    }
    if (c.expect_hwclock) expected.push_back({RecordingRunner::Kind::Shell, "hwclock -u -w"});
    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].kind, expected[i].kind) << i;
      EXPECT_EQ(calls[i].line, expected[i].line) << i;
    }
    if (c.expect_hwclock) {
      EXPECT_EQ(hour_slot_at_hwclock, 4242u);
    }
    const Stat_Out& table = c.ntp_reader ? ntp : ptp;
    // Only 13:00:00 writes the hour slot, for either reader and whether or not the second is
    // qualified; at 13:00:01 and 13:01:00 the seeded 4242 stays.
    EXPECT_EQ(table.Req_Hour[13], c.minute == 0 && c.second == 0 ? 120u : 4242u);
  }
}

TEST_F(StatisticsTest, NoCountEverySecondEmptiesTheSlotsAndHalvesTheAverage) {
  // Slots seeded with 9 expose any second slot the run fails to overwrite.
  for (auto& slot : ntp.Resp_Sec) slot = 9;
  ntp.Resp_Avg_Sec = 8.0f;
  answer_all(0xFFFF);
  clock.set(2026, 3, 4, 9, 5, 1);
  // A reading of 0xFFFF stores 0, and the running value moves halfway to 0 each second: 8, 4, 2,
  // 1, 0.5.
  const std::vector<float> averages = {4.0f, 2.0f, 1.0f, 0.5f};
  for (float expected : averages) {
    read_ntp(d);
    clock.advance_seconds(1);
    EXPECT_EQ(ntp.Resp_Avg_Sec, expected);
  }
  // Fifty-six more reads bring the total to sixty, ending at 09:06:00. That closes minute 9*60+6 =
  // 546 with a sum of 0.
  for (int second = 5; second <= 60; ++second) {
    read_ntp(d);
    clock.advance_seconds(1);
  }
  for (const std::uint64_t slot : ntp.Resp_Sec) EXPECT_EQ(slot, 0u);
  EXPECT_EQ(ntp.Resp_Avg_Min, 0.0f);
  EXPECT_EQ(ntp.Resp_Min[9 * 60 + 6], 0u);
}

// What a register read gives for the answers of the register command. A
// reading that cannot be had counts like 0xFFFF: the slot becomes 0 and the
// running value halves.
TEST_F(StatisticsTest, RegisterReadings) {
  struct Case {
    const char* description;
    std::optional<std::string> output;  // none: the pipe cannot be opened
    std::uint64_t slot;
    float average;  // from 8
  };
  // The bytes line is the fifth line of the output, and its third and fourth bytes are the count,
  // low byte first. Each expected average is (8 + slot)/2, so 0x1234 = 4660 gives 2334.
  const std::vector<Case> cases = {
      {"count 0x1234, low byte first", "\n Write: \n02 25 00 00 \n Read: \n00 00 34 12 \n", 0x1234,
       2334.0f},
      {"no line feed after the bytes", "\n Write: \n02 25 00 00 \n Read: \n00 00 0A 00 ", 10, 9.0f},
      {"lower-case digits", "\n Write: \n02 25 00 00 \n Read: \n00 00 0a 01 \n", 266, 137.0f},
      {"0xFFFF", "\n Write: \n02 25 00 00 \n Read: \n00 00 FF FF \n", 0, 4.0f},
      {"pipe refused", std::nullopt, 0, 4.0f},
      {"no output", "", 0, 4.0f},
      {"four lines (transfer error)", "\n Write: \n02 25 00 00 \n Read: \n", 0, 4.0f},
      {"fifth line cut before the fourth byte", "\n Write: \n02 25 00 00 \n Read: \n00 00 0A", 0,
       4.0f},
      {"fifth line cut before the third byte", "\n Write: \n02 25 00 00 \n Read: \n00 00", 0, 4.0f},
      {"no digits", "\n Write: \n02 25 00 00 \n Read: \nzz zz zz zz \n", 0, 4.0f},
      {"a number wider than a byte", "\n Write: \n02 25 00 00 \n Read: \n00 00 1234 00 \n", 0,
       4.0f},
  };
  clock.set(2026, 3, 4, 9, 5, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    if (c.output) {
      runner.answer(kPtpResponses, *c.output);
    } else {
      runner.refuse(kPtpResponses);
    }
    // These are reset before every row, so each row starts from slot 9 and running value 8 rather
    // than from the previous row's figures.
    ptp.Resp_Sec[30] = 9;
    ptp.Resp_Avg_Sec = 8.0f;

    read_ptp(d);

    EXPECT_EQ(ptp.Resp_Sec[30], c.slot);
    EXPECT_EQ(ptp.Resp_Avg_Sec, c.average);
  }
}

// A clock whose local time is a leap second (23:59:60 on the 31st).
class LeapSecondClock final : public Clock {
 public:
  // local_time ignores its argument and always returns the same leap second, so this value never
  // reaches any field.
  std::time_t now() override { return 0; }
  std::tm local_time(std::time_t) override {
    std::tm t{};
    t.tm_year = 2016 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 60;
    return t;
  }
  void sleep_for(std::chrono::microseconds) override {}  // fake clock: no waiting
};

// A leap second counts as second 59; nothing is written past the second
// slots (the next fields in the table would take it).
TEST(StatisticsLeapSecond, CountsAsSecond59) {
  LeapSecondClock clock;
  RecordingRunner runner;
  Platform os{BoardRoot{}, clock, runner};
  RegisterCommand registers{os.root};
  registers.pipes_in_process = false;
  Daemon d{os, registers};
  runner.answer(kPtpResponses, register_output(37, 21));
  runner.answer(kPtpRequests, register_output(35, 22));
  Stat_Out& ptp = d.Stat_Out_ptp;
  // Slot 0 of the second table and of the minute table are seeded, so a leap second that wrapped
  // to slot 0 or closed minute 0 would show.
  ptp.Resp_Sec[0] = 111;
  ptp.Req_Min[0] = 222;

  const HandledSecond second = take_handled_second(clock);
  Stat_read_ptp(d.commands, ptp, second);

  EXPECT_EQ(ptp.Resp_Sec[59], 21u);
  EXPECT_EQ(ptp.Req_Sec[59], 22u);
  EXPECT_EQ(ptp.Resp_Sec[0], 111u);
  EXPECT_EQ(ptp.Req_Min[0], 222u);
  // The handled second keeps the 60; only the slot it is filed under is clamped.
  EXPECT_EQ(second.local.tm_sec, 60);
}

TEST(StatisticsSlot, PreviousSecondAndMinuteSlot) {
  std::tm t{};
  t.tm_sec = 0;
  t.tm_min = 37;
  t.tm_hour = 14;
  t.tm_mday = 9;
  // At second 0 the previous slot wraps to 59, the minute slot is 14*60+37 = 877, and d is the day
  // of the month.
  const StatSlot slot = stat_slot(t);
  EXPECT_EQ(slot.prev(), 59);
  EXPECT_EQ(slot.minute(), 877);
  EXPECT_EQ(slot.d, 9);
}

// In process: the counts come from the registers over the bus, no process.
TEST(StatisticsInProcess, CountersAreReadOverTheBus) {
  TempRoot tmp;
  FakeClock clock;
  RecordingRunner runner;
  Platform os{tmp.root(), clock, runner};
  RegisterCommand registers{os.root};
  Daemon d{os, registers};
  RegisterBoard fpga;
  // Pipes stay in process here, so the register reads go as frames to this server, on a device
  // path under the temporary root.
  SpiServer spi{tmp.path("/dev/spidev1.0"), fpga};
  fpga.set_register(37, 11);
  fpga.set_register(35, 0x1234);
  fpga.set_register(46, 0xFFFF);
  clock.set(2026, 3, 4, 9, 5, 17);

  read_ptp(d);
  read_ntp(d);

  EXPECT_TRUE(runner.calls().empty());
  std::vector<std::pair<int, std::vector<std::uint8_t>>> frames;
  for (const auto& access : fpga.accesses()) {
    EXPECT_FALSE(access.write);
    frames.emplace_back(access.address, access.data);
  }
  // Each access is a read of two zero data bytes, one per register, in the readers' order 37, 35,
  // 46, 44. Register 44 is never set, and its slot comes out 0.
  const std::vector<std::uint8_t> read_two = {0, 0};
  EXPECT_EQ(frames, (std::vector<std::pair<int, std::vector<std::uint8_t>>>{
                        {37, read_two}, {35, read_two}, {46, read_two}, {44, read_two}}));
  EXPECT_EQ(d.Stat_Out_ptp.Resp_Sec[17], 11u);
  EXPECT_EQ(d.Stat_Out_ptp.Req_Sec[17], 0x1234u);
  EXPECT_EQ(d.Stat_Out_ntp.Resp_Sec[17], 0u) << "0xFFFF is no count";
  EXPECT_EQ(d.Stat_Out_ntp.Req_Sec[17], 0u);
}

// Without the bus the output stops after the bytes sent: no count.
TEST(StatisticsInProcess, NoBusIsNoCount) {
  TempRoot tmp;
  FakeClock clock;
  RecordingRunner runner;
  Platform os{tmp.root(), clock, runner};
  RegisterCommand registers{os.root};
  Daemon d{os, registers};
  clock.set(2026, 3, 4, 9, 5, 17);
  // The seeded 9 shows that failed reads still overwrite the slot with 0.
  d.Stat_Out_ptp.Resp_Sec[17] = 9;
  ::testing::internal::CaptureStderr();
  read_ptp(d);
  // Each of the PTP reader's two register reads prints one message.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "spiWrite error: can't open device\nspiWrite error: can't open device\n");
  EXPECT_EQ(d.Stat_Out_ptp.Resp_Sec[17], 0u);
  EXPECT_TRUE(runner.calls().empty());
}

TEST_F(StatisticsTest, ClearZeroesBothTables) {
  ptp.Req_Sec[3] = 1;
  ptp.Resp_Day[31] = 2;
  ntp.Req_Avg_Hour = 3.0f;
  ntp.Resp_Min[1439] = 4;
  // The seeded fields cover the second, day, minute and running values of both tables, including
  // the last day and minute slots.
  clear_statistics(d);
  EXPECT_EQ(ptp.Req_Sec[3], 0u);
  EXPECT_EQ(ptp.Resp_Day[31], 0u);
  EXPECT_EQ(ntp.Req_Avg_Hour, 0.0f);
  EXPECT_EQ(ntp.Resp_Min[1439], 0u);
}

TEST(TextConversion, AsciiToHex) {
  struct Case {
    const char* description;
    std::string text;
    std::string text_after;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"trailing line feed dropped", "AB\n", "AB", "4142"},
      {"only the last line feed", "a\n\n", "a\n", "610A"},
      {"empty", "", "", ""},
      {"byte above 0x7F", "\xE9z", "\xE9z", "E97A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // The text is copied into a writable, terminated buffer because ascii_to_hex trims it in
    // place, as the text_after column shows.
    std::vector<char> text(c.text.begin(), c.text.end());
    text.push_back('\0');
    // The output buffer holds exactly two digits per input byte plus a terminator and is
    // pre-filled with '#'. Writing past the end or leaving out the terminator then shows in the
    // comparison.
    std::vector<char> out(2 * c.text.size() + 1, '#');
    EXPECT_EQ(ascii_to_hex(text.data(), out.data()), 0);
    EXPECT_EQ(std::string(text.data()), c.text_after);
    EXPECT_EQ(std::string(out.data()), c.out);
  }
}

TEST(TextConversion, AsciihexToDec) {
  struct Case {
    const char* description;
    std::string text;
    std::string out;
  };
  // Each pair is read as digits up to the first non-digit and printed as two decimal digits: "1a"
  // gives "01", "xy" gives "00", and a final lone "3" gives "03". The trailing line feed of the
  // first row adds no pair.
  const std::vector<Case> cases = {
      {"digit pairs", "1234\n", "1234"},
      {"a pair stops at a non-digit", "1a2b", "0102"},
      {"no digit", "xy", "00"},
      {"final single character", "123", "1203"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    std::vector<char> text(c.text.begin(), c.text.end());
    text.push_back('\0');
    std::vector<char> out(2 * c.text.size() + 1, '#');
    EXPECT_EQ(asciihex_to_dec(text.data(), out.data()), 0);
    EXPECT_EQ(std::string(out.data()), c.out);
  }
}

}  // namespace
}  // namespace solvane
