// What the daemon's code reaches the outside world through: the board root
// for paths, the clock, the command runner, and the register command's state
// (the SPI bus is opened by path under the board root).
#pragma once

#include "hw/spiwrite.h"
#include "platform/board_root.h"
#include "platform/clock.h"
#include "platform/runner.h"

namespace solvane {

struct Platform {
  Platform(BoardRoot board_root, Clock& board_clock, CommandRunner& command_runner)
      : root(std::move(board_root)), clock(board_clock), runner(command_runner) {}
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  BoardRoot root;
  Clock& clock;
  CommandRunner& runner;
  SpiWriteState spi;

  // Board form of an absolute appliance path.
  std::string path(std::string_view absolute) const { return root.path(absolute); }
};

}  // namespace solvane
