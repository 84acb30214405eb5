// The register command run in process: every command line whose program
// word ends in "spiWrite" runs here rather than as the program of its own.
// Its state carries over from run to run, so one is made per worker (and per
// test) and handed to the daemon record's command lines.
#pragma once

#include <utility>

#include "process/command_runner.h"
#include "hw/spiwrite.h"
#include "platform/board_root.h"

namespace solvane {

struct RegisterCommand final : BuiltInCommand {
  explicit RegisterCommand(BoardRoot board_root) : root(std::move(board_root)) {}
  RegisterCommand(const RegisterCommand&) = delete;
  RegisterCommand& operator=(const RegisterCommand&) = delete;

  int run(const char* line, char* out, int outSize) override;
  bool runs_pipes() const override { return pipes_in_process; }

  // The board whose /dev/spidev1.0 is the default device.
  BoardRoot root;
  SpiWriteState spi;
  // Register reads through a pipe run the register command in process; false
  // sends them to the runner as the program of its own (the benchmark's
  // baseline build, and tests that feed the reader canned output). Set
  // before the worker's threads start.
  bool pipes_in_process = true;
};

// Runs line in process when it names the register command (shorter than 512
// characters, none of "<>|&;", first word ending in "spiWrite", at most 63
// words). 0 when it ran, -1 when it is not a register command line.
int vsystem_integrated(SpiWriteState& state, const BoardRoot& root, const char* line, char* out, int outSize);

}  // namespace solvane
