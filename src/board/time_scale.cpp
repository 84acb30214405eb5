/*
 * Maps board time onto the POSIX clock around one scheduled leap second, and turns a "YYYYMMDD"
 * date into the POSIX second of the midnight after it. posix_ns and tai_step both key on leap_s:
 * from that board second on, the POSIX clock moves by step. phase places a board second in the
 * armed day, the inserted second or the wait that follows. at_end_of builds a scale from a date
 * through midnight_after, which checks the date by converting it with days_from_civil and back
 * with civil_time.
 */
#include "board/time_scale.h"

#include "board/board_clock.h"
#include "board/civil_time.h"

namespace solvane {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// The kernel reports the wait state for the rest of the minute after the leap.
constexpr std::int64_t kWaitSeconds = 60;

// Reads count decimal digits starting at from; the caller must ensure the text is long enough, as
// midnight_after does with its size check. On a non-digit, *value is left untouched.
bool digits(const std::string& text, std::size_t from, std::size_t count, int* value) {
  int result = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    result = result * 10 + (text[i] - '0');
  }
  *value = result;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(int year, int month, int day) {
  // Years are counted from March, so that February, with its leap day, ends the year: January and
  // February belong to the year before.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  // Eras of 400 years, 146097 days each; subtracting 399 makes the division round down for
  // negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // Example for 1970-01-01: y 1969, era 4, year_of_era 369, day_of_year 306, day_of_era 135080; 4
  // * 146097 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::int64_t TimeScale::posix_ns(std::int64_t board_ns) const {
  // For an inserted leap at POSIX midnight M, board second M reads M - 1, a second 23:59:59. For a
  // deleted one, leap_s is M - 1; board second M - 2 reads 23:59:58 and board second M - 1 reads
  // M.
  return board_ns - std::int64_t{tai_step(board_ns)} * kNanosPerSecond;
}

LeapPhase TimeScale::phase(std::int64_t board_ns) const {
  // leap_s 0 means no leap is scheduled.
  if (leap_s == 0) return LeapPhase::kNone;
  const std::int64_t second = whole_seconds(board_ns);
  // The midnight the leap ends the day at, in board seconds.
  const std::int64_t midnight = step > 0 ? leap_s : leap_s + 1;
  if (second >= midnight - kSecondsPerDay && second < leap_s) return LeapPhase::kArmed;
  if (step > 0 && second == leap_s) return LeapPhase::kInserting;
  // The wait starts right after an inserted second, or at once for a deleted one. Example,
  // inserted at M: armed [M-86400, M), inserting M, wait [M+1, M+61).
  const std::int64_t wait_from = step > 0 ? leap_s + 1 : leap_s;
  if (second >= wait_from && second < wait_from + kWaitSeconds) return LeapPhase::kWait;
  return LeapPhase::kNone;
}

bool TimeScale::announced(std::int64_t board_ns) const {
  const LeapPhase p = phase(board_ns);
  return p == LeapPhase::kArmed || p == LeapPhase::kInserting;
}

int TimeScale::tai_step(std::int64_t board_ns) const {
  // The step takes effect at the leap's first nanosecond and stays in force for every later board
  // time.
  return leap_s != 0 && board_ns >= leap_s * kNanosPerSecond ? step : 0;
}

std::optional<TimeScale> TimeScale::at_end_of(const std::string& yyyymmdd, int step) {
  const std::optional<std::int64_t> midnight = midnight_after(yyyymmdd);
  if (!midnight) return std::nullopt;
  // An inserted second is the board second at POSIX midnight; a deleted one is the second before
  // it.
  return TimeScale{step > 0 ? *midnight : *midnight - 1, step > 0 ? 1 : -1};
}

std::optional<std::int64_t> midnight_after(const std::string& text) {
  int year = 0;
  int month = 0;
  int day = 0;
  if (text.size() != 8 || !digits(text, 0, 4, &year) || !digits(text, 4, 2, &month) || !digits(text, 6, 2, &day)) {
    return std::nullopt;
  }
  // Only the day's upper bound is left to the round trip below.
  if (year < 1970 || month < 1 || month > 12 || day < 1) return std::nullopt;
  // Example for 20240101: days_from_civil gives 19723, so midnight is 19724 * 86400 = 1704153600.
  const std::int64_t midnight = (days_from_civil(year, month, day) + 1) * kSecondsPerDay;
  // A day past the month's end (20260231) is no date.
  if (civil_time(midnight - 1).day != day) return std::nullopt;
  return midnight;
}

}  // namespace solvane
