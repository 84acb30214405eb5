#include "panel/monitor.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "storage/fileutil.h"
#include "storage/ramdisk.h"
#include "process/command_runner.h"
#include "process/state.h"
#include "hw/gpio.h"
#include "telemetry/publisher.h"
#include "panel/alarm.h"
#include "panel/antenna.h"
#include "panel/factory_defaults.h"
#include "reference/leap_second.h"
#include "reference/ref_checks.h"
#include "platform/errorlog.h"

namespace solvane {

namespace {

constexpr int kPassesPerQuery = 10;
constexpr int kQueryLines = 3;
constexpr int kLineSize = 255;
constexpr auto kPassSleep = std::chrono::seconds(3);
// The lamp test rewrites its lines at this pace rather than spinning a core.
constexpr auto kLampTestPause = std::chrono::milliseconds(50);

struct PinSetup {
  const char* pin;
  bool output;
  int level;  // start level of an output; -1: left as it is
};

// Panel outputs, the buttons and antenna inputs, then the DAC serial lines
// with their idle levels.
constexpr PinSetup kPanelPins[] = {
    {"70", true, -1},  {"71", true, -1},  {"72", true, -1}, {"73", true, -1},
    {"74", true, -1},  {"75", true, -1},  {"76", true, -1}, {"77", true, -1},
    {"78", true, -1},  {"79", false, -1}, {"86", false, -1}, {"87", false, -1},
    {"88", false, -1}, {"96", true, 0},   {"106", true, 1}, {"118", true, 0},
};

void write_line(Daemon& d, int pin, const char* level) { PinSetText(d.os, std::to_string(pin).c_str(), level); }

void show_reference(Daemon& d, const char* first, const char* second, const std::string& name) {
  write_line(d, 72, first);
  write_line(d, 73, second);
  d.Command_Out.Ref_Name.set(name);
}

void decide_reference(Daemon& d) {
  if (ControlRefclock(d) == 1) {
    show_reference(d, "1", "1", d.Command_Out.Gnss_Name.str());
  } else if (ControlRefPPS(d) == 1) {
    show_reference(d, "0", "1",
                   d.fpga.ptpSlaveMode != 0 ? std::string("PTP")
                                            : d.Command_Out.Gnss_Name.str() + " 1PPS");
  } else {
    show_reference(d, "1", "0", "NULL");
  }
}

void log_reference_change(Daemon& d) {
  const std::string name = d.Command_Out.Ref_Name.str();
  if (name == d.Command_Out.Ref_Name_Logged.str()) return;
  d.Command_Out.Ref_Name_Logged.set(name);
  log_printf(d.os.clock, d.os.files, d.os.path(kErrorLogPath).c_str(), kMaxLogSize, "Reference time: %s",
             name.c_str());
}

// Active low; a line that cannot be read is not pressed.
bool lamp_test_pressed(Daemon& d) {
  const std::optional<int> button = PinReadInput(d.os.files, d.os.root, "79");
  return button && *button == 0;
}

void lamp_test(Daemon& d) {
  while (d.running() && lamp_test_pressed(d)) {
    for (int pin : {72, 73, 74, 75, 76, 77, 70, 71}) write_line(d, pin, "1");
    d.os.clock.sleep_for(kLampTestPause);
  }
}

}  // namespace

int init_gpio_input(Daemon& d) {
  int result = 0;
  for (const PinSetup& setup : kPanelPins) {
    PinAddToWorkspace(d.os.files, d.os.root, setup.pin);
    result = setup.output ? PinSetDirectionOut(d.os.files, d.os.root, setup.pin)
                          : PinSetDirectionIn(d.os.files, d.os.root, setup.pin);
    if (setup.level >= 0) result = PinSetOutput(d.os, setup.pin, setup.level);
  }
  return result;
}

void query_constellation(Daemon& d) {
  d.Command_Out.Gnss_Name.set("GLONASS+GPS");
  auto pipe = d.os.runner.open_read("gnssconf info");
  if (!pipe) return;
  char line[kLineSize];
  for (int i = 0; i < kQueryLines; ++i) {
    if (pipe->gets(line, kLineSize) == nullptr) continue;
    if (std::strstr(line, "navigation") == nullptr) continue;
    const int marks = (std::strstr(line, "GPS") != nullptr ? 1 : 0) +
                      (std::strstr(line, "GLONASS") != nullptr ? 2 : 0);
    if (marks == 1) d.Command_Out.Gnss_Name.set("GPS");
    if (marks == 2) d.Command_Out.Gnss_Name.set("GLONASS");
    break;
  }
  pipe->close();
}

void monitor_pass(Daemon& d, Insight& in) {
  decide_reference(d);
  log_reference_change(d);
  ControlAlarm(d);
  ControlAntenna(d);
  ControlLeapSecond(d);
  d.start_order.leap_queried = true;
  NtpDefault(d);
  lamp_test(d);
  ramdisk_pass(d);
  insight_pass(d, in);
  d.os.clock.sleep_for(kPassSleep);
}

int ThreadSrvLED(Daemon& d, Insight& in) {
  // A worker restarted while the NTP daemon does not answer goes on with
  // the offset the worker before it loaded: the FPGA counts on that scale.
  // Its first time load still waits for the first leap-second query, as a
  // cold boot's does, so it does not race the image service's load of the
  // FPGA's image, which starts the registers again.
  restore_tai_offset(d);
  init_gpio_input(d);
  d.start_order.dac_lines_ready = true;
  vsystem(d.commands, "adjtimex -t 10082");
  query_constellation(d);
  int passes = 0;
  while (d.running()) {
    monitor_pass(d, in);
    if (++passes == kPassesPerQuery) {
      query_constellation(d);
      passes = 0;
    }
  }
  return 0;
}

}  // namespace solvane
