#include "panel/antenna.h"

#include <cstdint>

#include "process/state.h"
#include "hw/gpio.h"

namespace solvane {

namespace {

constexpr std::int64_t kRestartDelaySeconds = 4;

// A line's reading as one bit, so an odd value file cannot spill into the
// neighbouring bits of Antenna_State.
int line_bit(Daemon& d, const char* pin) { return PinGetLevel(d.os.files, d.os.root, pin) != 0 ? 1 : 0; }

void read_antenna_state(Daemon& d) {
  d.Command_Out.Antenna_State = 0;
  const int status = line_bit(d, "86");
  const int no_short = line_bit(d, "87");
  const int supply = line_bit(d, "85");
  d.Command_Out.Antenna_State = static_cast<std::uint8_t>(supply * 4 + no_short * 2 + status);
}

void show_led(Daemon& d, const char* first, const char* second) {
  PinSetText(d.os, "74", first);
  PinSetText(d.os, "75", second);
}

void show_antenna_led(Daemon& d) {
  const bool good = line_bit(d, "86") != 0 && line_bit(d, "87") != 0 && line_bit(d, "85") != 0;
  if (good) {
    show_led(d, "0", "1");
  } else if (d.fpga.ptpSlaveMode != 0) {
    show_led(d, "0", "0");
  } else {
    show_led(d, "1", "0");
  }
}

// The supply goes back on at the first check more than the restart delay
// after the short was seen.
void restart_when_due(Daemon& d) {
  d.antenna.now_en = static_cast<std::int64_t>(d.os.clock.now());
  if (d.antenna.now_en - d.antenna.event > kRestartDelaySeconds) {
    d.antenna.over = 0;
    PinSetOutput(d.os, "85", 1);
  }
}

}  // namespace

int ControlAntenna(Daemon& d) {
  read_antenna_state(d);
  show_antenna_led(d);
  if (line_bit(d, "87") != 0) {
    // With the supply off the short-circuit line reads clear; the supply
    // must still come back, or the antenna stays unpowered for good.
    if (d.antenna.over != 0) restart_when_due(d);
    return 0;
  }
  PinSetOutput(d.os, "85", 0);
  if (d.antenna.over == 0) {
    d.antenna.event = static_cast<std::int64_t>(d.os.clock.now());
    d.antenna.over = 1;
  } else {
    restart_when_due(d);
  }
  return 0;
}

}  // namespace solvane
