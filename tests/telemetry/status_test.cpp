// status.json and the metrics file in each state the operator meets
// (qualified, waiting n of 60, receiver lost in holdover, PTP slave), every
// field checked; the status files' own figures carried over unchanged; the
// warnings written once per occurrence.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hw/register_command.h"
#include "telemetry/document.h"
#include "telemetry/publisher.h"
#include "status/status_files.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/reporting_law.h"
#include "testing/temp_root.h"
#include "timing/gnss_guard.h"
#include "timing/offset_filter.h"

namespace solvane {
namespace {

// Boot settings file under the temp root: a bracketed section name with its value on the next
// line. The tests rewrite it to turn emulation off, or to set the holdover limit and the DAC gain
// per step.
constexpr const char* kBootCfg = "/mnt/D/usr/bin/Solvane/boot.cfg";
// Warnings go to this log. It is created empty here, so log_lines can read it before anything has
// been written.
constexpr const char* kErrorLog = "/ramcache/solvane/errorlog.log";

class StatusJsonTest : public ::testing::Test {
 protected:
  // Platform is built over the temp root, the fake clock and the recording runner. Registers and
  // the daemon are then built from it, so this only works because tmp, clock, runner, platform,
  // registers and d are declared in that order.
  StatusJsonTest() : platform(tmp.root(), clock, runner), d(platform, registers) {
    std::filesystem::create_directories(tmp.path("/ramcache/solvane"));
    tmp.write(kErrorLog, "");
    tmp.write(kBootCfg, "[ALARMCTRL]\n0\n[Emulator]\n1\n");
    // The fake clock is set to the same instant as the Ntp_Date text below. The expected
    // status_files date and time therefore equal the handled second.
    clock.set(2026, 12, 4, 20, 41, 3);
    CommandOut& out = d.Command_Out;
    out.Ntp_Date.set("Dec  4 2026 20:41:03");
    // Event_Time feeds both the alarm's since_date/since_time and the status files'
    // start_date/start_time in the expected document. The date is shown there with the double
    // space collapsed to one.
    out.Event_Time.set("Dec  4 2026 20:00:00");
    // The TAI text "37" yields tai_offset_s 37 and tai_text "37". A text that is not a number
    // gives a null status_files tai_offset_s (see CarriesTheStatusFilesFiguresUnchanged).
    out.Tai_Text.set("37");
    out.Leap_Date.set("Jan 1 2017");
    out.Offset_Text.set("20");
    out.Gnss_Name.set("GPS");
    out.Ref_Name.set("GPS");
    // Antenna code 7 is expected to show as state "Ok".
    out.Antenna_State = 7;
    // With cfgOk set, fpga/confirmed is true. ReasonsInTheirOrder clears it to get the
    // "fpga_image" reason.
    d.fpga.cfgOk = 1;
    // Taken once, before any second runs, so every FileWrite in a test shows this same second and
    // StatSlotFill fills the slots it reads.
    handled = take_handled_second(clock);
    const StatSlotFill fill{handled.local};
    // Bases 3 and 5 give PTP and NTP different counts, so a swapped protocol would show against
    // packets(3) and packets(5).
    fill(d.Stat_Out_ptp, 3);
    fill(d.Stat_Out_ntp, 5);
  }

  // Distinct counts in the slots the status files show.
  struct StatSlotFill {
    // Broken-down local time of the handled second; its fields select the array slots.
    std::tm tm;
    void operator()(Stat_Out& s, std::uint64_t base) const {
      // The previous second's slot, wrapping at zero. For example, tm_sec 3 gives slot 2 and
      // tm_sec 0 gives slot 59. packets() expects base there, so the files must read this slot.
      const int prev = (tm.tm_sec + 59) % 60;
      s.Req_Sec[prev] = base;
      s.Resp_Sec[prev] = base + 1;
      // Minute slot counted from midnight. For 20:41 the index is 20*60+41 = 1241. The hour slot
      // uses tm_hour and the day slot uses tm_mday.
      s.Req_Min[tm.tm_hour * 60 + tm.tm_min] = base * 60;
      s.Resp_Min[tm.tm_hour * 60 + tm.tm_min] = base * 60 + 1;
      s.Req_Hour[tm.tm_hour] = base * 3600;
      s.Resp_Hour[tm.tm_hour] = base * 3600 + 1;
      // A count that does not fit in 32 bits, so any narrowing on the way to the document would
      // change the compared value.
      s.Req_Day[tm.tm_mday] = 5000000000ULL + base;  // beyond 32 bits
      s.Resp_Day[tm.tm_mday] = base * 86400 + 1;
      // Fractions of .25 and .5 are exact in float, so the doubles packets() expects are
      // reproduced without rounding.
      s.Req_Avg_Sec = static_cast<float>(base) + 0.25f;
      s.Resp_Avg_Sec = static_cast<float>(base) + 0.5f;
      s.Req_Avg_Min = static_cast<float>(base) * 60.0f;
      s.Resp_Avg_Min = static_cast<float>(base) * 60.0f + 1.0f;
      s.Req_Avg_Hour = static_cast<float>(base) * 3600.0f;
      s.Resp_Avg_Hour = static_cast<float>(base) * 3600.0f + 1.0f;
    }
  };

