// The register command: one full-duplex SPI transfer per run, printing the
// bytes sent and received. Runs in process for every command line whose
// program word ends in "spiWrite" (hw/register_command.h), and as a program
// of its own.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/spi_port.h"

namespace solvane {

class BoardRoot;
struct CommandLines;

// Module state of the register command. spimutex guards every field and
// serialises whole runs; dataPos alone carries over from one run to the next.
struct SpiWriteState {
  std::mutex spimutex;
  const char* device = nullptr;
  std::uint8_t isSPIWrite = 1;
  std::uint8_t smode = 1;
  std::uint8_t bits = 0;
  std::uint8_t dataLen = 0;
  std::uint8_t dataPos = 0;
  // Opens the device: the SPI transport of a board, or the simulation's
  // in-process bus.
  SpiPortOpener open_port = open_spi_port;
};

// Option scanner over "D:m:l:d". *index starts at 1; returns the next option
// letter or -1. *value receives the value of a value-taking option (null when
// the option is the last word).
int vgetopt(int argc, char* const argv[], const char* letters, int* index, const char** value);

// One run of the register command. out may be null. Returns 1 after a usage
// or device error, else 0. The default device is the board's /dev/spidev1.0.
int spiwrite_main(SpiWriteState& state, const BoardRoot& root, int argc, char* argv[], char* out,
                  int outSize);

// Runs a register read line in process (the built-in command of lines) and
// returns the first up to four received data bytes, least significant first;
// 0 when the line is not a built-in line or the transfer failed.
std::uint32_t spiRead(CommandLines& lines, const char* line, int count);

}  // namespace solvane
