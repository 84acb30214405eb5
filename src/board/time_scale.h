// The board's timeline against the clock the NTP tools and the daemon see.
// The board counts every second, an inserted leap second too: its pulse,
// its FPGA and its time of day never repeat or skip a second. The POSIX
// clock shows an inserted second (23:59:60 UTC) as a second run of 23:59:59,
// as the kernel does, and from then on lags the board's time by one second;
// at a deleted second it goes from 23:59:58 straight to 00:00:00 and from
// then on leads the board's time by one second.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace solvane {

// Where the board's time stands against a scheduled leap second.
enum class LeapPhase {
  kNone,      // no leap second near
  kArmed,     // the leap day, before the leap
  kInserting, // the inserted second itself (an inserted leap only)
  kWait,      // the rest of the minute after the leap
};

struct TimeScale {
  // Board second at which the POSIX clock parts from the board's time: for
  // an inserted second the inserted second itself, which is also the POSIX
  // second of the midnight after the leap day; for a deleted one the
  // board's second that the POSIX clock shows as that midnight. 0: none.
  std::int64_t leap_s = 0;
  // +1: an inserted second, -1: a deleted one.
  int step = 1;

  // The POSIX clock at a board time.
  std::int64_t posix_ns(std::int64_t board_ns) const;
  LeapPhase phase(std::int64_t board_ns) const;
  // The leap is announced (the leap day, and an inserted second itself).
  bool announced(std::int64_t board_ns) const;
  // step from the leap on: what the TAI-UTC offset has gained.
  int tai_step(std::int64_t board_ns) const;

  // The scale of an inserted (step +1) or deleted (step -1) second at the
  // end of the day "YYYYMMDD"; nullopt when the text is not such a date.
  static std::optional<TimeScale> at_end_of(const std::string& yyyymmdd, int step);
};

// The POSIX second of the midnight after the day "YYYYMMDD"; nullopt when
// the text is not such a date (1970 to 9999).
std::optional<std::int64_t> midnight_after(const std::string& yyyymmdd);

}  // namespace solvane