  // One handled second as the PPS thread ends it: status files, then the
  // insight step; then the clock moves on.
  void second(int sync_en, SecondVerdict verdict, int sync_count, int offset, int dac = 32000,
              bool status_files = true) {
    // Sync_En and sync_count drive qualification. good_seconds in the document follows the last
    // sync_count, e.g. counts 0,1,2 give 2.
    d.qual.Sync_En = sync_en;
    d.qual.sync_count = sync_count;
    // Discipline state changes only on disciplined seconds. A second with sync_en 0 keeps the last
    // offset, DAC and integral, which the holdover cases rely on. Example: three seconds at offset
    // 20 give Summ 10 (the filtered offset) and Intg 30.
    if (sync_en != 0) {
      d.discipline.Sync_Offset = offset;
      d.discipline.Summ = offset / 2;
      d.discipline.Intg += offset / 2;
      d.discipline.Save_Sync = dac;
    }
    // With status_files false, neither the offset filter nor FileWrite runs and no figures are
    // noted. The warning tests use this to exercise insight_second alone.
    if (status_files) {
      filter_offset(d);
      // FileWrite returns the shown figures only when it wrote them; when it returns nothing,
      // insight keeps whatever it had.
      if (const auto shown = FileWrite(d, 1, handled)) note_status_figures(insight, *shown);
    }
    insight_second(d, insight, verdict);
    // The clock moves on after each second, so after a run clock.now() - 1 is the time of the last
    // handled second; the tests compute "now" that way.
    clock.advance_seconds(1);
  }

  Json status() const { return Json::parse(tmp.read("/ramcache/solvane/status.json")); }
  std::string metrics() const { return tmp.read("/ramcache/solvane/solvane.prom"); }

  // snmp.txt is split at each line's first space, so values may themselves hold spaces. A repeated
  // key keeps its last value. A line without a space maps to itself, because npos + 1 wraps to 0.
  std::map<std::string, std::string> snmp() const {
    std::map<std::string, std::string> values;
    std::istringstream in(tmp.read("/ramcache/solvane/snmp.txt"));
    for (std::string line; std::getline(in, line);) {
      const std::size_t space = line.find(' ');
      values[line.substr(0, space)] = line.substr(space + 1);
    }
    return values;
  }

  int log_lines(const std::string& text) const {
    std::istringstream in(tmp.read(kErrorLog));
    int n = 0;
    // The first 20 characters of each line are skipped and the remainder must equal the text
    // exactly. Lines of 20 characters or fewer never count.
    for (std::string line; std::getline(in, line);) n += line.size() > 20 && line.substr(20) == text;
    return n;
  }

