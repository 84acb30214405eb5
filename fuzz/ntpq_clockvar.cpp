// "ntpq -c clockvar" (Nav_Parse): the time code's validity letter and time
// of day. A time code that never changes counts at most ten good seconds in
// a row, so it never qualifies the reference.
#include <string>

#include "fuzz_support.h"
#include "timing/reference_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace solvane;
  fuzz::FuzzBoard& board = fuzz::board();
  board.begin();
  board.runner.answer("ntpq -c clockvar", fuzz::text_of(data, size));

  Daemon d(board.platform, board.registers);
  // The same answer, second after second: after the first reset the counts
  // repeat every eleven seconds, so two rounds show it never reaches the
  // qualifying count.
  for (int second = 0; second < 22; ++second) {
    Nav_Parse(d);
    fuzz::check(d.qual.sync_count >= 0 && d.qual.sync_count <= 10, "a frozen time code counts at most ten good seconds");
  }
  return 0;
}
