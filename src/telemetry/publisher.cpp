#include "telemetry/publisher.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/fileutil.h"
#include "storage/ramdisk.h"
#include "settings/settings.h"
#include "telemetry/document.h"
#include "platform/errorlog.h"
#include "platform/safe_file.h"
#include "timing/control_word.h"
#include "timing/discipline_law.h"

namespace solvane {

namespace {

// Boot settings sections of the status's own settings: a section line, then
// a line with the value.
constexpr const char* kLimitSection = "[HOLDOVER_LIMIT_NS]";
constexpr const char* kGainSection = "[DAC_GAIN_PER_STEP]";

// A positive number from a boot settings section; fallback when the file or
// the section is missing, and (said once on standard error) when the value
// is no positive number.
double setting(Daemon& d, const char* section, double fallback) {
  char line[80] = {};
  const char* value = get_cfg_option(d.os.files, section, d.os.path(cfg_filename).c_str(), line, sizeof line);
  if (value == nullptr) return fallback;
  char* end = nullptr;
  const double number = std::strtod(value, &end);
  if (end == value || *end != '\0' || !(number > 0.0) || number > 1e18) {
    std::fprintf(stderr, "boot.cfg %s: \"%s\" is no positive number; using %g\n", section, value,
                 fallback);
    return fallback;
  }
  return number;
}

void configure(Daemon& d, Insight& in) {
  if (in.configured) return;
  in.configured = true;
  in.started = d.os.clock.now();
  in.settings.holdover_limit_ns = setting(d, kLimitSection, in.settings.holdover_limit_ns);
  in.settings.dac_gain_per_step = setting(d, kGainSection, in.settings.dac_gain_per_step);
}

__attribute__((format(printf, 3, 4))) void warn(Daemon& d, Insight& in, const char* format, ...);

void warn(Daemon& d, Insight& in, const char* format, ...) {
  char message[200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  ++in.warnings;
  log_printf(d.os.clock, d.os.files, d.os.path(kErrorLogPath).c_str(), kMaxLogSize, "%s", message);
}

void warn_headroom(Daemon& d, Insight& in) {
  const Headroom h = dac_headroom(in.second.Save_Sync, in.trend);
  const bool short_of_room = h.days_to_end && *h.days_to_end < kHeadroomWarnDays;
  if (short_of_room && !in.headroom_warned) {
    warn(d, in, "DAC headroom: %.1f days to the %s end of the range", *h.days_to_end, h.end);
  }
  in.headroom_warned = short_of_room;
}

void warn_holdover(Daemon& d, Insight& in, std::time_t now) {
  bool passed = false;
  if (in.holdover) {
    const HoldoverEstimate e = holdover_estimate(*in.holdover, static_cast<double>(now - in.last_good),
                                                 in.settings.holdover_limit_ns);
    passed = e.bound_ns > in.settings.holdover_limit_ns;
    if (passed && !in.holdover_warned) {
      warn(d, in, "Holdover: time error bound %.0f ns passed its limit of %.0f ns after %lld s",
           e.bound_ns, in.settings.holdover_limit_ns, static_cast<long long>(now - in.last_good));
    }
  }
  in.holdover_warned = passed;
}

// The PPS thread's figures of the second just handled.
SecondFigures second_figures(Daemon& d, SecondVerdict verdict) {
  SecondFigures s;
  s.sync_count = d.qual.sync_count;
  s.verdict = verdict;
  s.limits_ok = jitterOk(d) == 1 && offsetOk(d) == 1;
  s.Sync_Offset = d.discipline.Sync_Offset;
  s.Summ = d.discipline.Summ;
  s.Intg = d.discipline.Intg;
  s.DAC_VOLTAGE = d.discipline.DAC_VOLTAGE;
  s.Save_Sync = d.discipline.Save_Sync;
  if (d.discipline.law) {
    if (std::optional<std::vector<double>> values = d.discipline.law->report()) {
      s.law = d.discipline.law_row;
      s.law_values = std::move(*values);
    }
  }
  return s;
}

// Fractional frequency per DAC step: the law's measurement where it has
// one, else the setting.
double dac_gain(const Insight& in) {
  const std::optional<double> measured = law_figure(in.second.law, in.second.law_values, kSensitivityFigure);
  return measured && *measured > 0.0 ? *measured : in.settings.dac_gain_per_step;
}

// The reference is lost after disciplined seconds: the holdover starts
// from them, and the operator hears of it once.
void lose_reference(Daemon& d, Insight& in, std::time_t now) {
  in.holdover = holdover_start(in.lock_history, in.second.Save_Sync, in.trend, dac_gain(in));
  in.lock_history = LockHistory{};
  warn(d, in, "Qualification lost: %s", qualification_reason(d, in, now).text.c_str());
}

void take_second(Daemon& d, Insight& in, SecondVerdict verdict, std::time_t now) {
  in.second = second_figures(d, verdict);
  in.last_second = now;
  const bool synced = d.qual.Sync_En.load() != 0;
  if (synced) {
    // The discipline step of this second has run.
    in.lock_history.add_second(now, in.second.Sync_Offset, in.second.Save_Sync);
    in.trend.add_second(now, in.second.Save_Sync);
    in.last_good = now;
    in.holdover.reset();
  } else if (in.was_synced) {
    lose_reference(d, in, now);
  }
  in.was_synced = synced;
}

// Pulses that stop (a receiver without a fix) leave the PPS thread with no
// second to handle: the monitor pass finds that loss.
void take_pulse_gap(Daemon& d, Insight& in, std::time_t now) {
  if (in.was_synced && qualification_reason(d, in, now).code == "no_pulse") {
    lose_reference(d, in, now);
    in.was_synced = false;
  }
}

void publish(Daemon& d, Insight& in, std::time_t now) {
  ++in.writes;
  Publication& published = in.published;
  update_status_document(published.document, d, in, now);
  if (ramdisk_refused(d)) return;
  // The document's texts are valid UTF-8 already; should one slip through,
  // the text puts U+FFFD in its place rather than throwing, which would end
  // the worker.
  const std::string& json = published.text.make(published.document);
  note_ramdisk_write(d, "status.json", replace_file(d.os.files, d.os.path(kStatusJsonPath), json));
  write_metrics_text(published.document, published.metrics);
  note_ramdisk_write(d, "solvane.prom", replace_file(d.os.files, d.os.path(kMetricsPath), published.metrics));
}

}  // namespace

void note_status_figures(Insight& in, const StatusFigures& figures) {
  std::lock_guard<std::mutex> hold(in.lock);
  in.figures = figures;
}

void insight_second(Daemon& d, Insight& in, SecondVerdict verdict) {
  const std::time_t now = d.os.clock.now();
  std::lock_guard<std::mutex> hold(in.lock);
  configure(d, in);
  take_second(d, in, verdict, now);
  warn_headroom(d, in);
  warn_holdover(d, in, now);
  publish(d, in, now);
}

void insight_pass(Daemon& d, Insight& in) {
  const std::time_t now = d.os.clock.now();
  std::lock_guard<std::mutex> hold(in.lock);
  configure(d, in);
  take_pulse_gap(d, in, now);
  warn_holdover(d, in, now);
  publish(d, in, now);
}

}  // namespace solvane
