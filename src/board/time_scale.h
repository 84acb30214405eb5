// The board's timeline against the clock the NTP tools and the daemon see.
// The board counts every second, an inserted leap second too: its pulse,
// its FPGA and its time of day never repeat a second. The POSIX clock shows
// the inserted second (23:59:60 UTC) as a second run of 23:59:59, as the
// kernel does, and from then on lags the board's time by one second.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace solvane {

// Where the board's time stands against a scheduled inserted leap second.
enum class LeapPhase {
  kNone,      // no leap second near
  kArmed,     // the leap day, before the inserted second
  kInserting, // the inserted second itself
  kWait,      // the rest of the minute after it
};

struct TimeScale {
  // Board second of the inserted second, which is also the POSIX second of
  // the midnight after the leap day; 0: none scheduled.
  std::int64_t leap_s = 0;

  // The POSIX clock at a board time.
  std::int64_t posix_ns(std::int64_t board_ns) const;
  LeapPhase phase(std::int64_t board_ns) const;
  // The leap is announced (the leap day and the inserted second).
  bool announced(std::int64_t board_ns) const;
  // 1 from the inserted second on: what the TAI-UTC offset has gained.
  int tai_step(std::int64_t board_ns) const;
};

// The POSIX second of the midnight after the day "YYYYMMDD"; nullopt when
// the text is not such a date (1970 to 9999).
std::optional<std::int64_t> midnight_after(const std::string& yyyymmdd);

}  // namespace solvane
