// The FPGA control word in register 1. Both the PPS thread and the monitor
// change it by read-modify-write of the whole word, always under
// Daemon::control_word_lock so neither undoes the other's change.
#pragma once

#include <cstdint>
#include <mutex>

#include "frame/state.h"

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

}  // namespace solvane
