// The metrics file: the status document's figures in the Prometheus text
// format, base units (seconds), one HELP and TYPE line per family.
#include <array>
#include <charconv>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "telemetry/document.h"
#include "telemetry/text_encoding.h"
#include "timing/discipline_law.h"

namespace solvane {

namespace {

constexpr double kNsToSeconds = 1e-9;
// Of each sample's value.
constexpr int kSignificantDigits = 10;

using Labels = std::initializer_list<std::pair<const char*, std::string_view>>;

// The member key of a document's object, or null when it has none. The
// document's own lookup would make a string of each key first.
const Json& member(const Json& object, std::string_view key) {
  // A single static null shared by every failed lookup, returned by reference. A non-object,
  // including that null itself, yields it too, so chains such as member(member(s, "daemon"),
  // "version") end in null when an outer part is missing. Otherwise the first member whose key
  // matches, scanning in document order.
  static const Json kNone;
  if (!object.is_object()) return kNone;
  for (const auto& [name, value] : object.get_ref<const Json::object_t&>()) {
    if (name == key) return value;
  }
  return kNone;
}

// The text of a document's string member.
const std::string& text_of(const Json& object, std::string_view key) {
  // nlohmann's get_ref throws when the member is not a string, null included, so callers must only
  // ask for keys the document surely holds as text.
  return member(object, key).get_ref<const std::string&>();
}

// Writes into a text it was given, whose storage the caller keeps from one
// publication to the next.
class MetricsWriter {
 public:
  // Clearing empties the text but keeps its storage. Every publication starts from nothing and
  // rebuilds the whole text.
  explicit MetricsWriter(std::string& out) : out_(out) { out_.clear(); }
  // Sets the family that following sample() calls write under, so every family must be named
  // before its samples.
  void family(const char* name, const char* type, const char* help) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += help;
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
    name_ = name;
  }
  // One sample of the current family; a null value is left out.
  void sample(const Json& value, double scale = 1.0, Labels labels = {}) {
    // Nulls, strings and other non-numeric values write nothing, while the family's HELP and TYPE
    // lines stay. A boolean becomes 1 or 0.
    if (value.is_null()) return;
    double number = 0.0;
    if (value.is_boolean()) {
      number = value.get<bool>() ? 1.0 : 0.0;
    } else if (value.is_number()) {
      number = value.get<double>();
    } else {
      return;
    }
    out_ += name_;
    // Labels go in braces in the order given, comma-separated, e.g. {{"end", "low"}} with 120
    // gives solvane_dac_headroom_steps{end="low"} 120.
    if (labels.size() != 0) {
      out_ += '{';
      const char* separator = "";
      for (const auto& [key, text] : labels) {
        out_ += separator;
        out_ += key;
        out_ += "=\"";
        append_escaped(text);
        out_ += '"';
        separator = ",";
      }
      out_ += '}';
    }
    // The scale converts to base units, e.g. days_to_end 2.5 times 86400 writes 216000, and
    // offset_ns 250 times 1e-9 writes 2.5e-07.
    append_number(number * scale);
  }
  // " %.10g\n": std::to_chars in the general format with a precision is
  // printf's %.*g in the "C" locale, without parsing a format for each
  // sample.
  void append_number(double number) {
    // One byte is held back from to_chars' range so the line feed always has room after the
    // digits.
    char buffer[40];
    buffer[0] = ' ';
    // Ten digits, a sign, a point and an exponent always fit.
    const std::to_chars_result written = std::to_chars(buffer + 1, buffer + sizeof buffer - 1, number,
                                                       std::chars_format::general, kSignificantDigits);
    *written.ptr = '\n';
    // The length runs from the leading space through the line feed.
    out_.append(buffer, static_cast<std::size_t>(written.ptr + 1 - buffer));
  }
  // A gauge is one family with one unlabelled sample. A null value still leaves its HELP and TYPE
  // lines.
  void gauge(const char* name, const char* help, const Json& value, double scale = 1.0) {
    family(name, "gauge", help);
    sample(value, scale);
  }

