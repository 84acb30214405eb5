// The board's timeline against UTC and against the system clock over a
// whole run: the leap seconds scheduled one after another, and a system
// clock that is wrong (as after a boot without a hardware clock) until the
// NTP daemon steps it. The board, its pulse and its FPGA count every second;
// UTC repeats or skips a second at each leap; the system clock shows UTC
// plus its error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/time_scale.h"

namespace solvane {

struct Timeline {
  // The leap near now or the last one passed, in board seconds (0: none).
  TimeScale leap;
  // The steps of the leaps before it, all passed: UTC's lag behind the
  // board before this leap.
  int shift = 0;
  // The system clock minus UTC, in seconds.
  std::int64_t clock_error_s = 0;

  Timeline() = default;
  Timeline(const TimeScale& current, int before, std::int64_t error)
      : leap(current), shift(before), clock_error_s(error) {}

  // UTC (the POSIX count, without the clock's error) at a board time.
  std::int64_t utc_ns(std::int64_t board_ns) const;
  // The system clock at a board time: what ntptime, ntpq and the worker see.
  std::int64_t posix_ns(std::int64_t board_ns) const;
  LeapPhase phase(std::int64_t board_ns) const { return leap.phase(board_ns); }
  bool announced(std::int64_t board_ns) const { return leap.announced(board_ns); }
};

// A leap second scheduled for the end of a UTC day.
struct ScheduledLeap {
  std::string day;  // "YYYYMMDD"
  int step = 1;     // +1 inserted, -1 deleted
};

// "+YYYYMMDD -YYYYMMDD ...": the leaps in order; nullopt when a word is not
// a sign and a date.
std::optional<std::vector<ScheduledLeap>> parse_leap_queue(const std::string& text);
std::string leap_queue_text(const std::vector<ScheduledLeap>& leaps);

// The leap's TimeScale when shift earlier leaps lie before it: its board
// second moves by their steps. nullopt when the day is not a date.
std::optional<TimeScale> shifted_scale(const ScheduledLeap& leap, int shift);

// The first board second after the leap's wait: from then on the next leap
// may take its place.
std::int64_t settled_s(const TimeScale& leap);

// The NTP daemon's name of a leap at the end of the day "YYYYMMDD": the
// midnight it ends the day at, "YYYYMMDD0000".
std::string leapsec_name(const std::string& day);

}  // namespace solvane
