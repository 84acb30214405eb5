#include "platform/clock.h"

#include <cerrno>
#include <time.h>

namespace solvane {

// The precise real-time clock: time() reads the kernel's coarse clock,
// which for up to a tick after each whole second still gives the second
// before, so a second handled just after its pulse would be named wrongly.
std::time_t SystemClock::now() {
  timespec precise{};
  ::clock_gettime(CLOCK_REALTIME, &precise);
  return precise.tv_sec;
}

std::tm SystemClock::local_time(std::time_t t) {
  std::tm result{};
  // localtime_r alone reads the time zone once; tzset looks again, so the
  // local time follows a change of zone as localtime does.
  ::tzset();
  ::localtime_r(&t, &result);
  return result;
}

void SystemClock::sleep_for(std::chrono::microseconds duration) {
  if (duration.count() <= 0) return;
  timespec request{};
  request.tv_sec = static_cast<time_t>(duration.count() / 1000000);
  request.tv_nsec = static_cast<long>((duration.count() % 1000000) * 1000);
  timespec remaining{};
  while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

}  // namespace solvane
