/*
 * Builds the progress line from the clock it is given, so a caller can pass a fake one. line
 * throttles output to one line per wall second, takes the speed from all simulated seconds done
 * since construction, and pads each line over any longer one before it. finish blanks the widest
 * line.
 */
#include "sim/progress.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

namespace solvane::sim {

namespace {

constexpr std::int64_t kDay = 86400;

// "1 h 05 min", "4 min 10 s", "12 s".
std::string duration_text(double seconds) {
  // Rounds to the nearest second and clamps negatives to 0: 3725.4 s gives 3725 s, shown as "1 h
  // 02 min".
  const auto s = static_cast<std::int64_t>(std::max(0.0, seconds) + 0.5);
  char text[48];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%" PRId64 " h %02" PRId64 " min", s / 3600, s / 60 % 60);
  } else if (s >= 60) {
    std::snprintf(text, sizeof text, "%" PRId64 " min %02" PRId64 " s", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%" PRId64 " s", s);
  }
  return text;
}

}  // namespace

Progress::Progress(std::int64_t total_s, Now now)
    : total_s_(total_s), now_(std::move(now)), started_(now_()), shown_(started_) {}

std::optional<std::string> Progress::line(std::int64_t done_s) {
  const auto now = now_();
  // shown_ starts at started_, so no line comes within the first wall second.
  if (now - shown_ < std::chrono::seconds(1)) return std::nullopt;
  shown_ = now;
  const double wall = std::chrono::duration<double>(now - started_).count();
  // 86400 simulated seconds in 60 wall seconds is 1440x; the time left is (total - done) / speed.
  const double speed = wall > 0 ? static_cast<double>(done_s) / wall : 0;
  // Days round up: 90000 s is 2 days; a total of 0 shows as 1. Done 86400 s reads as day 2.
  const std::int64_t days = (total_s_ + kDay - 1) / kDay;
  const std::string left = speed > 0 ? duration_text(static_cast<double>(total_s_ - done_s) / speed) : "?";
  char text[160];
  std::snprintf(text, sizeof text, "day %" PRId64 " of %" PRId64 ", %.0fx real time, %s left", done_s / kDay + 1,
                std::max<std::int64_t>(days, 1), speed, left.c_str());
  std::string shown = text;
  // Blanks over the rest of a longer line before.
  const std::size_t width = shown.size();
  // The line is padded with blanks to the widest earlier line, so no leftover characters show
  // after the \r.
  if (width < width_) shown.append(width_ - width, ' ');
  width_ = std::max(width_, width);
  return "\r" + shown;
}

// Gives "" when no line was ever shown.
std::string Progress::finish() const { return width_ > 0 ? "\r" + std::string(width_, ' ') + "\r" : ""; }

}  // namespace solvane::sim
