// The command runner: the only place that starts processes. Shell command
// lines run in a child "/bin/sh -c" and are waited for; read pipes give a
// command's standard output.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace solvane {

// The read end of a command's standard output. Closing it (explicitly or by
// destruction) waits for the command.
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
  virtual ~CommandRunner() = default;
  // Runs the line with "/bin/sh -c" and waits for the child. 0: the child
  // ended (its exit status is not examined); -1: no child was created;
  // -2: waiting failed; -3: waiting was given up after 120 interrupted waits.
  virtual int shell(const std::string& line) = 0;
  // Starts the line through the shell with its standard output readable;
  // null when it cannot be started.
  virtual std::unique_ptr<Pipe> open_read(const std::string& line) = 0;
  // Starts argv[0] by PATH search without a shell and without waiting.
  // Returns the child's pid, or -1.
  virtual pid_t spawn(const std::vector<std::string>& argv) = 0;
};

// Runs real processes on the host.
class ProcessRunner final : public CommandRunner {
 public:
  int shell(const std::string& line) override;
  std::unique_ptr<Pipe> open_read(const std::string& line) override;
  pid_t spawn(const std::vector<std::string>& argv) override;
};

}  // namespace solvane
