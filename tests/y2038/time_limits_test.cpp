// Every place that keeps seconds, at instants either side of the last second
// a signed 32-bit time_t holds (2038-01-19 03:14:07 UTC) and of the turn of
// ntptime's 32-bit NTP seconds (2036-02-07 06:28:16 UTC). The same table runs
// on x86-64, armhf (built with 64-bit time_t) and arm64.
//
// Widths fixed by a format, and what happens at their limits:
// - ntptime prints NTP seconds in 32 bits; they turn over on 2036-02-07.
//   A stamp below 2^31 is read as the next NTP era, which is right until
//   2104-02-26 09:42:23 UTC; after that the era cannot be told from the text
//   and the loaded seconds are 2^32 too small.
// - Register 3 takes 6 bytes of seconds: enough for some 8.9 million years.
// - The error-log stamp and the graph-file names print the year with "%04d"
//   and "%d": four digits up to the year 9999, more digits after.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "board/spi_server.h"
#include "platform/files.h"
#include "process/state.h"
#include "hw/register_command.h"
#include "panel/antenna.h"
#include "reference/ref_checks.h"
#include "platform/errorlog.h"
#include "status/statistics.h"
#include "status/status_files.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/register_board.h"
#include "testing/temp_root.h"
#include "timing/control_word.h"
#include "timing/discipline.h"
#include "timing/offset_filter.h"
#include "timing/time_transfer.h"

namespace solvane {
namespace {

struct Instant {
  const char* description;
  int year, month, day, hour, minute, second;  // UTC (the fake clock's zone)
  const char* ntp_stamp;       // as ntptime prints it: 32-bit seconds
  const char* ntp_date;        // ntptime's readable words 3 to 6
  std::uint64_t register3;     // seconds loaded for the next second, TAI offset 37
  const char* log_stamp;       // error-log entry prefix
  const char* graph_file;      // per-minute graph file
  const char* graph_date;      // date text inside its line
};

const Instant kInstants[] = {
    {"today", 2026, 3, 4, 9, 5, 0, "ed52743c.00000000", "Mar  4 2026 09:05:00.000,", 1772615138ULL,
     "04.03.2026 09:05:00 ", "ptp_data_2026~03~04_09-05", "03/04/2026 09:05:00"},
    {"last second of NTP era 0", 2036, 2, 7, 6, 28, 15, "ffffffff.00000000", "Feb  7 2036 06:28:15.000,",
     2085978533ULL, "07.02.2036 06:28:15 ", "ptp_data_2036~02~07_06-28", "02/07/2036 06:28:15"},
    {"first second of NTP era 1", 2036, 2, 7, 6, 28, 16, "00000000.00000000", "Feb  7 2036 06:28:16.000,",
     2085978534ULL, "07.02.2036 06:28:16 ", "ptp_data_2036~02~07_06-28", "02/07/2036 06:28:16"},
    {"hold times span the 32-bit limit", 2038, 1, 19, 3, 14, 5, "03aa7e7d.00000000", "Jan 19 2038 03:14:05.000,",
     2147483683ULL, "19.01.2038 03:14:05 ", "ptp_data_2038~01~19_03-14", "01/19/2038 03:14:05"},
    {"last second of 32-bit time", 2038, 1, 19, 3, 14, 7, "03aa7e7f.00000000", "Jan 19 2038 03:14:07.000,",
     2147483685ULL, "19.01.2038 03:14:07 ", "ptp_data_2038~01~19_03-14", "01/19/2038 03:14:07"},
    {"first second past it", 2038, 1, 19, 3, 14, 8, "03aa7e80.00000000", "Jan 19 2038 03:14:08.000,",
     2147483686ULL, "19.01.2038 03:14:08 ", "ptp_data_2038~01~19_03-14", "01/19/2038 03:14:08"},
    {"leap day after it", 2040, 2, 29, 12, 0, 0, "07a36e40.00000000", "Feb 29 2040 12:00:00.000,", 2214129638ULL,
     "29.02.2040 12:00:00 ", "ptp_data_2040~02~29_12-00", "02/29/2040 12:00:00"},
};

std::string ntptime_report(const Instant& at) {
  return std::string("ntp_gettime() returns code 0 (OK)\n  time ") + at.ntp_stamp + "  Thu, " + at.ntp_date +
         " (.000000),\n  maximum error 1000 us, estimated error 1 us, TAI offset 37\n";
}

std::string peer_table(char tally) {
  return std::string("     remote           refid      st t when poll reach   delay   offset  jitter\n") + tally +
         "GPS_NMEA(0)     .GPS.            0 l    8   16  377    0.000    0.123   0.010\n";
}

class TimeLimitsTest : public ::testing::TestWithParam<Instant> {
 protected:
  TimeLimitsTest() : platform(tmp.root(), clock, runner), d(platform, registers), spi(tmp.path("/dev/spidev1.0"), fpga) {
    tmp.make_gpio({19, 70, 71, 85, 86, 87, 96, 106, 118});
    for (int line : {85, 86, 87}) tmp.set_gpio(line, 1);
    tmp.write("/ramcache/solvane/errorlog.log", "");
    fpga.set_register(1, CTRL_ALARM);
    const Instant& at = GetParam();
    clock.set(at.year, at.month, at.day, at.hour, at.minute, at.second);
    start = clock.now();
  }

