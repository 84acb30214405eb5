#include "platform/simple_line.h"

#include <algorithm>
#include <iterator>

namespace solvane {

namespace {

// Characters that mean nothing to the shell inside a word.
bool plain_character(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '_':
    case '-':
    case '.':
    case '/':
    case ',':
    case ':':
    case '+':
    case '@':
    case '%':
      return true;
    default:
      return false;
  }
}

bool separator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Reserved words and the shell's built-in commands that can be plain
// words: as a first word these do not run the program of that name (or
// there is none).
constexpr std::string_view kShellWords[] = {
    ".",     ":",     "alias", "bg",       "break",  "case",  "cd",      "command", "continue", "do",
    "done",  "echo",  "elif",     "else",   "esac",  "eval",    "exec",    "exit",     "export",
    "false", "fc",    "fg",       "fi",     "for",   "getopts", "hash",    "if",       "in",
    "jobs",  "kill",  "local",    "printf", "pwd",   "read",    "readonly", "return",  "set",
    "shift", "test",  "then",     "times",  "trap",  "true",    "type",    "ulimit",   "umask",
    "unalias", "unset", "until",  "wait",   "while"};

bool shell_word(std::string_view word) {
  return std::find(std::begin(kShellWords), std::end(kShellWords), word) != std::end(kShellWords);
}

}  // namespace

std::optional<std::vector<std::string>> simple_command_words(std::string_view line) {
  std::vector<std::string> words;
  bool line_ended = false;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (separator(c)) {
      if (c == '\n') line_ended = true;
      ++i;
      continue;
    }
    // Text after a line end is a second command.
    if (line_ended || !plain_character(c)) return std::nullopt;
    const std::size_t start = i;
    while (i < line.size() && plain_character(line[i])) ++i;
    if (i < line.size() && !separator(line[i])) return std::nullopt;
    words.emplace_back(line.substr(start, i - start));
  }
  if (words.empty() || shell_word(words.front())) return std::nullopt;
  return words;
}

}  // namespace solvane
