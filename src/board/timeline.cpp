/*
 * Carries board time through a run's leap seconds to UTC and to a wrong system clock, and reads
 * and writes the text form of the leap queue. utc_ns applies the current leap's TimeScale and then
 * the shift left by the earlier leaps; posix_ns adds the clock error on top. shifted_scale places
 * a queued leap on the board's timeline, settled_s gives the second from which the next leap may
 * replace it, and leapsec_name gives the daemon's name for a leap.
 */
#include "board/timeline.h"

#include <cstdio>
#include <sstream>

#include "board/board_clock.h"
#include "board/civil_time.h"

namespace solvane {

namespace {

// The kernel reports the wait for the rest of the minute after a leap.
constexpr std::int64_t kWaitSeconds = 60;

}  // namespace

std::int64_t Timeline::utc_ns(std::int64_t board_ns) const {
  // Example: after one earlier inserted second, shift is 1, and UTC reads one second behind what
  // the current leap alone gives.
  return leap.posix_ns(board_ns) - std::int64_t{shift} * kNanosPerSecond;
}

std::int64_t Timeline::posix_ns(std::int64_t board_ns) const {
  return utc_ns(board_ns) + clock_error_s * kNanosPerSecond;
}

std::optional<std::vector<ScheduledLeap>> parse_leap_queue(const std::string& text) {
  std::vector<ScheduledLeap> leaps;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    // Each word needs a sign and eight more characters; midnight_after then rejects non-dates. An
    // empty or all-blank text gives an empty queue, not nullopt.
    if (word.size() != 9 || (word[0] != '+' && word[0] != '-')) return std::nullopt;
    const std::string day = word.substr(1);
    if (!midnight_after(day)) return std::nullopt;
    leaps.push_back({day, word[0] == '+' ? 1 : -1});
  }
  return leaps;
}

std::string leap_queue_text(const std::vector<ScheduledLeap>& leaps) {
  std::string text;
  for (const ScheduledLeap& leap : leaps) {
    if (!text.empty()) text += ' ';
    // Writes the same "+day"/"-day" words, separated by single spaces, that parse_leap_queue
    // reads.
    text += (leap.step > 0 ? "+" : "-") + leap.day;
  }
  return text;
}

std::optional<TimeScale> shifted_scale(const ScheduledLeap& leap, int shift) {
  std::optional<TimeScale> scale = TimeScale::at_end_of(leap.day, leap.step);
  // Earlier leaps push board seconds ahead of UTC, so a leap at POSIX midnight M after one
  // inserted second lies at board second M + 1.
  if (scale) scale->leap_s += shift;
  return scale;
}

std::int64_t settled_s(const TimeScale& leap) {
  // The same point at which phase's kWait window closes.
  return (leap.step > 0 ? leap.leap_s + 1 : leap.leap_s) + kWaitSeconds;
}

std::string leapsec_name(const std::string& day) {
  // A day that is not a date falls back to second 0.
  const CivilTime after = civil_time(midnight_after(day).value_or(0));
  char name[48];
  std::snprintf(name, sizeof name, "%04d%02d%02d0000", after.year % 10000, after.month, after.day);
  return name;
}

}  // namespace solvane
