// Running command lines: the built-in command's lines in process, every
// other line through the runner (as the shell runs it); and picking words
// out of a line.
#pragma once

#include <memory>

#include <sys/types.h>

#include "platform/runner.h"

namespace solvane {

struct Daemon;
struct Platform;

// A command that runs in process in place of the program of its name: the
// register command (hw/register_command.h). Command lines ask it first, so
// this layer needs to know nothing of what it runs.
class BuiltInCommand {
 public:
  // Runs line when it is one of this command's lines, its output text into
  // out (outSize bytes; out may be null). 0 when it ran, -1 when the line is
  // not one of its own.
  virtual int run(const char* line, char* out, int outSize) = 0;
  // Whether read pipes on its lines run in process too; false sends them to
  // the runner as the program of its own.
  virtual bool runs_pipes() const = 0;

 protected:
  BuiltInCommand() = default;
  BuiltInCommand(const BuiltInCommand&) = default;
  BuiltInCommand& operator=(const BuiltInCommand&) = default;
  ~BuiltInCommand() = default;
};

// Where command lines go: the built-in command takes its own lines, the
// platform's runner every other one.
struct CommandLines {
  Platform& os;
  BuiltInCommand& built_in;
};

// From now on, commands the runner kills at their deadline are told in the
// error log by program: the first kill in a line of its own, further ones
// counted (kill_log.h). Called once at worker start.
void log_command_timeouts(Daemon& d);

// Runs a command line; the built-in command's lines in process, anything
// else as "/bin/sh -c" runs it (a line of plain words without the shell).
// 0: ran; -1: no child; -2: wait failed; -3: wait given up.
int vsystem(CommandLines& lines, const char* line);

// The built-in command's lines only, with open type exactly "r"; the output
// text in out. -1 otherwise.
int vpopen(CommandLines& lines, const char* line, const char* type, char* out, int outSize);

// A read pipe on a command line. A line of the built-in command runs in
// process (unless the command sends its pipes to the runner) and its output
// text, the same as the program of its own prints, is read back through the
// Pipe; closing it gives 0. Any other line goes to the command runner. Null
// when no pipe can be had.
std::unique_ptr<Pipe> open_register_pipe(CommandLines& lines, const char* line);

// Starts a line of at most 127 characters and 15 blank-separated words
// without a shell and without waiting; the child's pid, or -1 (also for a
// line over those limits).
pid_t vsystem_pid(Platform& os, const char* line);

// Copies count words from index first of src into dst (size bytes), joined
// by single blanks. 0 when done, -1 when src is over 255 characters or dst is
// too small (dst then holds what fitted, terminated).
int copyWords(char* dst, const char* src, int size, int first, int count);

}  // namespace solvane
