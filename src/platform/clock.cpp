#include "platform/clock.h"

#include <cerrno>
#include <time.h>

namespace solvane {

std::time_t SystemClock::now() { return ::time(nullptr); }

std::tm SystemClock::local_time(std::time_t t) {
  std::tm result{};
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
