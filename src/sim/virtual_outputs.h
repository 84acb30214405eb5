// Output lines in one process: a line the board follows in memory (the
// DAC's serial line) is handed to the board model, without a file write;
// any other line's value file is written as on the appliance (in the
// board's files), and the level it now starts with is told to the board,
// which follows the front panel's lines and the antenna supply that way
// instead of reading their files.
#pragma once

#include <optional>
#include <string>

#include "board/board.h"
#include "platform/line_output.h"

namespace solvane::sim {

class VirtualLineOutputs final : public LineOutputs {
 public:
  explicit VirtualLineOutputs(Board& board) : board_(board) {}
  int set(const std::string& value_path, int level) override;
  int put(const std::string& value_path, const char* text) override;

 private:
  Board& board_;
};

// The line number of a value file path ("<root>/sys/class/gpio/gpioN/value"),
// or -1 when the path is not one.
int line_of_value_path(const std::string& value_path);

// The digit text starts with, as the board reads a value file; nullopt when
// it starts with none.
std::optional<int> leading_digit(const char* text);

}  // namespace solvane::sim
