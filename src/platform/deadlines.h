// How long each program the daemon runs may take before the command runner
// kills it. One table, looked up by the program word of a command line (and,
// where one program serves two threads, its first arguments). Every runner
// takes its deadlines from a table of this kind: the process runner, the
// recording runner of the tests and the simulation's runner; the daemon's
// own table is program_deadlines(), kept in deadlines.cpp.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane {

// A command's time from its start to its kill; nullopt: never killed.
using Deadline = std::optional<std::chrono::milliseconds>;
inline constexpr Deadline kNoDeadline = std::nullopt;

// The deadline of a program without an entry of its own. The PPS thread's
// queries keep it: a hung query there must end early enough that the
// control word drops its qualification before five pulses go unhandled.
inline constexpr std::chrono::milliseconds kCommandDeadline{3000};

struct ProgramDeadline {
  // The program's name, optionally followed by its first arguments, as
  // blank-separated words: "ntpq", "ntpq -c clockvar".
  std::string command;
  Deadline deadline;
};

class DeadlineTable {
 public:
  DeadlineTable(const std::vector<ProgramDeadline>& entries, Deadline fallback);
  // No entries: every line gets the one deadline.
  static DeadlineTable uniform(Deadline deadline) { return DeadlineTable({}, deadline); }

  // The deadline of a command line: that of the entry matching the most
  // leading words of the line, else the fallback. The program word is
  // compared by its last path component, so "./fpgaload" and
  // "/usr/bin/riruva" are fpgaload and riruva.
  Deadline of(std::string_view line) const;

 private:
  struct Entry {
    std::vector<std::string> words;
    Deadline deadline;
  };
  std::vector<Entry> entries_;
  Deadline fallback_;
};

// The daemon's table.
const DeadlineTable& program_deadlines();

// The words of a command line, split at blanks, tabs and line ends.
std::vector<std::string> command_words(std::string_view line);

}  // namespace solvane
