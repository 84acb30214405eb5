// Watched input lines in virtual time: a read reads the line's value file;
// a wait jumps the waiting thread's time to the board's next change of the
// line (for line 19 the next pulse edge, for any other line the board's next
// step) instead of polling every 500 microseconds.
#pragma once

#include <memory>
#include <string>

#include "board/board.h"
#include "platform/line_input.h"
#include "sim/scheduler.h"

namespace solvane::sim {

class VirtualLineOpener final : public LineOpener {
 public:
  VirtualLineOpener(Board& board, Scheduler& scheduler) : board_(board), scheduler_(scheduler) {}
  std::unique_ptr<LineInput> open(const std::string& value_path, Clock& clock) override;

 private:
  Board& board_;
  Scheduler& scheduler_;
};

}  // namespace solvane::sim
