// The board's settings as the stand-ins read them from its state file, kept
// in memory: parsed again only after the board has written the file anew
// with another settings part. Gives what parsing the file would give,
// without reading it at every call.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "board/board.h"
#include "board/board_state.h"

namespace solvane::sim {

class BoardStateCache {
 public:
  explicit BoardStateCache(const Board& board) : board_(board), settings_(parse_settings("")) {}
  BoardSettings settings();

  // The part of a state text before the board's status (which follows the
  // settings and changes at every write); the whole text when it has none.
  static std::string_view settings_part(std::string_view text);

 private:
  const Board& board_;
  std::mutex mutex_;  // guards the three below
  std::uint64_t generation_ = 0;
  // The settings part of the text settings_ was parsed from: a new text
  // with the same part gives the same settings (the status part holds none
  // of their keys), so it is not parsed again.
  std::string parsed_part_;
  BoardSettings settings_;
};

}  // namespace solvane::sim
