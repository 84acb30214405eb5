// The command runner of the simulation: every line the daemon runs is
// answered in process, without starting a process. The stand-ins answer
// through the same functions as the simulated board's programs; the register
// command run as a program is the built-in one with a state of its own; the
// file tools act on the board root; each call is written to the board's log
// as the board's programs write it. A line that has not ended at its
// deadline (a hanging or slow stand-in) is killed as the process runner
// kills it: virtual time has passed by the deadline, the output is dropped
// and the end report is told of the kill. The deadlines come from the
// table the process runner uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board/board_clock.h"
#include "board/tools.h"
#include "platform/runner.h"
#include "platform/spi_port.h"

namespace solvane::sim {

class VirtualRunner final : public CommandRunner {
 public:
  // root: the board root; the daemon's working directory is
  // <root>/usr/bin/Solvane and its PATH <root>/board/tools.
  VirtualRunner(std::string root, BoardClock& clock, SpiPortOpener open_port,
                DeadlineTable deadlines = program_deadlines());

  int shell(const std::string& line) override;
  std::unique_ptr<Pipe> open_read(const std::string& line) override;
  pid_t spawn(const std::vector<std::string>& argv) override;

  // The stand-ins reach the board through link instead of its files.
  void link_board(BoardLink link) { link_ = std::move(link); }

  // Lines run so far (every call of shell, open_read and spawn).
  std::uint64_t lines_run() const { return lines_run_; }

 private:
  struct Result {
    std::string out;
    int status = 0;
    bool killed = false;  // the deadline passed before the line ended
  };
  // A whole line: commands separated by ";" run one after the other, until
  // the virtual time ends_ns.
  Result run_line(const std::string& line, std::int64_t ends_ns);
  // Runs a line from now with the deadline; reports it when killed.
  Result run_with_deadline(const std::string& line);
  Result run_command(std::string command, std::int64_t ends_ns);
  Result run_program(const std::vector<std::string>& words, std::int64_t ends_ns);
  // A file tool acts on the board root once the board lets it (a slow or
  // hanging tool waits first, up to left_ns).
  Result run_file_tool(const std::string& name, const std::vector<std::string>& args, std::int64_t left_ns);
  Result run_register_command(const std::vector<std::string>& words);
  // The board root's files: the link's, else the host's.
  Files& files() const;
  // The file a program word names as the shell finds it; "" when none.
  std::string resolve(const std::string& word) const;

  std::string root_;
  BoardClock& clock_;
  SpiPortOpener open_port_;
  BoardLink link_;
  std::uint64_t lines_run_ = 0;
  pid_t next_pid_ = 1000;
};

}  // namespace solvane::sim
