// Running command lines: the built-in register command in process, every
// other line through the runner (as the shell runs it); and picking words
// out of a line.
#pragma once

#include <memory>

#include <sys/types.h>

#include "platform/runner.h"

namespace solvane {

struct Daemon;
struct Platform;

// From now on, commands the runner kills at their deadline are told in the
// error log by program: the first kill in a line of its own, further ones
// counted (kill_log.h). Called once at worker start.
void log_command_timeouts(Daemon& d);

// Runs a command line; the built-in register command in process, anything
// else as "/bin/sh -c" runs it (a line of plain words without the shell). 0: ran; -1: no child; -2: wait failed;
// -3: wait given up.
int vsystem(Platform& os, const char* line);

// Runs line in process when it names the built-in register command (shorter
// than 512 characters, none of "<>|&;", first word ending in "spiWrite", at
// most 63 words). 0 when it ran, -1 when it is not a built-in line.
int vsystem_integrated(Platform& os, const char* line, char* out, int outSize);

// Built-in lines only, with open type exactly "r"; -1 otherwise.
int vpopen(Platform& os, const char* line, const char* type, char* out, int outSize);

// A read pipe on a command line. A built-in register line runs in process
// (unless the platform sends register pipes to the runner) and its output
// text, the same as the program of its own prints, is read back through the
// Pipe; closing it gives 0. Any other line goes to the command runner. Null
// when no pipe can be had.
std::unique_ptr<Pipe> open_register_pipe(Platform& os, const char* line);

// Starts a line of at most 127 characters and 15 blank-separated words
// without a shell and without waiting; the child's pid, or -1 (also for a
// line over those limits).
pid_t vsystem_pid(Platform& os, const char* line);

// Copies count words from index first of src into dst (size bytes), joined
// by single blanks. 0 when done, -1 when src is over 255 characters or dst is
// too small (dst then holds what fitted, terminated).
int copyWords(char* dst, const char* src, int size, int first, int count);

}  // namespace solvane
