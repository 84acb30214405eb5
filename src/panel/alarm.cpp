#include "panel/alarm.h"

#include "process/state.h"
#include "hw/gpio.h"
#include "reference/ref_checks.h"
#include "timing/control_word.h"
#include "timing/guard_second.h"
#include "timing/time_transfer.h"

namespace solvane {

namespace {

bool reference_usable(Daemon& d) { return ControlRefclock(d) == 1 || ControlRefPPS(d) == 1; }

void show_lines(Daemon& d, const char* alarm_line, const char* normal_line) {
  PinSetText(d.os, "76", alarm_line);
  PinSetText(d.os, "77", normal_line);
}

void enter_normal(Daemon& d) {
  update_control_word(d, [](std::uint32_t word) { return word | CTRL_ALARM; });
  d.alarm.Alarm = 0;
  if (d.alarm.UptimeFlag == 0) {
    ControlTime(d, TimeField::Event_Time);
    d.alarm.UptimeFlag = 1;
  }
  show_lines(d, "0", "1");
}

void enter_alarm(Daemon& d) {
  update_control_word(d, [](std::uint32_t word) { return word & ~CTRL_ALARM; });
  d.alarm.UptimeFlag = 0;
  if (d.alarm.Alarm == 0) {
    ControlTime(d, TimeField::Event_Time);
    d.alarm.Alarm = 1;
  }
  show_lines(d, "1", "0");
}

}  // namespace

int ControlAlarm(Daemon& d) {
  // The status input is read only when a reference is usable; a receiver the
  // GNSS guard does not trust is an alarm of its own.
  const bool normal = reference_usable(d) && PinGetLevel(d.os.files, d.os.root, "176") != 0 && !guard_distrusts(d);
  if (normal) {
    enter_normal(d);
  } else {
    enter_alarm(d);
  }
  return 0;
}

}  // namespace solvane
