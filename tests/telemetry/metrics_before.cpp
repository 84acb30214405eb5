// The metrics text as it was made before the publication kept its text:
// a string stream and printf per sample, for the sameness test.
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

#include "publication_before.h"
#include "telemetry/text_encoding.h"
#include "timing/discipline_law.h"

namespace solvane::before {

namespace {

// Figures in status.json are in nanoseconds, and the metric names ending in _seconds want seconds;
// for example offset_ns 20 times this gives 2e-08 in the sample line.
constexpr double kNsToSeconds = 1e-9;

using Labels = std::initializer_list<std::pair<const char*, std::string>>;

// Writes the metrics text into a string stream. family() writes the HELP and TYPE lines and makes
// its name current; each sample() after it writes one line under that name until the next
// family(). A family must therefore come before its samples, and a family whose values are all
// null or not numbers keeps its two header lines with no sample under them.
class MetricsWriter {
 public:
  // Only the pointer is kept in name_, so the caller's string must stay alive until the family's
  // last sample; packets() keeps last and average alive across their samples.
  void family(const char* name, const char* type, const char* help) {
    out_ << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
    name_ = name;
  }
  // One sample of the current family; a null value is left out.
  void sample(const Json& value, double scale = 1.0, Labels labels = {}) {
    // A null value writes nothing, but the family's header lines are already written.
    if (value.is_null()) return;
    double number = 0.0;
    // Booleans become 1 or 0 and numbers are read as double. Texts, objects and arrays write
    // nothing, as null does.
    if (value.is_boolean()) {
      number = value.get<bool>() ? 1.0 : 0.0;
    } else if (value.is_number()) {
      // Integers are converted too, so a 64-bit count above 2^53 loses digits; the largest
      // unsigned count is written as 1.844674407e+19.
      number = value.get<double>();
    } else {
      return;
    }
    // The labels go in braces, comma-separated with no trailing comma, for example
    // name{protocol="ptp",period="second"}.
    out_ << name_;
    if (labels.size() != 0) {
      out_ << '{';
      const char* separator = "";
      for (const auto& [key, text] : labels) {
        out_ << separator << key << "=\"" << escaped(text) << '"';
        separator = ",";
      }
      out_ << '}';
    }
    // The leading space separates the value from the name or labels. The 40 bytes hold the longest
    // "%.10g" number, such as -1.797693135e+308, with the line feed. For example 20 ns scaled by
    // 1e-9 gives " 2e-08".
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, " %.10g\n", number * scale);
    out_ << buffer;
  }
  void gauge(const char* name, const char* help, const Json& value, double scale = 1.0) {
    family(name, "gauge", help);
    sample(value, scale);
  }
  // Returns a copy, so the writer can go on afterwards.
  std::string text() const { return out_.str(); }

