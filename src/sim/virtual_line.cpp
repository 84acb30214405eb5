#include "sim/virtual_line.h"

#include <algorithm>

#include "board/board_files.h"

namespace solvane::sim {

namespace {

class VirtualLine final : public LineInput {
 public:
  VirtualLine(std::string value_path, bool pps, Board& board, Scheduler& scheduler)
      : path_(std::move(value_path)), pps_(pps), board_(board), scheduler_(scheduler) {}

  std::optional<int> read() override {
    const auto text = read_file(board_.files(), path_, 64);
    if (!text) return std::nullopt;
    return line_level(text->c_str());
  }

  // The board runs first at equal times, so the new level is in the file
  // when this thread wakes at the edge.
  void wait(std::chrono::microseconds /*poll_interval*/) override {
    const std::int64_t now = scheduler_.now_ns();
    const std::int64_t next = pps_ ? board_.next_pps_edge_ns() : board_.next_step_ns();
    scheduler_.sleep_until(std::max(next, now + 1));
  }

 private:
  std::string path_;
  bool pps_;
  Board& board_;
  Scheduler& scheduler_;
};

}  // namespace

std::unique_ptr<LineInput> VirtualLineOpener::open(const std::string& value_path, Clock& /*clock*/) {
  const bool pps = value_path == line_value_path(board_.root(), 19);
  return std::make_unique<VirtualLine>(value_path, pps, board_, scheduler_);
}

}  // namespace solvane::sim
