// The FPGA control word in register 1. Both the PPS thread and the monitor
// change it by read-modify-write of the whole word, always under
// Daemon::control_word_lock so neither undoes the other's change. Also the
// handled second's part of it: the over-conditions' reset bits and the
// sync, one-step and qualification bits with their limits.
#pragma once

#include <cstdint>
#include <mutex>

#include "process/state.h"

namespace solvane {

inline constexpr std::uint32_t CTRL_SYNC = 0x0001;
inline constexpr std::uint32_t CTRL_ONE_STEP = 0x0020;
inline constexpr std::uint32_t CTRL_QUAL_A = 0x00C0;
inline constexpr std::uint32_t CTRL_ALARM = 0x0100;
inline constexpr std::uint32_t CTRL_RESET_1 = 0x0200;
inline constexpr std::uint32_t CTRL_RESET_2 = 0x0400;
inline constexpr std::uint32_t CTRL_QUAL_B = 0x1800;

// Register 1 as read; 0 when the read failed. Call with the lock held.
std::uint32_t Read_Control(Daemon& d);
// Writes the low and the high byte of word to register 1. Lock held.
void Write_Control(Daemon& d, std::uint32_t word);

// One whole read-modify-write: change maps the word read to the word written.
template <typename Change>
void update_control_word(Daemon& d, Change change) {
  std::lock_guard<std::mutex> lock(d.control_word_lock);
  const std::uint32_t word = Read_Control(d);
  Write_Control(d, change(word));
}

// The over-conditions of register 39: latch, and after more than 4 seconds
// pulse the matching reset bit of the control word. Returns 0.
int Relay_Reset(Daemon& d);

// 1 when the jitter (offset) is within its limit, when no limit is set, or in
// PTP slave mode; else 0.
int jitterOk(Daemon& d);
int offsetOk(Daemon& d);

// The handled second's control word from the word read: one-step, sync and
// the qualification bits; synced is Sync_En as the second decided it.
std::uint32_t second_control_word(Daemon& d, std::uint32_t word, bool synced);

// The handled second's one read-modify-write of the control word, with
// second_control_word.
void write_second_control_word(Daemon& d, bool synced);

}  // namespace solvane
