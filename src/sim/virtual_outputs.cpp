/*
 * Routes the daemon's line writes: a line the board takes in memory through drive_line gets no
 * file write; any other path has its value file written in the board's files, and for a line path
 * the board is told the digit the file now starts with.
 */
#include "sim/virtual_outputs.h"

#include <optional>
#include <string_view>

namespace solvane::sim {

// Takes the digits between the last gpio folder and /value: "<root>/sys/class/gpio/gpio19/value"
// gives 19. No digits, more than four, or any non-digit gives -1, so a path like ".../gpioX/value"
// is no line.
int line_of_value_path(const std::string& value_path) {
  constexpr std::string_view kFolder = "/sys/class/gpio/gpio";
  constexpr std::string_view kFile = "/value";
  const std::string_view path(value_path);
  if (path.size() < kFile.size() || path.substr(path.size() - kFile.size()) != kFile) return -1;
  const std::string_view head = path.substr(0, path.size() - kFile.size());
  const std::size_t folder = head.rfind(kFolder);
  if (folder == std::string_view::npos) return -1;
  const std::string_view digits = head.substr(folder + kFolder.size());
  if (digits.empty() || digits.size() > 4) return -1;
  int line = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    line = line * 10 + (c - '0');
  }
  return line;
}

// An empty text gives nullopt, since its terminating NUL is no digit.
std::optional<int> leading_digit(const char* text) {
  if (*text < '0' || *text > '9') return std::nullopt;
  return *text - '0';
}

int VirtualLineOutputs::set(const std::string& value_path, int level) {
  const int line = line_of_value_path(value_path);
  // When drive_line reports false, or the path names no line, the level goes through the file
  // instead.
  if (line >= 0 && board_.drive_line(line, level)) return 0;
  const int result = write_line_level(board_.files(), value_path, level);
  // Written in place: the file now starts with the level's text.
  if (result == 0 && line >= 0) board_.follow_line(line, leading_digit(std::to_string(level).c_str()));
  return result;
}

int VirtualLineOutputs::put(const std::string& value_path, const char* text) {
  const int result = write_line_text(board_.files(), value_path, text);
  const int line = line_of_value_path(value_path);
  // The board is told only after a successful write to a line's value file, so a failed write
  // leaves its idea of the level unchanged.
  if (result == 0 && line >= 0) board_.follow_line(line, leading_digit(text));
  return result;
}

}  // namespace solvane::sim
