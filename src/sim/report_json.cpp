/*
 * Turns a SimReport into a JSON document with nlohmann::json: one object per day from day_json,
 * one per breach, then the run-wide figures. Seconds are given both raw and as UTC text through
 * civil_time.
 */
#include "sim/report_json.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "board/civil_time.h"

namespace solvane::sim {

namespace {

std::string utc_text(std::int64_t second) {
  const CivilTime t = civil_time(second);
  char text[32];
  // Prints year-month-day, a T, then hours, minutes and seconds, with a trailing Z for UTC.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

nlohmann::json day_json(const DayFigures& d, std::size_t index) {
  // The RMS is taken over qualified seconds only: a phase sum of squares of 400 over 4 seconds
  // gives 10 ns; a day with none reports 0 rather than dividing by zero.
  const double rms = d.qualified > 0 ? std::sqrt(d.phase_sum_sq / d.qualified) : 0;
  // The true RMS also divides by the qualified count.
  const double true_rms = d.qualified > 0 ? std::sqrt(d.true_sum_sq / d.qualified) : 0;
  return {
      {"day", index + 1},
      {"seconds", d.seconds},
      {"qualified_seconds", d.qualified},
      {"qualified_share", d.seconds > 0 ? static_cast<double>(d.qualified) / d.seconds : 0.0},
      {"phase_rms_ns", rms},
      {"phase_peak_ns", d.phase_peak},
      {"true_rms_ns", true_rms},
      {"true_peak_ns", d.true_peak},
      {"dac_first", d.dac_first},
      {"dac_last", d.dac_last},
      {"loads", {{"right", d.loads_right}, {"wrong", d.loads_wrong}, {"missed", d.loads_missed}}},
      {"ramdisk_bytes", d.ramdisk_bytes},
      {"errorlog_bytes", d.errorlog_bytes},
  };
}

}  // namespace

std::string report_json(const SimReport& r) {
  nlohmann::json days = nlohmann::json::array();
  for (std::size_t i = 0; i < r.days.size(); ++i) days.push_back(day_json(r.days[i], i));
  nlohmann::json breaches = nlohmann::json::array();
  for (const Breach& b : r.breaches) {
    // Each breach gives its first second both as UTC text and raw, with the number of seconds it
    // lasted.
    breaches.push_back({{"first_at", utc_text(b.at_s)}, {"first_at_s", b.at_s}, {"seconds", b.count},
                        {"what", b.what}});
  }
  const nlohmann::json document = {
      {"seed", r.seed},
      {"start", utc_text(r.start_s)},
      {"start_s", r.start_s},
      {"duration_s", r.duration_s},
      {"days", days},
      {"worst_recovery", {{"qualified_after_s", r.worst_qualify_s}, {"phase_within_50_ns_after_s", r.worst_settle_s}}},
      {"ramdisk_start_bytes", r.ramdisk_start_bytes},
      {"transfer_number_wraps", r.transfer_number_wraps},
      {"command_lines", r.lines_run},
      {"wall_s", r.wall_s},
      {"resident_kib", {{"after_first_hour", r.resident_first_hour_kib}, {"at_end", r.resident_end_kib}}},
      {"invariants_broken", r.breaches.size()},
      {"breaches", breaches},
  };
  // Indented by two spaces and ended with a line feed.
  return document.dump(2) + "\n";
}

}  // namespace solvane::sim
