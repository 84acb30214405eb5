/*
 * Decides whether a command line can run the register command in process and, if so, splits a copy
 * of it into words and calls spiwrite_main with them and the caller's output buffer; any other
 * line gets -1.
 */
#include "hw/register_command.h"

#include <array>
#include <cstring>

namespace solvane {

namespace {

constexpr std::size_t kLineBuffer = 512;  // a line of at most 511 characters
constexpr int kMaxArguments = 64;         // 63 words and the null entry

constexpr const char* kSeparators = " \t\r\n";
constexpr const char* kShellCharacters = "<>|&;";
constexpr const char* kProgram = "spiWrite";
constexpr std::size_t kProgramLength = 8;

bool names_register_command(const char* word) {
  const std::size_t length = std::strlen(word);
  // A suffix match: "./spiWrite" passes on its last 8 characters, while "spiWriteX" and "Write" do
  // not.
  return length >= kProgramLength && std::strcmp(word + length - kProgramLength, kProgram) == 0;
}

}  // namespace

int RegisterCommand::run(const char* line, char* out, int outSize) {
  return vsystem_integrated(spi, root, line, out, outSize);
}

int vsystem_integrated(SpiWriteState& state, const BoardRoot& root, const char* line, char* out, int outSize) {
  if (line == nullptr) return -1;
  // strnlen against 512 lets through only lines of at most 511 characters, so the strcpy below
  // fits copy with its terminator.
  if (::strnlen(line, kLineBuffer) >= kLineBuffer) return -1;
  // Redirections, pipes, background runs and chains need the shell.
  if (std::strpbrk(line, kShellCharacters) != nullptr) return -1;

  std::array<char, kLineBuffer> copy{};
  std::strcpy(copy.data(), line);
  char* save = nullptr;
  char* word = ::strtok_r(copy.data(), kSeparators, &save);
  if (word == nullptr || !names_register_command(word)) return -1;

  std::array<char*, kMaxArguments> args{};
  int argc = 0;
  for (; word != nullptr; word = ::strtok_r(nullptr, kSeparators, &save)) {
    // Stopping at 63 words leaves the last slot for the null entry.
    if (argc == kMaxArguments - 1) return -1;
    args[static_cast<std::size_t>(argc++)] = word;
  }
  args[static_cast<std::size_t>(argc)] = nullptr;
  spiwrite_main(state, root, argc, args.data(), out, outSize);
  return 0;
}

}  // namespace solvane
