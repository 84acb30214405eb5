#include "timing/control_word.h"

#include <cstdio>

#include "frame/command_runner.h"

namespace solvane {

std::uint32_t Read_Control(Daemon& d) { return spiRead(d.os, "./spiWrite -m 0 -l 4 -d 2 1 0 0", 2); }

void Write_Control(Daemon& d, std::uint32_t word) {
  char line[64];
  std::snprintf(line, sizeof line, "./spiWrite -m 1 -l 4 -d 2 1 %d %d", static_cast<int>(word & 0xFF),
                static_cast<int>((word & 0xFF00) >> 8));
  vsystem(d.os, line);
}

}  // namespace solvane
