// The board's settings as the stand-ins read them from its state file, kept
// in memory: parsed again only after the board has written the file anew.
// Gives what parsing the file would give, without reading it at every call.
#pragma once

#include <cstdint>
#include <mutex>

#include "board/board.h"
#include "board/board_state.h"

namespace solvane::sim {

class BoardStateCache {
 public:
  explicit BoardStateCache(const Board& board) : board_(board), settings_(parse_settings("")) {}
  BoardSettings settings();

 private:
  const Board& board_;
  std::mutex mutex_;  // guards the two below
  std::uint64_t generation_ = 0;
  BoardSettings settings_;
};

}  // namespace solvane::sim
