/*
 * Reads and writes FPGA register 1 through spiWrite commands, and makes every change as one locked
 * read-modify-write through update_control_word. Relay_Reset reads the two over-condition bits of
 * register 39. It latches each bit with the time it was first seen, and once a latch is more than
 * four seconds old it clears the latch and pulses the matching reset bit. second_control_word sets
 * the one-step, sync and qualification bits for the handled second, and jitterOk and offsetOk
 * supply the alarm test's limits.
 */
#include "timing/control_word.h"

#include <cstdio>
#include <cstdlib>

#include "process/command_runner.h"
#include "hw/spiwrite.h"

namespace solvane {

namespace {

// A latched over-condition is reset once it is older than this.
constexpr std::int64_t kOverHoldSeconds = 4;

// Sets and then clears one reset bit, each as a whole read-modify-write.
void pulse_reset(Daemon& d, std::uint32_t bit) {
  // These are two separate locked updates, so the set bit reaches the register before it is
  // cleared, and the other thread may write between them.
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
  // For example, with the event at 100, the latch still holds at now 104 (4 <= 4) and is released
  // at 105.
  if (pps.now - event <= kOverHoldSeconds) return;
  pps.flags &= ~flag;
  event = 0;
  over = 0;
  pulse_reset(d, reset_bit);
}

bool alarm_condition(Daemon& d, bool synced) {
  // With the alarm disabled the else branch always sets both qualification fields.
  if (d.settings.ALARM_CTRL_ENABLED.load() == 0) return false;
  return !synced || jitterOk(d) == 0 || offsetOk(d) == 0;
}

}  // namespace

std::uint32_t Read_Control(Daemon& d) { return spiRead(d.commands, "./spiWrite -m 0 -l 4 -d 2 1 0 0", 2); }

void Write_Control(Daemon& d, std::uint32_t word) {
  char line[64];
  // Only the low 16 bits are sent, low byte first; word 0x1821 gives "... 33 24".
  std::snprintf(line, sizeof line, "./spiWrite -m 1 -l 4 -d 2 1 %d %d", static_cast<int>(word & 0xFF),
                static_cast<int>((word & 0xFF00) >> 8));
  vsystem(d.commands, line);
}

std::uint32_t second_control_word(Daemon& d, std::uint32_t word, bool synced) {
  word = d.fpga.oneStep.load() != 0 ? word | CTRL_ONE_STEP : word & ~CTRL_ONE_STEP;
  word = synced ? word | CTRL_SYNC : word & ~CTRL_SYNC;
  if (alarm_condition(d, synced)) {
    word &= ~CTRL_QUAL_B;
    // Under alarm, CTRL_QUAL_B is always cleared and CTRL_QUAL_A stays set only in PTP slave mode.
    word = d.fpga.ptpSlaveMode.load() != 0 ? word | CTRL_QUAL_A : word & ~CTRL_QUAL_A;
  } else {
    word |= CTRL_QUAL_A | CTRL_QUAL_B;
  }
  return word;
}

void write_second_control_word(Daemon& d, bool synced) {
  update_control_word(d, [&d, synced](std::uint32_t word) { return second_control_word(d, word, synced); });
}

int Relay_Reset(Daemon& d) {
  PpsState& pps = d.pps;
  const std::uint32_t byte = spiRead(d.commands, "./spiWrite -m 0 -l 3 -d 1 39 0", 1);
  // Bits 1 and 2 become flags 1 and 2; byte 0x04 gives flags 2, which is the second condition.
  pps.flags = (byte & 6U) >> 1;
  latch_over(d, 1U, 1, pps.over_1, pps.event1);
  latch_over(d, 2U, 2, pps.over_2, pps.event2);
  // This runs after latching, so a condition first seen now has event equal to now and is not
  // released in the same call.
  reset_old_over(d, 1U, 1, pps.over_1, pps.event1, CTRL_RESET_1);
  reset_old_over(d, 2U, 2, pps.over_2, pps.event2, CTRL_RESET_2);
  return 0;
}

int jitterOk(Daemon& d) {
  if (d.fpga.ptpSlaveMode.load() != 0) return 1;
  const std::int32_t limit = d.settings.PTP_MAX_JITTER.load();
  if (limit < 1) return 1;
  // A jitter equal to the limit passes, and a limit of 0 or below turns the check off.
  return limit >= d.filter.Jitter ? 1 : 0;
}

int offsetOk(Daemon& d) {
  if (d.fpga.ptpSlaveMode.load() != 0) return 1;
  const std::int32_t limit = d.settings.PTP_MAX_OFFSET.load();
  if (limit < 1) return 1;
  // The offset is widened before llabs, so a negative offset is compared by its size.
  return std::llabs(static_cast<long long>(d.discipline.Sync_Offset)) <= limit ? 1 : 0;
}

}  // namespace solvane