  // Declaration order is construction order: the constructor's initialiser list depends on it (see
  // the constructor).
  TempRoot tmp;
  FakeClock clock;
  RecordingRunner runner;
  Platform platform;
  RegisterCommand registers{platform.root};
  Daemon d;
  // The second the status files show, the same throughout the test.
  HandledSecond handled;
  Insight insight;  // the worker's, handed to the PPS thread and the monitor
};

// The document's view of the counts StatSlotFill puts in, one to one. Averages exist for second,
// minute and hour only; day has a last value but no average.
Json packets(std::uint64_t base) {
  const double b = static_cast<double>(base);
  return Json{
      {"last", {{"requests_per_second", base}, {"responses_per_second", base + 1},
                {"requests_per_minute", base * 60}, {"responses_per_minute", base * 60 + 1},
                {"requests_per_hour", base * 3600}, {"responses_per_hour", base * 3600 + 1},
                {"requests_per_day", 5000000000ULL + base}, {"responses_per_day", base * 86400 + 1}}},
      {"average", {{"requests_per_second", b + 0.25}, {"responses_per_second", b + 0.5},
                   {"requests_per_minute", b * 60}, {"responses_per_minute", b * 60 + 1},
                   {"requests_per_hour", b * 3600}, {"responses_per_hour", b * 3600 + 1}}},
  };
}

// Every field of the document of the fixture's qualified second at now,
// after good seconds at offset 20 and DAC 32000.
Json qualified_document(std::time_t now, std::time_t started, long mean, long jitter, int integral) {
  // Headroom is the distance from the DAC to each end of 0..65535. DAC 32000 gives 32000 steps to
  // low and 65535 - 32000 = 33535 to high. Mean, jitter and integral are passed in because they
  // come from the status files' own calculation and from the discipline state. The ramdisk minimum
  // is 4096*1024 = 4194304 bytes.
  return Json{
      {"format_version", 1},
      {"time", now},
      {"local_utc_offset_s", 0},
      {"daemon", {{"version", kDaemonVersion}, {"started", started}}},
      {"qualification", {{"qualified", true}, {"reference_qualified", true}, {"reason_code", nullptr},
                         {"reason", nullptr}, {"good_seconds", 2}, {"needed_seconds", 60},
                         {"counting", false}, {"seconds_until_qualifiable", 0}}},
      {"discipline", {{"offset_ns", 20}, {"filtered_offset_ns", 10}, {"integral_ns", integral},
                      {"dac", 32000}, {"dac_base", 32768}, {"dac_gain_per_step", 1e-10},
                      {"headroom", {{"steps_to_low", 32000}, {"steps_to_high", 33535},
                                    {"trend_minutes", 0}, {"trend_steps_per_day", nullptr},
                                    {"trend_steps_per_day_error", nullptr}, {"days_to_end", nullptr},
                                    {"end", nullptr}}},
                      {"law", {{"name", "fixed"}, {"adaptive", false}, {"sensitivity_per_step", nullptr},
                               {"time_constant_s", nullptr}, {"frequency_dac", nullptr}}}}},
      {"holdover", {{"active", false}, {"limit_ns", 1000.0}, {"seconds_since_good", 0},
                    {"time_error_ns", nullptr}, {"time_error_bound_ns", nullptr},
                    {"seconds_until_limit", nullptr}, {"frequency", nullptr},
                    {"frequency_error", nullptr}, {"ageing_per_day", nullptr}}},
      {"reference", {{"name", "GPS"}, {"ptp_slave", false}, {"last_second", now}}},
      {"alarm", {{"active", false}, {"reason", nullptr}, {"since_date", "Dec 4 2026"},
                 {"since_time", "20:00:00"}}},
      {"antenna", {{"code", 7}, {"state", "Ok"}}},
      {"leap_second", {{"tai_offset_s", 37}, {"tai_text", "37"}, {"last_leap", "Jan 1 2017"},
                       {"leap_time_s", 0}}},
      {"fpga", {{"image", "master"}, {"confirmed", true}, {"signature", "0C 00 00"}, {"one_step", false}}},
      {"status_files", {{"date", "Dec 4 2026"}, {"time", "20:41:03"}, {"tai_offset_s", 37},
                        {"leap_date", "Jan 1 2017"}, {"offset_ns", 20}, {"mean_offset_ns", mean},
                        {"jitter_ns", jitter}, {"reference", "GPS"}, {"alarm", false},
                        {"start_date", "Dec 4 2026"}, {"start_time", "20:00:00"}, {"antenna", "Ok"},
                        {"emulation", true}, {"packets", {{"ptp", packets(3)}, {"ntp", packets(5)}}}}},
      {"dac_minutes", Json::array()},
      {"warnings", 0},
      // No monitor pass has measured the room yet.
      {"ramdisk", {{"free_bytes", nullptr}, {"free_inodes", nullptr}, {"min_free_bytes", 4096 * 1024},
                   {"min_free_inodes", 512}, {"low", false}, {"write_failures", 0}, {"graph_files_removed", 0}}},
  };
}

// Differences of two documents, one "path: expected / actual" line each;
// numbers agree within a millionth (the estimates are solved numerically).
void differences(const Json& expected, const Json& actual, const std::string& path, std::string& report) {
  // Objects are walked both ways, so both missing and extra keys are reported. Arrays, strings,
  // booleans and nulls must be equal as wholes; only numbers get a tolerance.
  if (expected.is_object() && actual.is_object()) {
    for (const auto& [key, value] : expected.items()) {
      if (!actual.contains(key)) {
        report += path + "/" + key + ": missing\n";
      } else {
        differences(value, actual[key], path + "/" + key, report);
      }
    }
    for (const auto& [key, value] : actual.items()) {
      if (!expected.contains(key)) report += path + "/" + key + ": not expected\n";
    }
    return;
  }
  if (expected.is_number() && actual.is_number()) {
    const double e = expected.get<double>(), a = actual.get<double>();
    // The allowance is 1e-6 times the larger of 1 and |expected|. An expected 154.0 accepts 154 ±
    // 0.000154, while values under 1 in magnitude get 1e-6 absolute.
    if (std::fabs(e - a) <= 1e-6 * std::max(1.0, std::fabs(e))) return;
  } else if (expected == actual) {
    return;
  }
  report += path + ": " + expected.dump() + " / " + actual.dump() + "\n";
}

void expect_same(const Json& expected, const Json& actual) {
  std::string report;
  differences(expected, actual, "", report);
  // Every difference is collected first and reported in one failure, rather than stopping at the
  // first.
  EXPECT_TRUE(report.empty()) << "differences (expected / actual):\n" << report;
}

// The patch's values over the document's, nulls included.
void overlay(Json& document, const Json& patch) {
  // Only nested objects are merged; any other patch value, null and arrays included, replaces the
  // field. A patch {"holdover": {"seconds_since_good": null}} changes that one field and keeps the
  // rest of holdover. A key missing from the document is created by operator[] as null, then
  // assigned.
  for (const auto& [key, value] : patch.items()) {
    if (value.is_object() && document[key].is_object()) {
      overlay(document[key], value);
    } else {
      document[key] = value;
    }
  }
}

// Samples of a metrics file: "name{labels}" -> value; families with HELP
// and TYPE.
struct Metrics {
  // Keys are the name plus the label text exactly as written, so the label order in the file must
  // match the table.
  std::map<std::string, double> samples;
  std::set<std::string> help, type;
};

Metrics parse_metrics(const std::string& text) {
  Metrics m;
  std::istringstream in(text);
  // Name in lowercase letters and underscores, optional braces with no '}' inside, one space, then
  // a value without spaces.
  const std::regex sample(R"(^([a-z_]+)(\{[^}]*\})? (\S+)$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (line.rfind("# HELP ", 0) == 0) {
      // The family name runs from after "# HELP " up to the next space.
      m.help.insert(line.substr(7, line.find(' ', 7) - 7));
    } else if (line.rfind("# TYPE ", 0) == 0) {
      m.type.insert(line.substr(7, line.find(' ', 7) - 7));
    } else if (std::regex_match(line, match, sample)) {
      m.samples[match[1].str() + match[2].str()] = std::stod(match[3].str());
    } else {
      // Any other line fails the test, blank lines included, so the file may hold only HELP, TYPE
      // and sample lines.
      ADD_FAILURE() << "not a metrics line: " << line;
    }
  }
  return m;
}

// Each metric sample and the document field it shows, with its scale.
struct MetricField {
  std::string sample;
  std::string pointer;
  // Multiplier from the document's unit to the metric's: nanoseconds to seconds is 1e-9, and days
  // to seconds is 86400.
  double scale;
};

std::vector<MetricField> metric_fields() {
  std::vector<MetricField> f = {
      {"solvane_status_format_version", "/format_version", 1},
      {"solvane_start_time_seconds", "/daemon/started", 1},
      {"solvane_status_time_seconds", "/time", 1},
      {"solvane_ptp_slave", "/reference/ptp_slave", 1},
      {"solvane_alarm", "/alarm/active", 1},
      {"solvane_antenna_state_code", "/antenna/code", 1},
      {"solvane_tai_offset_seconds", "/leap_second/tai_offset_s", 1},
      {"solvane_fpga_image_confirmed", "/fpga/confirmed", 1},
      {"solvane_warnings_total", "/warnings", 1},
      {"solvane_ramdisk_free_bytes", "/ramdisk/free_bytes", 1},
      {"solvane_ramdisk_free_inodes", "/ramdisk/free_inodes", 1},
      {"solvane_ramdisk_min_free_bytes", "/ramdisk/min_free_bytes", 1},
      {"solvane_ramdisk_min_free_inodes", "/ramdisk/min_free_inodes", 1},
      {"solvane_ramdisk_low", "/ramdisk/low", 1},
      {"solvane_ramdisk_write_failures_total", "/ramdisk/write_failures", 1},
      {"solvane_ramdisk_graph_files_removed_total", "/ramdisk/graph_files_removed", 1},
      {"solvane_qualified", "/qualification/qualified", 1},
      {"solvane_reference_qualified", "/qualification/reference_qualified", 1},
      {"solvane_qualification_good_seconds", "/qualification/good_seconds", 1},
      {"solvane_qualification_remaining_seconds", "/qualification/seconds_until_qualifiable", 1},
      {"solvane_discipline_offset_seconds", "/discipline/offset_ns", 1e-9},
      {"solvane_discipline_filtered_offset_seconds", "/discipline/filtered_offset_ns", 1e-9},
      {"solvane_discipline_integral_seconds", "/discipline/integral_ns", 1e-9},
      {"solvane_dac_value", "/discipline/dac", 1},
      {"solvane_dac_base_value", "/discipline/dac_base", 1},
      {"solvane_dac_headroom_steps{end=\"low\"}", "/discipline/headroom/steps_to_low", 1},
      {"solvane_dac_headroom_steps{end=\"high\"}", "/discipline/headroom/steps_to_high", 1},
      {"solvane_dac_trend_steps_per_day", "/discipline/headroom/trend_steps_per_day", 1},
      {"solvane_dac_headroom_seconds", "/discipline/headroom/days_to_end", 86400},
      {"solvane_discipline_adaptive", "/discipline/law/adaptive", 1},
      {"solvane_discipline_sensitivity_ratio", "/discipline/law/sensitivity_per_step", 1},
      {"solvane_discipline_time_constant_seconds", "/discipline/law/time_constant_s", 1},
      {"solvane_discipline_frequency_dac_value", "/discipline/law/frequency_dac", 1},
      {"solvane_holdover_active", "/holdover/active", 1},
      {"solvane_holdover_elapsed_seconds", "/holdover/seconds_since_good", 1},
      {"solvane_holdover_time_error_seconds", "/holdover/time_error_ns", 1e-9},
      {"solvane_holdover_time_error_bound_seconds", "/holdover/time_error_bound_ns", 1e-9},
      {"solvane_holdover_limit_seconds", "/holdover/limit_ns", 1e-9},
      {"solvane_holdover_remaining_seconds", "/holdover/seconds_until_limit", 1},
      {"solvane_holdover_frequency_ratio", "/holdover/frequency", 1},
      {"solvane_offset_seconds", "/status_files/offset_ns", 1e-9},
      {"solvane_mean_offset_seconds", "/status_files/mean_offset_ns", 1e-9},
      {"solvane_jitter_seconds", "/status_files/jitter_ns", 1e-9},
      {"solvane_emulation", "/status_files/emulation", 1},
  };
  // This adds 2 kinds × 2 protocols × 4 periods = 16 "last" samples and 12 "average" samples,
  // since day has no average, matching packets().
  for (const char* kind : {"requests", "responses"}) {
    for (const char* protocol : {"ptp", "ntp"}) {
      for (const char* period : {"second", "minute", "hour", "day"}) {
        const std::string labels = std::string("{protocol=\"") + protocol + "\",period=\"" + period + "\"}";
        const std::string key = std::string(kind) + "_per_" + period;
        const std::string base = std::string("/status_files/packets/") + protocol;
        f.push_back({std::string("solvane_packet_") + kind + "_last" + labels, base + "/last/" + key, 1});
        if (std::string(period) != "day") {
          f.push_back({std::string("solvane_packet_") + kind + "_average" + labels, base + "/average/" + key, 1});
        }
      }
    }
  }
  return f;
}

double number(const Json& value) {
  // Booleans compare as 1 or 0, so flags such as qualified match gauge values.
  return value.is_boolean() ? (value.get<bool>() ? 1.0 : 0.0) : value.get<double>();
}

// Every sample matches its field (absent when the field is null), every
// family has HELP and TYPE, counters end in _total, and the info samples
// carry the document's texts.
void expect_metrics_match(const std::string& text, const Json& doc) {
  const Metrics m = parse_metrics(text);
  std::set<std::string> seen;
  for (const MetricField& f : metric_fields()) {
    // at() throws if a pointer is missing, failing the test, so every pointer in the table must
    // exist in every document checked, even if only as null.
    const Json& value = doc.at(Json::json_pointer(f.pointer));
    const auto found = m.samples.find(f.sample);
    seen.insert(f.sample);
    if (value.is_null()) {
      EXPECT_EQ(found, m.samples.end()) << f.sample << " for a null field";
      continue;
    }
    // ASSERT leaves this helper only, not the calling test.
    ASSERT_NE(found, m.samples.end()) << f.sample;
    const double expected = number(value) * f.scale;
    // Tolerance is 1e-9 times the larger of 1 and |expected|, tighter than the document
    // comparison, because the metrics come from the same figures.
    EXPECT_NEAR(found->second, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << f.sample;
  }
  // Only the presence of the info samples is checked, not their values.
  const std::string reference = "solvane_reference_info{name=\"" + doc["reference"]["name"].get<std::string>() + "\"}";
  const std::string build = std::string("solvane_build_info{version=\"") + kDaemonVersion + "\"}";
  seen.insert(reference);
  seen.insert(build);
  EXPECT_EQ(m.samples.count(reference), 1u) << reference;
  EXPECT_EQ(m.samples.count(build), 1u);
  const Json& q = doc["qualification"];
  // The reason info sample is expected only when the document gives a reason code.
  if (!q["reason_code"].is_null()) {
    const std::string reason = "solvane_qualification_reason_info{code=\"" + q["reason_code"].get<std::string>() +
                               "\",reason=\"" + q["reason"].get<std::string>() + "\"}";
    EXPECT_EQ(m.samples.count(reason), 1u) << reason;
    seen.insert(reason);
  }
  // Each sample must be one the table or the info checks expect. Its family is the text before
  // '{', and each family needs a HELP and a TYPE line.
  for (const auto& [sample, value] : m.samples) {
    EXPECT_EQ(seen.count(sample), 1u) << "a metric no test looks at: " << sample;
    const std::string family = sample.substr(0, sample.find('{'));
    EXPECT_EQ(m.help.count(family), 1u) << family;
    EXPECT_EQ(m.type.count(family), 1u) << family;
  }
  EXPECT_NE(text.find("# TYPE solvane_warnings_total counter\n"), std::string::npos);
  EXPECT_NE(text.find("# TYPE solvane_ramdisk_write_failures_total counter\n"), std::string::npos);
  EXPECT_NE(text.find("# TYPE solvane_ramdisk_graph_files_removed_total counter\n"), std::string::npos);
}

// Qualified: three good seconds; the document and metrics of the last.
TEST_F(StatusJsonTest, Qualified) {
  // Start time of the daemon as the document should show it: the clock before any second runs.
  const std::time_t started = clock.now();
  // Sync counts 0, 1, 2 leave good_seconds at 2; three offsets of 20 leave the integral at 3 × 10
  // = 30.
  for (int i = 0; i < 3; ++i) second(1, SecondVerdict::good, i, 20);
  const std::time_t now = clock.now() - 1;
  const auto kv = snmp();
  const Json expected = qualified_document(now, started, std::stol(kv.at("meanOffset")),
                                           std::stol(kv.at("jitter")), 30);
  expect_same(expected, status());
  // Metrics are checked against the document actually written, so the two files must agree with
  // each other whatever their values.
  expect_metrics_match(metrics(), status());
}

// The status files' figures, as they showed them, whatever the state.
TEST_F(StatusJsonTest, CarriesTheStatusFilesFiguresUnchanged) {
  // Each input departs from the fixture: an unparsable TAI text, antenna code 5, the alarm raised,
  // and a boot file without the Emulator section.
  d.Command_Out.Tai_Text.set("not a number");
  d.Command_Out.Antenna_State = 5;
  d.alarm.Alarm = 1;
  tmp.write(kBootCfg, "[ALARMCTRL]\n0\n");
  // Offsets of 120, 90, 60, 30 give the status files' mean and jitter something to work on; the
  // test only requires the document to match snmp.txt.
  for (int i = 0; i < 4; ++i) second(1, SecondVerdict::good, i, 120 - 30 * i);
  const Json files = status()["status_files"];
  const auto kv = snmp();
  EXPECT_EQ(files["date"], kv.at("date"));
  EXPECT_EQ(files["time"], kv.at("time"));
  EXPECT_EQ(files["tai_offset_s"], nullptr);
  EXPECT_EQ(files["offset_ns"], std::stol(kv.at("offset")));
  EXPECT_EQ(files["mean_offset_ns"], std::stol(kv.at("meanOffset")));
  EXPECT_EQ(files["jitter_ns"], std::stol(kv.at("jitter")));
  EXPECT_EQ(files["reference"], kv.at("refTime"));
  EXPECT_EQ(files["start_date"], kv.at("startDate"));
  EXPECT_EQ(files["start_time"], kv.at("startTime"));
  EXPECT_EQ(files["antenna"], kv.at("antenna"));
  EXPECT_EQ(files["alarm"], true);
  // Without the Emulator section emulation is false, shown as "Off" in snmp.txt.
  EXPECT_EQ(files["emulation"], false);
  EXPECT_EQ(kv.at("emulation"), "Off");
  EXPECT_EQ(status()["alarm"]["reason"], "status input reports a fault");
}

struct StateCase {
  const char* name;
  // Runs the seconds that bring the fixture from its start to the state.
  std::function<void(StatusJsonTest&)> reach;  // from the fixture's start
  // Only the fields that differ from the qualified document; the rest are expected unchanged.
  Json patch;  // overlaid on the qualified document
};

}  // namespace

// Access for the state table (the fixture's members are protected).
class StatusJsonStates : public StatusJsonTest, public ::testing::WithParamInterface<int> {
 public:
  // Sync count wraps at 60 through i % 60. The offset rises by slope each second, so good(130, 20,
  // 1) ends at 20 + 129 = 149.
  void good(int n, int offset_from = 20, int slope = 0) {
    for (int i = 0; i < n; ++i) second(1, SecondVerdict::good, i % 60, offset_from + slope * i);
  }
  void bad(int n, SecondVerdict verdict) {
    // Undisciplined seconds: the discipline keeps the offset, DAC and integral of the last good
    // second.
    for (int i = 0; i < n; ++i) second(0, verdict, 0, 0);
  }
  // Counts from 1, so waiting(17) ends with sync_count 17 and 60 - 17 = 43 seconds left.
  void waiting(int n) {
    for (int i = 1; i <= n; ++i) second(0, SecondVerdict::good, i, 0);
  }
  // The table's lambdas take StatusJsonTest& and downcast; this holds because every instance that
  // runs them is a StatusJsonStates.
  Daemon& daemon() { return d; }
  int lines(const std::string& text) const { return log_lines(text); }
};

namespace {

// Each entry's patch applies on top of qualified_document. The status_files offset and the
// dac_minutes are filled in by the test itself.
const StateCase kStates[] = {
    {"waiting 17 of 60",
     [](StatusJsonTest& t) { static_cast<StatusJsonStates&>(t).waiting(17); },
     {{"qualification", {{"qualified", false}, {"reference_qualified", false}, {"reason_code", "counting"},
                         {"reason", "17 of 60 good seconds"}, {"good_seconds", 17}, {"counting", true},
                         {"seconds_until_qualifiable", 43}}},
      {"discipline", {{"offset_ns", 0}, {"filtered_offset_ns", 0}, {"integral_ns", 0}, {"dac", 32768},
                      {"headroom", {{"steps_to_low", 32768}, {"steps_to_high", 32767}}}}},
      {"holdover", {{"seconds_since_good", nullptr}}},
      {"status_files", {{"offset_ns", 20}, {"mean_offset_ns", 0}, {"jitter_ns", 10000}}}}},
    // 130 good seconds with the phase rising 1 ns a second (a fractional
    // frequency of 1e-9 at a steady DAC), then 5 seconds without a valid
    // time code: x0 = 149 ns, error and bound 154 ns, the 1000 ns limit
    // 851 - 5 seconds ahead.
    {"receiver lost, in holdover",
     [](StatusJsonTest& t) {
       auto& s = static_cast<StatusJsonStates&>(t);
       // Offsets 20 to 149 rising 1 ns a second, then five seconds with Sync_En 0.
       s.good(130, 20, 1);
       s.bad(5, SecondVerdict::invalid);
     },
     {{"qualification", {{"qualified", false}, {"reference_qualified", false},
                         {"reason_code", "receiver_invalid"}, {"reason", "receiver reports invalid"},
                         {"good_seconds", 0}, {"seconds_until_qualifiable", 60}}},
      {"discipline", {{"offset_ns", 149}, {"filtered_offset_ns", 74}, {"headroom", {{"trend_minutes", 2}}}}},
      {"holdover", {{"active", true}, {"seconds_since_good", 5}, {"time_error_ns", 154.0},
                    {"time_error_bound_ns", 154.0}, {"seconds_until_limit", 846.0},
                    {"frequency", 1e-9}, {"frequency_error", 0.0}, {"ageing_per_day", nullptr}}},
      {"warnings", 1}}},
    // The adaptive law's estimates are shown as it published them.
    {"adaptive law steering",
     [](StatusJsonTest& t) {
       auto& d = static_cast<StatusJsonStates&>(t).daemon();
       // Sets a law that reports these three estimates. The patch expects them unchanged under
       // discipline/law.
       use_reporting_law(d, "adaptive", {1.25e-10, 32.0, 32748.5});
       static_cast<StatusJsonStates&>(t).good(3);
     },
     {{"discipline", {{"law", {{"name", "adaptive"}, {"adaptive", true}, {"sensitivity_per_step", 1.25e-10},
                               {"time_constant_s", 32.0}, {"frequency_dac", 32748.5}}}}}}},
    {"PTP slave, synchronised",
     [](StatusJsonTest& t) {
       auto& d = static_cast<StatusJsonStates&>(t).daemon();
       // Slave mode is expected to show as fpga image "slave" and reference ptp_slave true.
       d.fpga.ptpSlaveMode = 1;
       d.Command_Out.Ref_Name.set("PTP");
       static_cast<StatusJsonStates&>(t).good(3);
     },
     {{"reference", {{"name", "PTP"}, {"ptp_slave", true}}},
      {"fpga", {{"image", "slave"}}},
      {"status_files", {{"reference", "PTP"}}}}},
    {"PTP slave, not synchronised",
     [](StatusJsonTest& t) {
       auto& d = static_cast<StatusJsonStates&>(t).daemon();
       d.fpga.ptpSlaveMode = 1;
       d.Command_Out.Ref_Name.set("PTP");
       static_cast<StatusJsonStates&>(t).good(3);
       // Offset stays 20 through the good seconds. The expected holdover then shows frequency 0, a
       // 20 ns error after 2 s, a null seconds_until_limit, and one warning.
       static_cast<StatusJsonStates&>(t).bad(2, SecondVerdict::not_slave);
     },
     {{"qualification", {{"qualified", false}, {"reference_qualified", false},
                         {"reason_code", "ptp_not_slave"}, {"reason", "PTP slave not synchronised"},
                         {"good_seconds", 0}, {"seconds_until_qualifiable", 60}}},
      {"holdover", {{"active", true}, {"seconds_since_good", 2}, {"time_error_ns", 20.0},
                    {"time_error_bound_ns", 20.0}, {"seconds_until_limit", nullptr},
                    {"frequency", 0.0}, {"frequency_error", 0.0}, {"ageing_per_day", nullptr}}},
      {"reference", {{"name", "PTP"}, {"ptp_slave", true}}},
      {"fpga", {{"image", "slave"}}},
      {"status_files", {{"reference", "PTP"}}},
      {"warnings", 1}}},
};

TEST_P(StatusJsonStates, EveryFieldAndMetric) {
  // State and name come from the parameter; SCOPED_TRACE tags every failure with the case name.
  const StateCase& c = kStates[GetParam()];
  SCOPED_TRACE(c.name);
  const std::time_t started = clock.now();
  c.reach(*this);
  const std::time_t now = clock.now() - 1;
  const auto kv = snmp();
  Json expected = qualified_document(now, started, std::stol(kv.at("meanOffset")),
                                     std::stol(kv.at("jitter")), d.discipline.Intg);
  overlay(expected, c.patch);
  // Offset shown by the status files is taken from snmp.txt whenever the document is expected to
  // have status_files.
  if (!expected["status_files"].is_null()) expected["status_files"]["offset_ns"] = std::stol(kv.at("offset"));
  const Json actual = status();
  // dac_minutes: the closed minutes of a long run; checked on their own.
  expected["dac_minutes"] = actual["dac_minutes"];
  expect_same(expected, actual);
  expect_metrics_match(metrics(), actual);
}

INSTANTIATE_TEST_SUITE_P(States, StatusJsonStates, ::testing::Range(0, static_cast<int>(std::size(kStates))),
                         [](const auto& test) {
                           std::string name = kStates[test.param].name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST_F(StatusJsonTest, MonitorPassPublishesTooAndSeesAMissingPulse) {
  // One handled second, then 5 s with none; the monitor pass must write both files at the clock's
  // own time.
  second(0, SecondVerdict::good, 1, 0);
  clock.advance_seconds(5);
  insight_pass(d, insight);
  const Json s = status();
  EXPECT_EQ(s["time"], clock.now());
  EXPECT_EQ(s["qualification"]["reason_code"], "no_pulse");
  EXPECT_EQ(s["qualification"]["reason"], "no pulse");
  // No temporary file ("<name>.XXXXXX") is left beside either.
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path("/ramcache/solvane"))) {
    const std::string name = entry.path().filename().string();
    // rfind(prefix, 0) == 0 means the name starts with the prefix.
    EXPECT_NE(name.rfind("status.json.", 0), 0U) << name;
    EXPECT_NE(name.rfind("solvane.prom.", 0), 0U) << name;
  }
}

struct ReasonCase {
  const char* name;
  std::function<void(Daemon&)> set;
  SecondVerdict verdict;
  int sync_en;
  // An empty code means the expected reason_code is null.
  const char* code;
};

// Each case sets one cause on an otherwise qualifiable daemon and expects its own code.
const ReasonCase kReasons[] = {
    {"time code frozen", [](Daemon&) {}, SecondVerdict::frozen, 0, "time_code_frozen"},
    {"no time code", [](Daemon&) {}, SecondVerdict::no_answer, 0, "no_time_code"},
    {"FPGA image", [](Daemon& d) { d.fpga.cfgOk = 0; }, SecondVerdict::good, 1, "fpga_image"},
    {"not selected", [](Daemon& d) { d.Command_Out.Ref_Name.set("GPS 1PPS"); }, SecondVerdict::good, 1,
     "not_selected"},
    {"limits", [](Daemon& d) { d.settings.PTP_MAX_OFFSET = 5; }, SecondVerdict::good, 1, "limits"},
    {"qualification off", [](Daemon& d) { d.Command_Out.Ref_Name.set("NULL"); }, SecondVerdict::disabled, 1,
     ""},
};

TEST_F(StatusJsonTest, ReasonsInTheirOrder) {
  for (const ReasonCase& c : kReasons) {
    SCOPED_TRACE(c.name);
    // A fresh daemon and insight per case, so no state carries over between cases; only the files
    // on disk are shared, and status() reads the latest.
    Daemon fresh(platform, registers);
    fresh.fpga.cfgOk = 1;
    fresh.Command_Out.Gnss_Name.set("GPS");
    fresh.Command_Out.Ref_Name.set("GPS");
    c.set(fresh);
    fresh.qual.Sync_En = c.sync_en;
    fresh.discipline.Sync_Offset = 20;
    Insight fresh_insight;
    insight_second(fresh, fresh_insight, c.verdict);
    // Empty code maps to null.
    EXPECT_EQ(Json(status()["qualification"]["reason_code"]), *c.code ? Json(c.code) : Json(nullptr));
  }
}

// One line per occurrence: the loss of qualification, the holdover bound
// passing its limit, the DAC headroom falling under 30 days.
TEST_F(StatusJsonTest, WarningsOncePerOccurrence) {
  // Only the holdover limit, 50 ns, is set; the other boot settings fall back.
  tmp.write(kBootCfg, "[HOLDOVER_LIMIT_NS]\n50\n");
  // Good seconds at offsets 20 to 29 without status files. The bound starts at 29 ns and grows 1
  // ns a second: 29 + 21 = 50 is not past the limit, while 29 + 22 = 51 is.
  for (int i = 0; i < 10; ++i) second(1, SecondVerdict::good, i, 20 + i, 32000, false);
  for (int i = 0; i < 30; ++i) second(0, SecondVerdict::invalid, 0, 0, 32000, false);
  EXPECT_EQ(log_lines("Qualification lost: receiver reports invalid"), 1);
  // 29 ns at the loss, 1 ns a second: the 50 ns limit passes after 21 s.
  EXPECT_EQ(log_lines("Holdover: time error bound 51 ns passed its limit of 50 ns after 22 s"), 1)
      << tmp.read(kErrorLog);
  // Two warnings: the loss and the holdover limit.
  EXPECT_EQ(status()["warnings"], 2);

  // Back, lost again: a second occurrence of each.
  for (int i = 0; i < 10; ++i) second(1, SecondVerdict::good, i, 20 + i, 32000, false);
  // A frozen time code gives a different loss text, so its count is 1 while the holdover line
  // counts 2 and warnings reach 4.
  for (int i = 0; i < 30; ++i) second(0, SecondVerdict::frozen, 0, 0, 32000, false);
  EXPECT_EQ(log_lines("Qualification lost: time code frozen"), 1);
  EXPECT_EQ(log_lines("Holdover: time error bound 51 ns passed its limit of 50 ns after 22 s"), 2);
  EXPECT_EQ(status()["warnings"], 4);
}

// Pulses that stop after disciplined seconds (a receiver without a fix):
// the PPS thread handles no second, so the monitor pass sees the loss once
// the pulse has been missing for 3 s, starts the holdover and warns once.
TEST_F(StatusJsonTest, PulsesThatStopStartTheHoldoverAtTheMonitorPass) {
  // The expected log and warning counts equal the round number, one per occurrence.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 10; ++i) second(1, SecondVerdict::good, i, 20 + i, 32000, false);
    // The last pulse was 2 s ago: not missing yet.
    clock.advance_seconds(1);
    insight_pass(d, insight);
    EXPECT_EQ(status()["holdover"]["active"], false);
    EXPECT_EQ(status()["qualification"]["reason_code"], nullptr);
    // At 3 s without a pulse the pass reports no_pulse, starts the holdover and gives 29 + 3 = 32
    // ns.
    clock.advance_seconds(1);
    insight_pass(d, insight);
    Json s = status();
    EXPECT_EQ(s["qualification"]["reason_code"], "no_pulse");
    EXPECT_EQ(s["holdover"]["active"], true);
    EXPECT_EQ(s["holdover"]["seconds_since_good"], 3);
    // 29 ns at the loss, rising 1 ns a second.
    EXPECT_NEAR(s["holdover"]["time_error_ns"].get<double>(), 32.0, 1e-6);
    EXPECT_EQ(log_lines("Qualification lost: no pulse"), round);
    // Three more seconds: 6 s since good and 29 + 6 = 35 ns, with no second loss line.
    clock.advance_seconds(3);
    insight_pass(d, insight);
    s = status();
    EXPECT_EQ(s["holdover"]["seconds_since_good"], 6);
    EXPECT_NEAR(s["holdover"]["time_error_ns"].get<double>(), 35.0, 1e-6);
    EXPECT_EQ(log_lines("Qualification lost: no pulse"), round);
    EXPECT_EQ(s["warnings"], round);
  }
  // Pulses back and disciplined: out of holdover.
  second(1, SecondVerdict::good, 1, 20, 32000, false);
  EXPECT_EQ(status()["holdover"]["active"], false);
}

TEST_F(StatusJsonTest, HeadroomWarningOnceUnderThirtyDays) {
  // The DAC falls 2 steps a minute from 5000: 2880 steps a day, under two
  // days left once an hour of minutes makes a trend. One disciplined second
  // a minute is enough for the minute's mean.
  for (int minute = 0; minute < 70; ++minute) {
    second(1, SecondVerdict::good, 1, 20, 5000 - 2 * minute, false);
    clock.advance_seconds(59);
  }
  const Json headroom = status()["discipline"]["headroom"];
  // Trend of 2 steps a minute × 1440 minutes a day, falling.
  EXPECT_NEAR(headroom["trend_steps_per_day"].get<double>(), -2880.0, 1.0);
  EXPECT_EQ(headroom["end"], "low");
  // That is 4864 / 2880 ≈ 1.689 days to the low end; the 0.01-day tolerance also covers the last
  // DAC, 4862.
  EXPECT_NEAR(headroom["days_to_end"].get<double>(), (5000 - 2 * 68) / 2880.0, 0.01);
  std::istringstream log(tmp.read(kErrorLog));
  int warnings = 0;
  // Any line holding "DAC headroom: " counts, whatever follows.
  for (std::string line; std::getline(log, line);) warnings += line.find("DAC headroom: ") != std::string::npos;
  EXPECT_EQ(warnings, 1) << tmp.read(kErrorLog);
}

TEST_F(StatusJsonTest, SettingsFromTheBootSettings) {
  // Both values read from the boot file show in the document as written: 250 ns and 3e-12 per
  // step.
  tmp.write(kBootCfg, "[HOLDOVER_LIMIT_NS]\n250\n[DAC_GAIN_PER_STEP]\n3e-12\n");
  second(0, SecondVerdict::good, 1, 0);
  EXPECT_EQ(status()["holdover"]["limit_ns"], 250.0);
  EXPECT_EQ(status()["discipline"]["dac_gain_per_step"], 3e-12);

  // A second daemon reading a negative limit; the document shows the 1000 ns the qualified
  // document has by default.
  Daemon other(platform, registers);
  Insight other_insight;
  tmp.write(kBootCfg, "[HOLDOVER_LIMIT_NS]\n-4\n");
  insight_second(other, other_insight, SecondVerdict::none);
  EXPECT_EQ(status()["holdover"]["limit_ns"], 1000.0);
}

}  // namespace
}  // namespace solvane

