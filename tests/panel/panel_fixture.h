// A fresh daemon on a temporary board for front-panel tests: fake clock,
// recording runner, the panel's GPIO lines (buttons released, antenna and
// status inputs good) and an FPGA register file on the simulated SPI bus.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "board/spi_server.h"
#include "process/state.h"
#include "hw/register_command.h"
#include "telemetry/insight_state.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/register_board.h"
#include "testing/temp_root.h"

namespace solvane {

// "ntpq -p" output with the GNSS reference clock under the given tally.
inline std::string peer_table(char tally) {
  return std::string(
             "     remote           refid      st t when poll reach   delay   offset  jitter\n"
             "==============================================================================\n") +
         tally + "GPS_NMEA(0)     .GPS.            0 l    8   16  377    0.000    0.123   0.010\n";
}

class PanelTest : public ::testing::Test {
 protected:
  PanelTest()
      : platform(tmp.root(), clock, runner),
        d(platform, registers),
        spi(tmp.path("/dev/spidev1.0"), fpga) {
    tmp.make_gpio({70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 85, 86, 87, 88, 96, 106, 118, 176});
    for (int line : {79, 85, 86, 87, 88, 176}) tmp.set_gpio(line, 1);
    tmp.write("/ramcache/solvane/errorlog.log", "");
  }

  // A line's level as written: sysfs-style writes leave the rest of the file.
  std::string level(int pin) const { return tmp.gpio_value(pin).substr(0, 1); }

  // The error log's messages, without their time stamps.
  std::vector<std::string> log_messages() const {
    std::vector<std::string> messages;
    std::istringstream log(tmp.read("/ramcache/solvane/errorlog.log"));
    const std::size_t stamp = std::string("dd.mm.yyyy hh:mm:ss ").size();
    for (std::string entry; std::getline(log, entry);) {
      messages.push_back(entry.size() >= stamp ? entry.substr(stamp) : entry);
    }
    return messages;
  }

  TempRoot tmp;
  FakeClock clock;
  RecordingRunner runner;
  Platform platform;
  RegisterCommand registers{platform.root};
  Daemon d;
  Insight insight;  // the worker's, handed to the PPS thread and the monitor
  RegisterBoard fpga;
  SpiServer spi;
};

}  // namespace solvane