 private:
  // A label value: valid UTF-8 with backslash, double quote and line feed
  // escaped, as the text format asks.
  void append_escaped(std::string_view text) {
    // Invalid bytes are first made valid UTF-8 by valid_utf8, then escaped like any other text.
    if (is_valid_utf8(text)) {
      append_escaped_utf8(text);
    } else {
      append_escaped_utf8(valid_utf8(text));
    }
  }
  void append_escaped_utf8(std::string_view text) {
    for (char c : text) {
      // Backslash and double quote get a backslash before them, and a line feed becomes the two
      // characters \n, e.g. a"b\c then a line feed gives a\"b\\c\n.
      if (c == '\\' || c == '"') out_ += '\\';
      if (c == '\n') {
        out_ += "\\n";
        continue;
      }
      out_ += c;
    }
  }
  // A reference to the caller's string: the writer must not outlive it.
  std::string& out_;
  const char* name_ = "";
};

// The reason's family lines are always written, but its one sample only while reason_code is not
// null. text_of then needs both reason_code and reason to hold strings.
void qualification(MetricsWriter& w, const Json& q) {
  w.gauge("solvane_qualified", "1 when the time reference and outputs are qualified", member(q, "qualified"));
  w.gauge("solvane_reference_qualified", "1 while the reference qualification holds",
          member(q, "reference_qualified"));
  w.gauge("solvane_qualification_good_seconds", "Consecutive good seconds counted", member(q, "good_seconds"));
  w.gauge("solvane_qualification_remaining_seconds", "Seconds until the reference can qualify",
          member(q, "seconds_until_qualifiable"));
  w.family("solvane_qualification_reason_info", "gauge", "Why the reference is not qualified");
  if (!member(q, "reason_code").is_null()) {
    w.sample(1, 1.0, {{"code", text_of(q, "reason_code")},
                      {"reason", text_of(q, "reason")}});
  }
}

void discipline(MetricsWriter& w, const Json& d) {
  w.gauge("solvane_discipline_offset_seconds", "Phase offset of the last disciplined second",
          member(d, "offset_ns"), kNsToSeconds);
  w.gauge("solvane_discipline_filtered_offset_seconds", "Low-pass filtered offset of the law",
          member(d, "filtered_offset_ns"), kNsToSeconds);
  w.gauge("solvane_discipline_integral_seconds", "Running sum of the filtered offsets",
          member(d, "integral_ns"), kNsToSeconds);
  w.gauge("solvane_dac_value", "DAC word steering the oscillator", member(d, "dac"));
  w.gauge("solvane_dac_base_value", "Base DAC word of the law", member(d, "dac_base"));
  // Both headroom figures share one family, told apart by the end label.
  const Json& h = member(d, "headroom");
  w.family("solvane_dac_headroom_steps", "gauge", "DAC steps left to either end of the range");
  w.sample(member(h, "steps_to_low"), 1.0, {{"end", "low"}});
  w.sample(member(h, "steps_to_high"), 1.0, {{"end", "high"}});
  w.gauge("solvane_dac_trend_steps_per_day", "DAC trend from the per-minute means",
          member(h, "trend_steps_per_day"));
  // days_to_end is in days, and 86400 seconds per day puts it in seconds.
  w.gauge("solvane_dac_headroom_seconds", "Estimated time until the DAC reaches an end",
          member(h, "days_to_end"), 86400.0);
  const Json& law = member(d, "law");
  w.gauge("solvane_discipline_adaptive", "1 while the adaptive law steers", member(law, "adaptive"));
  // Each law figure becomes its own gauge. A figure the current law does not report finds no
  // member, so only its HELP and TYPE lines appear.
  for (const LawFigure& figure : all_law_figures()) w.gauge(figure.metric, figure.help, member(law, figure.key));
}

void holdover(MetricsWriter& w, const Json& h) {
  w.gauge("solvane_holdover_active", "1 while the reference is lost after a good second", member(h, "active"));
  w.gauge("solvane_holdover_elapsed_seconds", "Time since the last disciplined second",
          member(h, "seconds_since_good"));
  w.gauge("solvane_holdover_time_error_seconds", "Estimated time error in holdover",
          member(h, "time_error_ns"), kNsToSeconds);
  w.gauge("solvane_holdover_time_error_bound_seconds", "Bound of the holdover time error",
          member(h, "time_error_bound_ns"), kNsToSeconds);
  w.gauge("solvane_holdover_limit_seconds", "Time error the holdover bound is held against",
          member(h, "limit_ns"), kNsToSeconds);
  w.gauge("solvane_holdover_remaining_seconds", "Time until the bound passes its limit",
          member(h, "seconds_until_limit"));
  w.gauge("solvane_holdover_frequency_ratio", "Fractional frequency held by the frozen DAC",
          member(h, "frequency"));
}

// The packet figures of one kind: their families and their keys per period
// (written out rather than put together at each publication).
struct PacketKind {
  // Each kind names two families, one for the last full periods and one for the running averages.
  const char* last_family;
  const char* average_family;
  std::array<const char*, 4> keys;  // per second, minute, hour, day
};

// Indexed together with each PacketKind's keys, so entry p of both must name the same period.
constexpr std::array<const char*, 4> kPeriods = {"second", "minute", "hour", "day"};
constexpr std::array<PacketKind, 2> kPacketKinds = {{
    {"solvane_packet_requests_last", "solvane_packet_requests_average",
     {"requests_per_second", "requests_per_minute", "requests_per_hour", "requests_per_day"}},
    {"solvane_packet_responses_last", "solvane_packet_responses_average",
     {"responses_per_second", "responses_per_minute", "responses_per_hour", "responses_per_day"}},
}};

void packets(MetricsWriter& w, const Json& files) {
  const Json& by_protocol = member(files, "packets");
  for (const PacketKind& kind : kPacketKinds) {
    // Per kind, the last-period family gets up to eight samples: ptp and ntp, each over four
    // periods.
    w.family(kind.last_family, "gauge", "Packets in the last full second, minute, hour or day");
    for (const char* protocol : {"ptp", "ntp"}) {
      const Json& last = member(member(by_protocol, protocol), "last");
      for (std::size_t p = 0; p < kPeriods.size(); ++p) {
        w.sample(member(last, kind.keys[p]), 1.0, {{"protocol", protocol}, {"period", kPeriods[p]}});
      }
    }
    w.family(kind.average_family, "gauge", "Running average of packets per second, minute or hour");
    for (const char* protocol : {"ptp", "ntp"}) {
      const Json& average = member(member(by_protocol, protocol), "average");
      for (std::size_t p = 0; p < kPeriods.size(); ++p) {
        // Averages are kept per second, minute and hour: none per day.
        const Json& value = member(average, kind.keys[p]);
        if (!value.is_null()) w.sample(value, 1.0, {{"protocol", protocol}, {"period", kPeriods[p]}});
      }
    }
  }
}

void status_files(MetricsWriter& w, const Json& files) {
  // A null status_files section writes no families at all, unlike the other sections, which still
  // write their HELP and TYPE lines.
  if (files.is_null()) return;
  w.gauge("solvane_offset_seconds", "Phase offset of the last handled second", member(files, "offset_ns"),
          kNsToSeconds);
  w.gauge("solvane_mean_offset_seconds", "Mean offset of the status files", member(files, "mean_offset_ns"),
          kNsToSeconds);
  w.gauge("solvane_jitter_seconds", "Jitter estimate of the status files", member(files, "jitter_ns"),
          kNsToSeconds);
  w.gauge("solvane_emulation", "1 while the GNSS receiver runs in emulation", member(files, "emulation"));
  packets(w, files);
}

void device(MetricsWriter& w, const Json& s) {
  w.family("solvane_build_info", "gauge", "Daemon version");
  // The version is read with text_of, so the document must hold daemon.version as a string.
  w.sample(1, 1.0, {{"version", text_of(member(s, "daemon"), "version")}});
  w.gauge("solvane_start_time_seconds", "Daemon start, seconds since the epoch", member(member(s, "daemon"), "started"));
  w.gauge("solvane_status_time_seconds", "Time of this status, seconds since the epoch", member(s, "time"));
  w.family("solvane_reference_info", "gauge", "Time reference in use");
  w.sample(1, 1.0, {{"name", text_of(member(s, "reference"), "name")}});
  w.gauge("solvane_ptp_slave", "1 when the device is a PTP slave", member(member(s, "reference"), "ptp_slave"));
  w.gauge("solvane_alarm", "1 while the alarm relay shows an alarm", member(member(s, "alarm"), "active"));
  w.gauge("solvane_antenna_state_code", "Antenna state code (7 ok, 6 off, 5 short)",
          member(member(s, "antenna"), "code"));
  w.gauge("solvane_tai_offset_seconds", "TAI minus UTC", member(member(s, "leap_second"), "tai_offset_s"));
  w.gauge("solvane_fpga_image_confirmed", "1 once the FPGA answers with its signature",
          member(member(s, "fpga"), "confirmed"));
  // A counter rather than a gauge, since it counts warnings written since start.
  w.family("solvane_warnings_total", "counter", "Operator warnings written to the error log");
  w.sample(member(s, "warnings"));
}

void ramdisk(MetricsWriter& w, const Json& r) {
  w.gauge("solvane_ramdisk_free_bytes", "Free bytes of the RAM disk", member(r, "free_bytes"));
  w.gauge("solvane_ramdisk_free_inodes", "Free inodes of the RAM disk", member(r, "free_inodes"));
  w.gauge("solvane_ramdisk_min_free_bytes", "Free bytes the RAM disk keeps", member(r, "min_free_bytes"));
  w.gauge("solvane_ramdisk_min_free_inodes", "Free inodes the RAM disk keeps", member(r, "min_free_inodes"));
  w.gauge("solvane_ramdisk_low", "1 while the RAM disk's free room stays under its minimum", member(r, "low"));
  w.family("solvane_ramdisk_write_failures_total", "counter", "Writes into the RAM disk that failed");
  w.sample(member(r, "write_failures"));
  w.family("solvane_ramdisk_graph_files_removed_total", "counter",
           "Graph files removed to keep the RAM disk's free room");
  w.sample(member(r, "graph_files_removed"));
}

// Only with the GNSS guard on (status.json has no "gnss_guard" without it).
void gnss_guard(MetricsWriter& w, const Json& g) {
  // The trust text is compared with "trusted", giving a boolean that sample writes as 1 or 0.
  // text_of needs "trust" to be a string.
  w.gauge("solvane_gnss_guard_trusted", "1 while the GNSS guard trusts the receiver",
          Json(text_of(g, "trust") == "trusted"));
  w.gauge("solvane_gnss_guard_holdover_bound_seconds",
          "The oscillator's time error bound by the GNSS guard's model", member(g, "holdover_bound_ns"), kNsToSeconds);
}

}  // namespace

// The sections are written in a fixed order, which sets the order of the families in the text. The
// ramdisk and gnss_guard sections are written only when the document holds them.
void write_metrics_text(const Json& status, std::string& text) {
  MetricsWriter w(text);
  w.gauge("solvane_status_format_version", "Format version of status.json", member(status, "format_version"));
  device(w, status);
  qualification(w, member(status, "qualification"));
  discipline(w, member(status, "discipline"));
  holdover(w, member(status, "holdover"));
  status_files(w, member(status, "status_files"));
  if (status.contains("ramdisk")) ramdisk(w, member(status, "ramdisk"));
  const Json& guard = member(status, "gnss_guard");
  if (guard.is_object()) gnss_guard(w, guard);
}

// Builds into a fresh string for callers that keep no storage between publications.
std::string metrics_text(const Json& status) {
  std::string text;
  write_metrics_text(status, text);
  return text;
}

}  // namespace solvane