namespace solvane {
namespace {

// With the GNSS guard on, status.json names its verdict and the metrics
// carry it; a receiver it does not trust is the qualification's and the
// alarm's reason.
TEST_F(StatusJsonTest, GnssGuardVerdictWhileSuspect) {
  // Guard turned on with a suspect verdict from the phase step check, size 1000 ns and a 42.5 ns
  // holdover bound.
  d.guard.on = true;
  d.guard.trust = static_cast<std::int32_t>(GnssTrust::suspect);
  d.guard.check = static_cast<std::int32_t>(GnssCheck::phase_step);
  d.guard.size = 1000.0;
  d.guard.holdover_bound_ns = 42.5;
  d.alarm.Alarm = 1;
  // An undisciplined second; the suspect guard becomes both the qualification reason and the alarm
  // reason.
  second(0, SecondVerdict::good, 10, 20);
  const Json s = status();
  EXPECT_EQ(s["gnss_guard"], (Json{{"trust", "suspect"},
                                   {"check", "phase_step"},
                                   {"size", 1000.0},
                                   {"size_unit", "ns"},
                                   {"holdover_bound_ns", 42.5},
                                   {"agreed_s", 0}}));
  EXPECT_EQ(s["qualification"]["reason_code"], "gnss_integrity");
  EXPECT_EQ(s["alarm"]["reason"], "GNSS integrity");
  const std::string m = metrics();
  // Leading and trailing newlines make the match a whole line with exactly this formatting. 42.5
  // ns × 1e-9 prints as 4.25e-08.
  EXPECT_NE(m.find("\nsolvane_gnss_guard_trusted 0\n"), std::string::npos) << m;
  EXPECT_NE(m.find("\nsolvane_gnss_guard_holdover_bound_seconds 4.25e-08\n"), std::string::npos) << m;
}

TEST_F(StatusJsonTest, GnssGuardTrustedShowsNoCheckAndOffShowsNothing) {
  second(1, SecondVerdict::good, 0, 20);
  // With the guard off, there is no gnss_guard key and no guard metric at all.
  EXPECT_FALSE(status().contains("gnss_guard")) << "off: the document as without the guard";
  EXPECT_EQ(metrics().find("solvane_gnss_guard"), std::string::npos);

  d.guard.on = true;
  // Guard on with its trust left unset is expected to read "trusted", with null check and size.
  second(1, SecondVerdict::good, 1, 20);
  const Json g = status()["gnss_guard"];
  EXPECT_EQ(g["trust"], "trusted");
  EXPECT_TRUE(g["check"].is_null());
  EXPECT_TRUE(g["size"].is_null());
  EXPECT_NE(metrics().find("\nsolvane_gnss_guard_trusted 1\n"), std::string::npos);
}

}  // namespace
}  // namespace solvane