  std::vector<std::uint32_t> control_writes() const {
    std::vector<std::uint32_t> words;
    for (const auto& write : fpga.writes()) {
      if (write.address == 1 && write.data.size() == 2) words.push_back(write.data[0] | (write.data[1] << 8U));
    }
    return words;
  }

  TempRoot tmp;
  FakeClock clock;
  RecordingRunner runner;
  Platform platform;
  RegisterCommand registers{platform.root};
  Daemon d;
  RegisterBoard fpga;
  SpiServer spi;
  std::time_t start = 0;
};

TEST_P(TimeLimitsTest, OverConditionIsResetMoreThanFourSecondsAfterItsLatch) {
  fpga.set_register(39, 0x02);
  Relay_Reset(d);
  EXPECT_EQ(d.pps.event1, static_cast<std::int64_t>(start));
  fpga.set_register(39, 0x00);
  clock.advance_seconds(4);
  Relay_Reset(d);
  EXPECT_TRUE(control_writes().empty()) << "4 seconds after latching is not more than 4";
  clock.advance_seconds(1);
  Relay_Reset(d);
  EXPECT_EQ(control_writes(), (std::vector<std::uint32_t>{CTRL_ALARM | CTRL_RESET_1, CTRL_ALARM}));
}

TEST_P(TimeLimitsTest, ReferenceHoldOverLastsTenSeconds) {
  runner.answer("ntpq -p", peer_table('*'));
  EXPECT_EQ(ControlRefclock(d), 1);
  runner.answer("ntpq -p", "");
  clock.advance_seconds(10);
  EXPECT_EQ(ControlRefclock(d), 1) << "10 s is not more than the hold-over";
  clock.advance_seconds(1);
  EXPECT_EQ(ControlRefclock(d), 0);
}

TEST_P(TimeLimitsTest, AntennaSupplyRestartsMoreThanFourSecondsAfterAShort) {
  tmp.set_gpio(87, 0);
  ControlAntenna(d);
  EXPECT_EQ(d.antenna.event, static_cast<std::int64_t>(start));
  EXPECT_EQ(tmp.gpio_value(85).substr(0, 1), "0");
  clock.advance_seconds(4);
  ControlAntenna(d);
  EXPECT_EQ(tmp.gpio_value(85).substr(0, 1), "0") << "4 s is not more than 4 s";
  clock.advance_seconds(1);
  ControlAntenna(d);
  EXPECT_EQ(tmp.gpio_value(85).substr(0, 1), "1");
}

TEST_P(TimeLimitsTest, TimeTransferLoadsTheNextSecondOnTheTaiScale) {
  runner.answer("ntptime", ntptime_report(GetParam()));
  d.transfer.Leap_Time = 37;
  ControlTime(d, TimeField::Ntp_Date);
  EXPECT_EQ(Send_Time(d), 0);
  const auto writes = fpga.writes();
  ASSERT_EQ(writes.size(), 3U) << "announced, loaded and confirmed";
  std::vector<std::uint8_t> bytes;
  for (int shift = 0; shift < 48; shift += 8) bytes.push_back(static_cast<std::uint8_t>(GetParam().register3 >> shift));
  EXPECT_EQ(writes[1].address, 3);
  EXPECT_EQ(writes[1].data, bytes);
}

TEST_P(TimeLimitsTest, ErrorLogStampIsTheLocalTime) {
  EXPECT_EQ(log_printf(clock, host_files(), tmp.path(kErrorLogPath).c_str(), kMaxLogSize, "Antenna: %s", "OK"), 0);
  EXPECT_EQ(tmp.read(kErrorLogPath), std::string(GetParam().log_stamp) + "Antenna: OK\n");
}

TEST_P(TimeLimitsTest, StatusFilesAndGraphFileShowTheSecond) {
  for (const char* reg : {"37", "35", "46", "44"}) {
    runner.answer(std::string("./spiWrite -m 0 -l 4 -d 2 ") + reg + " 0 0",
                  std::string("\n Write: \n02 ") + reg + " 00 00 \n Read: \n00 00 00 00 ");
  }
  runner.answer("ntptime", ntptime_report(GetParam()));
  const HandledSecond second = take_handled_second(clock);
  Stat_read_ptp(d.commands, d.Stat_Out_ptp, second);
  ControlTime(d, TimeField::Ntp_Date);
  filter_offset(d);
  FileWrite(d, 1, second);
  Calculate_offset(d, second);

  const Instant& at = GetParam();
  const std::string snmp = tmp.read("/ramcache/solvane/snmp.txt");
  char time_line[32];
  std::snprintf(time_line, sizeof time_line, "time %02d:%02d:%02d\n", at.hour, at.minute, at.second);
  EXPECT_NE(snmp.find(time_line), std::string::npos) << snmp;
  const std::string graph = tmp.read(std::string("/ramcache/solvane/") + at.graph_file);
  EXPECT_EQ(graph, std::string("[new Date(\"") + at.graph_date + "\"), 0],\n");
}

INSTANTIATE_TEST_SUITE_P(Instants, TimeLimitsTest, ::testing::ValuesIn(kInstants),
                         [](const ::testing::TestParamInfo<Instant>& row) {
                           char name[32];
                           std::snprintf(name, sizeof name, "At%04d%02d%02d_%02d%02d%02d", row.param.year,
                                         row.param.month, row.param.day, row.param.hour, row.param.minute,
                                         row.param.second);
                           return std::string(name);
                         });

}  // namespace
}  // namespace solvane
