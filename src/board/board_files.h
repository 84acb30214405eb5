// The files of a simulated board root: its own folder <root>/board (state,
// call log, loader record, control socket), whole-file writes, GPIO value
// files, and the creation of a fresh root with every file the daemon and
// its tools expect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace solvane {

// <root>/board/<name>.
std::string board_file(const std::string& root, const std::string& name);
std::string state_path(const std::string& root);
std::string log_path(const std::string& root);
std::string loader_record_path(const std::string& root);
std::string control_socket_path(const std::string& root);

// Each function that reads or writes the board root takes the Files the
// root is kept in (the simulation keeps it in memory); the forms without
// them use the host's.

// Writes content to a temporary file beside path and renames it over path,
// so a reader sees the old or the new content, never a part.
bool write_file_whole(Files& files, const std::string& path, const std::string& content);
bool write_file_whole(const std::string& path, const std::string& content);
// The content, at most limit bytes; nullopt when the file cannot be read.
std::optional<std::string> read_file(const std::string& path, std::size_t limit = 1 << 20);

// GPIO line value files under <root>/sys/class/gpio.
std::string line_value_path(const std::string& root, int line);
// Writes the level and a line feed in place: one pwrite at offset 0 into the
// same file (created when missing, cut when it held more), so a reader that
// keeps the value file open, as on sysfs, sees each new level in it. The
// board's default.
bool write_line(Files& files, const std::string& root, int line, int level);
bool write_line(const std::string& root, int line, int level);
// Writes the level and a line feed into a new file renamed over the value
// file, as many programs write files; a reader that keeps the old file open
// must notice the replacement.
bool replace_line(Files& files, const std::string& root, int line, int level);
// The level in the value file (its first character); nullopt when missing
// or not a digit.
std::optional<int> read_line(Files& files, const std::string& root, int line);
std::optional<int> read_line(const std::string& root, int line);

// The board's call log: one line per stand-in call, "<seconds>.<micro> <name> <args>".
struct LogEntry {
  double time = 0;
  std::string name;
  std::string args;  // arguments joined by single blanks
};
void append_log(Files& files, const std::string& root, std::int64_t now_ns, const std::string& name,
                const std::vector<std::string>& args);
void append_log(const std::string& root, std::int64_t now_ns, const std::string& name,
                const std::vector<std::string>& args);
std::vector<LogEntry> read_log(Files& files, const std::string& root);
std::vector<LogEntry> read_log(const std::string& root);

// Appends "<edge> <first access> <time loaded> <control written>" in
// nanoseconds of the board's clock, -1 for what did not come.
struct PulseTiming;
void append_latency(Files& files, const std::string& path, const PulseTiming& timing);

// Where each program of the board lives, relative to the root; "" when
// the name is not one of the board's programs.
std::string program_path(const std::string& root, const std::string& name);
// Where a program that is made missing is kept meanwhile.
std::string parked_program_path(const std::string& root, const std::string& name);
std::vector<std::string> program_names();

// The lines the daemon uses, and the level each input starts at.
struct LineStart {
  int line;
  int level;
};
const std::vector<LineStart>& board_lines();

struct CreateOptions {
  std::string bin_dir;  // folder of solvane-board and spiWrite
  int dac = -1;         // a saved DAC value to start from; < 0: none
};

// Makes a fresh board root. An existing board root (it holds the board's
// marker) is replaced; any other non-empty folder is refused.
bool create_board_root(const std::string& root, const CreateOptions& options, std::string* error);

// Text between single quotes for a shell line.
std::string shell_quote(const std::string& text);

}  // namespace solvane
