/*
 * Reads the host's system clock as nanoseconds since the Unix epoch, and sleeps the calling thread
 * until such a time, both through std::chrono's system_clock.
 */
#include "board/board_clock.h"

#include <chrono>
#include <thread>

namespace solvane {

std::int64_t RealBoardClock::now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void RealBoardClock::sleep_until_ns(std::int64_t when) {
  // duration_cast truncates the nanosecond count to system_clock's own tick when that tick is
  // coarser.
  const std::chrono::system_clock::time_point target{
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(when))};
  std::this_thread::sleep_until(target);
}

}  // namespace solvane
