// What the daemon's code reaches the outside world through: the board root
// for paths, the files under it, the clock, the command runner, the opener
// of watched input lines, the free-room source of the RAM disk and the
// driver of the output lines. The SPI bus is opened by path under the board root, through
// the register command's own opener (hw/register_command.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/board_root.h"
#include "platform/clock.h"
#include "platform/disk_space.h"
#include "platform/files.h"
#include "platform/line_input.h"
#include "platform/line_output.h"
#include "platform/runner.h"

namespace solvane {

struct Platform {
  Platform(BoardRoot board_root, Clock& board_clock, CommandRunner& command_runner,
           LineOpener& line_opener = sysfs_lines(), Files& board_files = host_files())
      : root(std::move(board_root)),
        clock(board_clock),
        runner(command_runner),
        lines(line_opener),
        files(board_files) {}
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  BoardRoot root;
  Clock& clock;
  CommandRunner& runner;
  LineOpener& lines;
  // Every file of the board root the daemon opens, lists or renames.
  Files& files;
  // Free room of the RAM disk; tests put a source of their own here.
  DiskSpace* disk = &files;
  // Every output line the daemon drives (the DAC's serial line, the front
  // panel's lines, the antenna supply); the simulation follows them in
  // memory.
  LineOutputs* outputs = &sysfs_outputs();

  // Board form of an absolute appliance path.
  std::string path(std::string_view absolute) const { return root.path(absolute); }
  // The watched input line of an appliance path's value file.
  std::unique_ptr<LineInput> open_line(std::string_view absolute) { return lines.open(path(absolute), clock); }
};

}  // namespace solvane
