// The command runner: the only place that starts processes. Shell command
// lines run in a child as "/bin/sh -c" would run them and are waited for;
// read pipes give a command's standard output.
//
// Deadline contract (every runner, real or virtual, keeps it): each line
// has the deadline its runner's table (deadlines.h) gives its program. A
// shell line or read pipe whose command has not ended that long after its
// start is killed with its whole process group; it then reads as empty
// output (a pipe gives end of output at once, whatever the command printed
// before), shell() returns -3, and the runner tells its end report, once,
// the program word of the line and that it was killed. A line that ends in
// time is told to the end report too. What the caller then does with
// missing output is the caller's own business.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/child_reaper.h"
#include "platform/deadlines.h"

namespace solvane {

// The read end of a command's standard output. Closing it (explicitly or by
// destruction) waits for the command, up to its deadline.
class Pipe {
 public:
  virtual ~Pipe() = default;
  // Line-oriented read with fgets semantics: at most size - 1 characters,
  // stops after a line feed, terminates. Null at end of output or on error.
  virtual char* gets(char* buffer, int size) = 0;
  // Block read with fread semantics: up to count bytes, 0 at end or on error.
  virtual std::size_t read(char* buffer, std::size_t count) = 0;
  // True once a read has failed (ferror).
  virtual bool failed() const = 0;
  // Waits for the command; returns its wait status, or -1. Later calls
  // return the first result.
  virtual int close() = 0;
};

class CommandRunner {
 public:
  // Told, as each shell line or read pipe ends, the program word of its line
  // and whether its deadline killed it.
  using EndReport = std::function<void(const std::string& program, bool killed)>;

  explicit CommandRunner(DeadlineTable deadlines = program_deadlines()) : deadlines_(std::move(deadlines)) {}
  virtual ~CommandRunner() = default;
  // Runs the line as "/bin/sh -c" does and waits for the child. 0: the child
  // ended (its exit status is not examined); -1: no child was created;
  // -2: waiting failed; -3: the deadline passed and the child was killed.
  virtual int shell(const std::string& line) = 0;
  // Starts the line through the shell with its standard output readable;
  // null when it cannot be started.
  virtual std::unique_ptr<Pipe> open_read(const std::string& line) = 0;
  // Starts argv[0] by PATH search without a shell and without waiting.
  // Returns the child's pid, or -1.
  virtual pid_t spawn(const std::vector<std::string>& argv) = 0;

  // Set once, before any thread runs commands.
  void set_end_report(EndReport report) { report_ = std::move(report); }
  // Calls the report with the first word of line (nothing when none is set).
  void report_end(const std::string& line, bool killed) const;

  // The deadline of a line, from this runner's table.
  Deadline deadline_of(const std::string& line) const { return deadlines_.of(line); }

 private:
  DeadlineTable deadlines_;
  EndReport report_;
};

// Whether a line of plain words (simple_line.h) starts its program
// directly or, as every other line, through "/bin/sh -c".
enum class ShellUse { OnlyWhereNeeded, Always };

// Runs real processes on the host. Each shell line and pipe runs in a
// process group of its own, so that its deadline kills whatever it started.
// A killed child is waited for kKillGrace at most; one that has not ended
// by then is reaped at a later run.
class ProcessRunner final : public CommandRunner {
 public:
  explicit ProcessRunner(DeadlineTable deadlines = program_deadlines(),
                         ShellUse shell_use = ShellUse::OnlyWhereNeeded)
      : CommandRunner(std::move(deadlines)), shell_use_(shell_use) {}
  int shell(const std::string& line) override;
  std::unique_ptr<Pipe> open_read(const std::string& line) override;
  pid_t spawn(const std::vector<std::string>& argv) override;

  // Killed children that had not ended within their grace, not yet reaped.
  std::size_t leftover_children() { return reaper_.collect(); }

 private:
  ShellUse shell_use_;
  ChildReaper reaper_;
};

}  // namespace solvane
