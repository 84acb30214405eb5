// The DAC's serial input as the board's chip sees it: three output lines of
// the daemon (frame select 106, clock 96, data 118). While frame select is
// low, each falling clock edge shifts in the data line's level; frame select
// rising ends the word. A word of 24 bits is command (bits 20 to 23) and
// value (bits 4 to 19); the load command sets the DAC's output.
#pragma once

#include <cstdint>
#include <optional>

namespace solvane {

inline constexpr int kDacFrameSelectLine = 106;
inline constexpr int kDacClockLine = 96;
inline constexpr int kDacDataLine = 118;

class DacSerial {
 public:
  // Whether the line is one of the DAC's three.
  static bool serves(int line);
  // The line driven to level. Gives the DAC value when this completed a
  // load word, else nothing.
  std::optional<int> drive(int line, int level);

 private:
  int frame_select_ = 1;
  int clock_ = 0;
  int data_ = 0;
  std::uint32_t shift_ = 0;
  int bits_ = 0;
};

}  // namespace solvane
