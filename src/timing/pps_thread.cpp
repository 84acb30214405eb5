#include "timing/pps_thread.h"

#include <chrono>
#include <cstdlib>

#include "files/settings.h"
#include "hw/gpio.h"
#include "hw/spiwrite.h"
#include "insight/publisher.h"
#include "status/statistics.h"
#include "status/status_files.h"
#include "timing/control_word.h"
#include "timing/discipline.h"
#include "timing/offset_filter.h"
#include "timing/reference_state.h"
#include "timing/time_transfer.h"

namespace solvane {

namespace {

constexpr const char* kPpsLine = "19";
constexpr int kPpsLineNumber = 19;
constexpr const char* kPpsValueFile = "/sys/class/gpio/gpio19/value";
constexpr std::chrono::microseconds kPollInterval{500};
// A latched over-condition is reset once it is older than this.
constexpr std::int64_t kOverHoldSeconds = 4;

// Sets and then clears one reset bit, each as a whole read-modify-write.
void pulse_reset(Daemon& d, std::uint32_t bit) {
  update_control_word(d, [bit](std::uint32_t word) { return word | bit; });
  update_control_word(d, [bit](std::uint32_t word) { return word & ~bit; });
}

// Latches an over-condition when its register bit is first seen.
void latch_over(Daemon& d, std::uint32_t flag, std::uint8_t latched, std::uint8_t& over, std::int64_t& event) {
  if ((d.pps.flags & flag) == 0 || over == latched) return;
  event = static_cast<std::int64_t>(d.os.clock.now());
  over = latched;
}

// Releases a latch older than the hold time with a reset pulse, whether or
// not the condition still holds.
void reset_old_over(Daemon& d, std::uint32_t flag, std::uint8_t latched, std::uint8_t& over, std::int64_t& event,
                    std::uint32_t reset_bit) {
  PpsState& pps = d.pps;
  if (over != latched) return;
  pps.now = static_cast<std::int64_t>(d.os.clock.now());
  if (pps.now - event <= kOverHoldSeconds) return;
  pps.flags &= ~flag;
  event = 0;
  over = 0;
  pulse_reset(d, reset_bit);
}

bool alarm_condition(Daemon& d, bool synced) {
  if (d.settings.ALARM_CTRL_ENABLED.load() == 0) return false;
  return !synced || jitterOk(d) == 0 || offsetOk(d) == 0;
}

}  // namespace

void ThreadSrvINT(Daemon& d) {
  init_interrupt(d, kPpsLine);
  ControlTime(d, TimeField::Event_Time);
  wait_for_dac_lines(d);
  DAC_DEFAULTS(d);
  read_settings(d);
  start_discipline_law(d);
  wait_for_first_leap_query(d);
  // Opened after the edge is set, so the line can tell whether to wait for it.
  const std::unique_ptr<LineInput> line = d.os.open_line(kPpsValueFile);
  while (d.running()) {
    gpio19_irq_handler(d, *line);
    hold_without_pulses(d);
    line->wait(kPollInterval);
  }
}

int init_interrupt(Daemon& d, const char* pin) {
  PinAddToWorkspace(d.os.root, pin);
  PinSetDirectionIn(d.os.root, pin);
  GpioSetEdge(d.os.root, kPpsLineNumber, "rising");
  return 0;
}

// One read per pass: a line read high with the latch disarmed is read again
// at the next pass, which arms the latch if it has fallen meanwhile.
int gpio19_irq_handler(Daemon& d, LineInput& line) {
  PpsState& pps = d.pps;
  // A line that cannot be read counts as low.
  const int level = line.read().value_or(0);
  if (level != 0 && pps.first_f != 0) {
    per_second_sequence(d);
    pps.first_f = 0;
    return 0;
  }
  if (level == 0) pps.first_f = 1;
  return 0;
}

void per_second_sequence(Daemon& d) {
  Stat_read_ptp(d);
  Stat_read_ntp(d);
  Relay_Reset(d);
  ReadNtpCli(d);
  ControlTime(d, TimeField::Ntp_Date);
  Send_Time(d);
  ControlOffset(d);
  if (d.fpga.ptpSlaveMode.load() != 0) {
    Nav_ParsePTPSlave(d);
  } else {
    Nav_Parse(d);
  }
  // The filter runs whether or not the status files can be written: its
  // jitter decides the control word's qualification bits below.
  filter_offset(d);
  FileWrite(d, 1);

  // The discipline step runs before the control word is taken: its 148 line
  // writes must not hold up the monitor's own change of the word.
  const bool synced = d.qual.Sync_En.load() != 0;
  if (synced) {
    SPIWriteInt(d, kDacSetup, kDacSetupValue);
    Calculate_offset(d);
  } else {
    hold_oscillator(d);
  }
  update_control_word(d, [&d, synced](std::uint32_t word) { return second_control_word(d, word, synced); });
  insight_second(d);
}

std::uint32_t second_control_word(Daemon& d, std::uint32_t word, bool synced) {
  word = d.fpga.oneStep.load() != 0 ? word | CTRL_ONE_STEP : word & ~CTRL_ONE_STEP;
  word = synced ? word | CTRL_SYNC : word & ~CTRL_SYNC;
  if (alarm_condition(d, synced)) {
    word &= ~CTRL_QUAL_B;
    word = d.fpga.ptpSlaveMode.load() != 0 ? word | CTRL_QUAL_A : word & ~CTRL_QUAL_A;
  } else {
    word |= CTRL_QUAL_A | CTRL_QUAL_B;
  }
  return word;
}

int Relay_Reset(Daemon& d) {
  PpsState& pps = d.pps;
  const std::uint32_t byte = spiRead(d.os, "./spiWrite -m 0 -l 3 -d 1 39 0", 1);
  pps.flags = (byte & 6U) >> 1;
  latch_over(d, 1U, 1, pps.over_1, pps.event1);
  latch_over(d, 2U, 2, pps.over_2, pps.event2);
  reset_old_over(d, 1U, 1, pps.over_1, pps.event1, CTRL_RESET_1);
  reset_old_over(d, 2U, 2, pps.over_2, pps.event2, CTRL_RESET_2);
  return 0;
}

int jitterOk(Daemon& d) {
  if (d.fpga.ptpSlaveMode.load() != 0) return 1;
  const std::int32_t limit = d.settings.PTP_MAX_JITTER.load();
  if (limit < 1) return 1;
  return limit >= d.filter.Jitter ? 1 : 0;
}

int offsetOk(Daemon& d) {
  if (d.fpga.ptpSlaveMode.load() != 0) return 1;
  const std::int32_t limit = d.settings.PTP_MAX_OFFSET.load();
  if (limit < 1) return 1;
  return std::llabs(static_cast<long long>(d.discipline.Sync_Offset)) <= limit ? 1 : 0;
}

}  // namespace solvane
