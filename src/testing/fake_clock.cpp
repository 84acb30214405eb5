/*
 * Keeps the virtual time as microseconds since the epoch in one atomic counter, so test threads
 * can read and move it without a lock. now drops the sub-second part, local_time reads any instant
 * as UTC, and sleep_for moves the same counter that advance does, adds to the slept total, then
 * pauses in real time or only yields.
 */
#include "testing/fake_clock.h"

#include <thread>

namespace solvane {

FakeClock::FakeClock() : now_us_(0) { set(2026, 3, 4, 9, 5, 0); }

void FakeClock::set(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, the same zone local_time's gmtime_r gives back, so a time set
  // here shows the same fields whatever the host's zone.
  set_epoch(::timegm(&tm));
}

void FakeClock::set_epoch(std::time_t t) { now_us_.store(static_cast<std::int64_t>(t) * 1000000); }

void FakeClock::advance(std::chrono::microseconds by) { now_us_.fetch_add(by.count()); }

std::time_t FakeClock::now() { return static_cast<std::time_t>(now_us_.load() / 1000000); }

std::tm FakeClock::local_time(std::time_t t) {
  std::tm result{};
  ::gmtime_r(&t, &result);
  return result;
}

void FakeClock::sleep_for(std::chrono::microseconds duration) {
  slept_us_.fetch_add(duration.count());
  advance(duration);
  const std::int64_t pause = real_pause_us_.load();
  if (pause > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(pause));
  } else {
    std::this_thread::yield();
  }
}

}  // namespace solvane
