/*
 * Decodes the DAC's serial word from line levels one call at a time, keeping each line's last
 * level to find edges.
 */
#include "board/dac_serial.h"

namespace solvane {

namespace {

constexpr int kWordBits = 24;
constexpr std::uint32_t kLoadCommand = 3;

}  // namespace

bool DacSerial::serves(int line) {
  return line == kDacFrameSelectLine || line == kDacClockLine || line == kDacDataLine;
}

std::optional<int> DacSerial::drive(int line, int level) {
  const int bit = level != 0 ? 1 : 0;
  std::optional<int> loaded;
  if (line == kDacFrameSelectLine) {
    // Frame select falling starts a new word, clearing the shift register and bit count.
    if (frame_select_ == 1 && bit == 0) {
      shift_ = 0;
      bits_ = 0;
    } else if (frame_select_ == 0 && bit == 1 && bits_ == kWordBits && (shift_ >> 20) == kLoadCommand) {
      loaded = static_cast<int>((shift_ >> 4) & 0xFFFFU);
    }
    frame_select_ = bit;
  } else if (line == kDacClockLine) {
    // Data is sampled at the falling clock edge, so it must be set before the clock drops.
    if (clock_ == 1 && bit == 0 && frame_select_ == 0) {
      shift_ = ((shift_ << 1) | static_cast<std::uint32_t>(data_)) & 0xFFFFFFU;
      ++bits_;
    }
    clock_ = bit;
  } else if (line == kDacDataLine) {
    data_ = bit;
  }
  return loaded;
}

}  // namespace solvane
