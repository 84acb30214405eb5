// Command lines that need no shell. A line made only of plain words (no
// quoting, expansion, redirection, operator, comment or assignment) whose
// first word is not one of the shell's own commands means exactly "run
// this program with these arguments": the runner starts it directly and
// saves the shell's process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane {

// The words of a line the shell would run as one plain program, split at
// blanks, tabs and line ends; nothing when the line needs the shell.
std::optional<std::vector<std::string>> simple_command_words(std::string_view line);

}  // namespace solvane
