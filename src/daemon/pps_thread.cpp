#include "daemon/pps_thread.h"

#include <chrono>
#include <optional>

#include "settings/settings.h"
#include "hw/gpio.h"
#include "telemetry/publisher.h"
#include "status/statistics.h"
#include "status/status_files.h"
#include "timing/control_word.h"
#include "timing/discipline.h"
#include "timing/guard_second.h"
#include "timing/handled_second.h"
#include "timing/offset_filter.h"
#include "timing/reference_state.h"
#include "timing/time_transfer.h"

namespace solvane {

namespace {

constexpr const char* kPpsLine = "19";
constexpr int kPpsLineNumber = 19;
constexpr const char* kPpsValueFile = "/sys/class/gpio/gpio19/value";
constexpr std::chrono::microseconds kPollInterval{500};

}  // namespace

void ThreadSrvINT(Daemon& d, Insight& in) {
  init_interrupt(d, kPpsLine);
  ControlTime(d, TimeField::Event_Time);
  wait_for_dac_lines(d);
  DAC_DEFAULTS(d);
  read_settings(d);
  start_discipline_law(d);
  start_gnss_guard(d);
  wait_for_first_leap_query(d);
  // Opened after the edge is set, so the line can tell whether to wait for it.
  const std::unique_ptr<LineInput> line = d.os.open_line(kPpsValueFile);
  while (d.running()) {
    gpio19_irq_handler(d, in, *line);
    hold_without_pulses(d);
    line->wait(kPollInterval);
  }
}

int init_interrupt(Daemon& d, const char* pin) {
  PinAddToWorkspace(d.os.files, d.os.root, pin);
  PinSetDirectionIn(d.os.files, d.os.root, pin);
  GpioSetEdge(d.os.files, d.os.root, kPpsLineNumber, "rising");
  return 0;
}

// One read per pass: a line read high with the latch disarmed is read again
// at the next pass, which arms the latch if it has fallen meanwhile.
int gpio19_irq_handler(Daemon& d, Insight& in, LineInput& line) {
  PpsState& pps = d.pps;
  // A line that cannot be read counts as low.
  const int level = line.read().value_or(0);
  if (level != 0 && pps.first_f != 0) {
    per_second_sequence(d, in);
    pps.first_f = 0;
    return 0;
  }
  if (level == 0) pps.first_f = 1;
  return 0;
}

// The second is taken once, where the packet statistics begin, and every
// later step that shows or files it gets the same value.
void per_second_sequence(Daemon& d, Insight& in) {
  const HandledSecond second = take_handled_second(d.os.clock);
  Stat_read_ptp(d.commands, d.Stat_Out_ptp, second);
  Stat_read_ntp(d.commands, d.Stat_Out_ntp, d.qual, second);
  Relay_Reset(d);
  ReadNtpCli(d, second);
  ControlTime(d, TimeField::Ntp_Date);
  Send_Time(d);
  ControlOffset(d);
  const SecondVerdict verdict = qualify_second(d);
  // A receiver the GNSS guard does not trust clears Sync_En: the law holds
  // and the control word drops the qualification.
  guard_second(d);
  // The filter runs whether or not the status files can be written: its
  // jitter decides the control word's qualification bits below.
  filter_offset(d);
  // What the status files showed goes to status.json as they showed it.
  if (const std::optional<StatusFigures> shown = FileWrite(d, 1, second)) note_status_figures(in, *shown);
  // Sync_En as this second decided it, for the discipline and the control
  // word alike.
  const bool synced = d.qual.Sync_En.load() != 0;
  // Before the control word is taken: the discipline's 148 line writes must
  // not hold up the monitor's own change of the word.
  discipline_second(d, second, synced);
  write_second_control_word(d, synced);
  insight_second(d, in, verdict);
}

}  // namespace solvane