 private:
  // A label value: valid UTF-8 with backslash, double quote and line feed
  // escaped, as the text format asks.
  static std::string escaped(const std::string& text) {
    std::string result;
    // valid_utf8 runs first, so bytes that are not UTF-8 become U+FFFD before escaping. Bytes
    // inside a replaced sequence can therefore never be taken for a quote or backslash.
    for (char c : valid_utf8(text)) {
      if (c == '\\' || c == '"') result += '\\';
      if (c == '\n') {
        result += "\\n";
        continue;
      }
      result += c;
    }
    return result;
  }
  std::ostringstream out_;
  const char* name_ = "";
};

// The reason family is always written. Its sample is written only while reason_code is not null,
// with value 1 and the code and reason as labels. Both must then be texts, or get<std::string>
// throws.
void qualification(MetricsWriter& w, const Json& q) {
  w.gauge("solvane_qualified", "1 when the time reference and outputs are qualified", q["qualified"]);
  w.gauge("solvane_reference_qualified", "1 while the reference qualification holds",
          q["reference_qualified"]);
  w.gauge("solvane_qualification_good_seconds", "Consecutive good seconds counted", q["good_seconds"]);
  w.gauge("solvane_qualification_remaining_seconds", "Seconds until the reference can qualify",
          q["seconds_until_qualifiable"]);
  w.family("solvane_qualification_reason_info", "gauge", "Why the reference is not qualified");
  if (!q["reason_code"].is_null()) {
    w.sample(1, 1.0, {{"code", q["reason_code"].get<std::string>()},
                      {"reason", q["reason"].get<std::string>()}});
  }
}

// The three law figures in nanoseconds are scaled to seconds. Both headroom counts share one
// family, told apart by an end label. days_to_end is turned into seconds: 2.5 days gives 216000.
void discipline(MetricsWriter& w, const Json& d) {
  w.gauge("solvane_discipline_offset_seconds", "Phase offset of the last disciplined second",
          d["offset_ns"], kNsToSeconds);
  w.gauge("solvane_discipline_filtered_offset_seconds", "Low-pass filtered offset of the law",
          d["filtered_offset_ns"], kNsToSeconds);
  w.gauge("solvane_discipline_integral_seconds", "Running sum of the filtered offsets",
          d["integral_ns"], kNsToSeconds);
  w.gauge("solvane_dac_value", "DAC word steering the oscillator", d["dac"]);
  w.gauge("solvane_dac_base_value", "Base DAC word of the law", d["dac_base"]);
  const Json& h = d["headroom"];
  w.family("solvane_dac_headroom_steps", "gauge", "DAC steps left to either end of the range");
  w.sample(h["steps_to_low"], 1.0, {{"end", "low"}});
  w.sample(h["steps_to_high"], 1.0, {{"end", "high"}});
  w.gauge("solvane_dac_trend_steps_per_day", "DAC trend from the per-minute means",
          h["trend_steps_per_day"]);
  w.gauge("solvane_dac_headroom_seconds", "Estimated time until the DAC reaches an end",
          h["days_to_end"], 86400.0);
  const Json& law = d["law"];
  w.gauge("solvane_discipline_adaptive", "1 while the adaptive law steers", law["adaptive"]);
  // Writes one gauge per figure of all_law_figures, each with its own metric name, help and
  // status.json key.
  for (const LawFigure& figure : all_law_figures()) w.gauge(figure.metric, figure.help, law[figure.key]);
}

// Time errors and the limit are scaled to seconds. seconds_until_limit is already in seconds, and
// the frequency is a ratio, so neither is scaled.
void holdover(MetricsWriter& w, const Json& h) {
  w.gauge("solvane_holdover_active", "1 while the reference is lost after a good second", h["active"]);
  w.gauge("solvane_holdover_elapsed_seconds", "Time since the last disciplined second",
          h["seconds_since_good"]);
  w.gauge("solvane_holdover_time_error_seconds", "Estimated time error in holdover",
          h["time_error_ns"], kNsToSeconds);
  w.gauge("solvane_holdover_time_error_bound_seconds", "Bound of the holdover time error",
          h["time_error_bound_ns"], kNsToSeconds);
  w.gauge("solvane_holdover_limit_seconds", "Time error the holdover bound is held against",
          h["limit_ns"], kNsToSeconds);
  w.gauge("solvane_holdover_remaining_seconds", "Time until the bound passes its limit",
          h["seconds_until_limit"]);
  w.gauge("solvane_holdover_frequency_ratio", "Fractional frequency held by the frozen DAC",
          h["frequency"]);
}

// Writes requests first, then responses. Each has a last family of eight samples (ptp and ntp,
// each over second, minute, hour and day) and an average family. Keys are built as
// kind_per_period, for example responses_per_day under packets.ntp.last.
void packets(MetricsWriter& w, const Json& files) {
  static const char* const kPeriods[] = {"second", "minute", "hour", "day"};
  for (const char* kind : {"requests", "responses"}) {
    const std::string last = std::string("solvane_packet_") + kind + "_last";
    const std::string average = std::string("solvane_packet_") + kind + "_average";
    w.family(last.c_str(), "gauge", "Packets in the last full second, minute, hour or day");
    for (const char* protocol : {"ptp", "ntp"}) {
      for (const char* period : kPeriods) {
        w.sample(files["packets"][protocol]["last"][std::string(kind) + "_per_" + period], 1.0,
                 {{"protocol", protocol}, {"period", period}});
      }
    }
    w.family(average.c_str(), "gauge", "Running average of packets per second, minute or hour");
    for (const char* protocol : {"ptp", "ntp"}) {
      for (const char* period : kPeriods) {
        const Json& avg = files["packets"][protocol]["average"];
        const std::string key = std::string(kind) + "_per_" + period;
        // An average key that is absent writes no sample, unlike the last counts, where only a
        // null value is left out.
        if (avg.contains(key)) {
          w.sample(avg[key], 1.0, {{"protocol", protocol}, {"period", period}});
        }
      }
    }
  }
}

// Without status files nothing is written, not even the families' header lines.
void status_files(MetricsWriter& w, const Json& files) {
  if (files.is_null()) return;
  w.gauge("solvane_offset_seconds", "Phase offset of the last handled second", files["offset_ns"],
          kNsToSeconds);
  w.gauge("solvane_mean_offset_seconds", "Mean offset of the status files", files["mean_offset_ns"],
          kNsToSeconds);
  w.gauge("solvane_jitter_seconds", "Jitter estimate of the status files", files["jitter_ns"],
          kNsToSeconds);
  w.gauge("solvane_emulation", "1 while the GNSS receiver runs in emulation", files["emulation"]);
  packets(w, files);
}

// The version and the reference name must be texts; each is shown as a label on a sample of value
// 1. The warnings go out as a counter.
void device(MetricsWriter& w, const Json& s) {
  w.family("solvane_build_info", "gauge", "Daemon version");
  w.sample(1, 1.0, {{"version", s["daemon"]["version"].get<std::string>()}});
  w.gauge("solvane_start_time_seconds", "Daemon start, seconds since the epoch", s["daemon"]["started"]);
  w.gauge("solvane_status_time_seconds", "Time of this status, seconds since the epoch", s["time"]);
  w.family("solvane_reference_info", "gauge", "Time reference in use");
  w.sample(1, 1.0, {{"name", s["reference"]["name"].get<std::string>()}});
  w.gauge("solvane_ptp_slave", "1 when the device is a PTP slave", s["reference"]["ptp_slave"]);
  w.gauge("solvane_alarm", "1 while the alarm relay shows an alarm", s["alarm"]["active"]);
  w.gauge("solvane_antenna_state_code", "Antenna state code (7 ok, 6 off, 5 short)",
          s["antenna"]["code"]);
  w.gauge("solvane_tai_offset_seconds", "TAI minus UTC", s["leap_second"]["tai_offset_s"]);
  w.gauge("solvane_fpga_image_confirmed", "1 once the FPGA answers with its signature",
          s["fpga"]["confirmed"]);
  w.family("solvane_warnings_total", "counter", "Operator warnings written to the error log");
  w.sample(s["warnings"]);
}

void ramdisk(MetricsWriter& w, const Json& r) {
  w.gauge("solvane_ramdisk_free_bytes", "Free bytes of the RAM disk", r["free_bytes"]);
  w.gauge("solvane_ramdisk_free_inodes", "Free inodes of the RAM disk", r["free_inodes"]);
  w.gauge("solvane_ramdisk_min_free_bytes", "Free bytes the RAM disk keeps", r["min_free_bytes"]);
  w.gauge("solvane_ramdisk_min_free_inodes", "Free inodes the RAM disk keeps", r["min_free_inodes"]);
  w.gauge("solvane_ramdisk_low", "1 while the RAM disk's free room stays under its minimum", r["low"]);
  w.family("solvane_ramdisk_write_failures_total", "counter", "Writes into the RAM disk that failed");
  w.sample(r["write_failures"]);
  w.family("solvane_ramdisk_graph_files_removed_total", "counter",
           "Graph files removed to keep the RAM disk's free room");
  w.sample(r["graph_files_removed"]);
}

// Only with the GNSS guard on (status.json has no "gnss_guard" without it).
void gnss_guard(MetricsWriter& w, const Json& g) {
  // The trust text becomes a boolean gauge: 1 only for "trusted", otherwise 0. trust must be a
  // text.
  w.gauge("solvane_gnss_guard_trusted", "1 while the GNSS guard trusts the receiver",
          Json(g["trust"].get<std::string>() == "trusted"));
  w.gauge("solvane_gnss_guard_holdover_bound_seconds",
          "The oscillator's time error bound by the GNSS guard's model", g["holdover_bound_ns"], kNsToSeconds);
}

}  // namespace

// The order of the calls fixes the order of the families in the text. The sameness test compares
// texts byte for byte, so a change here changes every comparison.
std::string metrics_text(const Json& status) {
  MetricsWriter w;
  w.gauge("solvane_status_format_version", "Format version of status.json", status["format_version"]);
  device(w, status);
  qualification(w, status["qualification"]);
  discipline(w, status["discipline"]);
  holdover(w, status["holdover"]);
  status_files(w, status["status_files"]);
  if (status.contains("ramdisk")) ramdisk(w, status["ramdisk"]);
  // A gnss_guard that is present but not an object, null for example, writes nothing.
  if (status.contains("gnss_guard") && status["gnss_guard"].is_object()) gnss_guard(w, status["gnss_guard"]);
  return w.text();
}

}  // namespace solvane::before
