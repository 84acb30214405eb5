// A fresh daemon on a temporary board for timing tests: fake clock, recording
// runner, the DAC and indicator lines, the RAM-disk folder, and (for tests of
// register traffic) an FPGA register file on the simulated SPI bus.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "board/spi_server.h"
#include "process/state.h"
#include "hw/register_command.h"
#include "telemetry/insight_state.h"
#include "platform/line_input.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/register_board.h"
#include "testing/temp_root.h"

namespace solvane {

// "ntptime" output whose second line carries the stamp and the readable time.
inline std::string ntptime_report(const std::string& stamp, const std::string& date = "Dec  4 2026 20:41:03.176,") {
  return "ntp_gettime() returns code 0 (OK)\n  time " + stamp + "  Fri, " + date + " (.176197),\n" +
         "  maximum error 1234 us, estimated error 5 us, TAI offset 37\n";
}

// "ntpq -c clockvar" output whose third line holds a time code with the time
// of day at positions 17 to 22 and the validity letter after two (position
// 27) or three (position 28) decimals.
inline std::string clockvar_report(const std::string& hhmmss, char validity = 'A', int decimals = 2) {
  const std::string fraction = decimals == 3 ? ".000" : ".00";
  return "associd=0 status=0000 , device=\"NMEA GPS Clock\",\n"
         "poll=16, noreply=0, badformat=0, baddata=0,\n"
         "timecode=\"$GPRMC," +
         hhmmss + fraction + "," + validity + ",5546.1234,N,03737.5678,E,0.0,0.0,041226,,*6A\",\n";
}

// Line 19 waits by the fake clock between polls, so a threaded test can tell
// from the clock that the PPS thread has polled (the change wait of the
// board's files is tested with the line itself), unless a test of the
// lines' own waits opens them through another opener.
class ClockWaitLines final : public LineOpener {
 public:
  std::unique_ptr<LineInput> open(const std::string& value_path, Clock& clock) override {
    if (instead != nullptr) return instead->open(value_path, clock);
    return open_sysfs_line(value_path, clock, LineWait::clock);
  }

  LineOpener* instead = nullptr;
};

class TimingTest : public ::testing::Test {
 protected:
  TimingTest() : platform(tmp.root(), clock, runner, clock_lines), d(platform, registers) {
    tmp.make_gpio({19, 70, 71, 96, 106, 118});
    tmp.write("/ramcache/solvane/errorlog.log", "");
  }

  TempRoot tmp;
  FakeClock clock;
  RecordingRunner runner;
  ClockWaitLines clock_lines;
  Platform platform;
  RegisterCommand registers{platform.root};
  Daemon d;
  Insight insight;  // the worker's, handed to the PPS thread and the monitor
};

// The same with the FPGA's registers behind the board's SPI device.
class BoardTest : public TimingTest {
 protected:
  BoardTest() : spi(tmp.path("/dev/spidev1.0"), fpga) {}

  RegisterBoard fpga;
  SpiServer spi;
};

}  // namespace solvane
