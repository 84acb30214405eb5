// The host's clock: the second it gives and the zone it converts in.
#include "platform/clock.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <time.h>

#include <gtest/gtest.h>

namespace solvane {
namespace {

timespec precise_now() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

// Just after a whole second the coarse clock still gives the second before;
// now() must never name a second earlier than a precise reading taken just
// before it. Each round sleeps to 2 ms before a boundary and reads in a
// tight loop until 20 ms after it.
TEST(SystemClockTest, NowNeverLagsThePreciseClockAcrossSecondBoundaries) {
  SystemClock clock;
  constexpr int kBoundaries = 5;
  long reads_after_boundary = 0;
  for (int round = 0; round < kBoundaries; ++round) {
    timespec wake = precise_now();
    if (wake.tv_nsec >= 998000000) wake.tv_sec += 1;
    wake.tv_nsec = 998000000;
    while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &wake, nullptr) != 0) {
    }
    const time_t boundary = wake.tv_sec + 1;
    for (;;) {
      const timespec before = precise_now();
      const std::time_t second = clock.now();
      ASSERT_GE(second, before.tv_sec) << "precise " << before.tv_sec << "." << before.tv_nsec;
      if (before.tv_sec >= boundary) ++reads_after_boundary;
      if (before.tv_sec == boundary && before.tv_nsec > 20000000) break;
      if (before.tv_sec > boundary) break;
    }
  }
  EXPECT_GT(reads_after_boundary, 0);
}

// Sets TZ for the life of the object and puts the old value back.
class ZoneSetting {
 public:
  ZoneSetting() {
    if (const char* old = std::getenv("TZ")) saved_ = old;
  }
  ~ZoneSetting() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneSetting(const ZoneSetting&) = delete;
  ZoneSetting& operator=(const ZoneSetting&) = delete;
  void set(const char* zone) { ::setenv("TZ", zone, 1); }

 private:
  std::optional<std::string> saved_;
};

// The local time of a second follows a change of zone made while the
// daemon runs, as a fresh localtime each second would.
TEST(SystemClockTest, LocalTimeFollowsAChangeOfZone) {
  SystemClock clock;
  ZoneSetting zone;
  const std::time_t t = 1772615117;  // 2026-03-04 09:05:17 UTC
  struct ZoneCase {
    const char* zone;
    int hour;
  };
  for (const ZoneCase& c : {ZoneCase{"UTC0", 9}, ZoneCase{"JST-9", 18}, ZoneCase{"UTC0", 9}}) {
    zone.set(c.zone);
    const std::tm local = clock.local_time(t);
    EXPECT_EQ(c.hour, local.tm_hour) << c.zone;
    EXPECT_EQ(5, local.tm_min) << c.zone;
  }
}

}  // namespace
}  // namespace solvane
