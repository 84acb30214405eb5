// status.json's document as it was built before the publication updated it in
// place: a new tree each time, for the sameness test.
#include "publication_before.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "hw/fpga_service.h"
#include "telemetry/publisher.h"
#include "telemetry/text_encoding.h"
#include "timing/discipline_law.h"
#include "timing/guard_second.h"
#include "timing/reference_state.h"

namespace solvane::before {

namespace {

// A handled second is due every second; after this long without one the
// pulse counts as missing.
constexpr std::time_t kPulseGapSeconds = 3;
// The DAC means shown for the page's plot: the last three hours.
constexpr std::size_t kPlotMinutes = 180;

// An optional with a value becomes that value; an empty one becomes JSON null.
template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json text_or_null(const char* text) { return text != nullptr ? Json(text) : Json(nullptr); }

// A whole decimal number, or nothing (the TAI offset text).
std::optional<long> whole_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // strtol sets errno only on error, so it is cleared first to tell overflow (ERANGE) apart from a
  // real result.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The whole text must be used: "37" gives 37, while "37s", " " and an overflowing number give
  // nothing.
  if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}

// The average group has no per-day pair, unlike the last group.
Json packets(const PacketFigures& p) {
  return Json{
      {"last", {{"requests_per_second", p.req_sec}, {"responses_per_second", p.resp_sec},
                {"requests_per_minute", p.req_min}, {"responses_per_minute", p.resp_min},
                {"requests_per_hour", p.req_hour}, {"responses_per_hour", p.resp_hour},
                {"requests_per_day", p.req_day}, {"responses_per_day", p.resp_day}}},
      {"average", {{"requests_per_second", p.req_avg_sec}, {"responses_per_second", p.resp_avg_sec},
                   {"requests_per_minute", p.req_avg_min}, {"responses_per_minute", p.resp_avg_min},
                   {"requests_per_hour", p.req_avg_hour}, {"responses_per_hour", p.resp_avg_hour}}},
  };
}

// tai_offset_s is null when the TAI text is not a whole decimal number.
Json status_files(const StatusFigures& f) {
  return Json{
      {"date", f.date},
      {"time", f.time},
      {"tai_offset_s", or_null(whole_number(f.tai_text))},
      {"leap_date", f.leap_date},
      {"offset_ns", f.offset},
      {"mean_offset_ns", f.mean_offset},
      {"jitter_ns", f.jitter},
      {"reference", f.ref_name},
      {"alarm", f.alarm},
      {"start_date", f.start_date},
      {"start_time", f.start_time},
      {"antenna", f.antenna},
      {"emulation", or_null(f.emulation)},
      {"packets", {{"ptp", packets(f.ptp)}, {"ntp", packets(f.ntp)}}},
  };
}

// The document counts as qualified only when qualification_reason returns an empty code;
// reason_code and reason are then null.
Json qualification(Daemon& d, const Insight& in, std::time_t now) {
  const QualificationReason reason = qualification_reason(d, in, now);
  const bool synced = d.qual.Sync_En.load() != 0;
  const bool counting = reason.code == "counting";
  // Zero once Sync_En is set; otherwise the needed seconds minus the good seconds counted so far.
  const int remaining = synced ? 0 : kQualifySeconds - in.second.sync_count;
  return Json{
      {"qualified", reason.code.empty()},
      {"reference_qualified", synced},
      {"reason_code", reason.code.empty() ? Json(nullptr) : Json(reason.code)},
      {"reason", reason.code.empty() ? Json(nullptr) : Json(reason.text)},
      {"good_seconds", in.second.sync_count},
      {"needed_seconds", kQualifySeconds},
      {"counting", counting},
      {"seconds_until_qualifiable", remaining},
  };
}

// Trend figures that could not be computed, and an end given as a null pointer, become null.
Json headroom(const Insight& in) {
  const Headroom h = dac_headroom(in.second.Save_Sync, in.trend);
  return Json{
      {"steps_to_low", h.steps_to_low},
      {"steps_to_high", h.steps_to_high},
      {"trend_minutes", h.trend_minutes},
      {"trend_steps_per_day", or_null(h.steps_per_day)},
      {"trend_steps_per_day_error", or_null(h.steps_per_day_error)},
      {"days_to_end", or_null(h.days_to_end)},
      {"end", text_or_null(h.end)},
  };
}

// The law that reported and what it has measured: every figure of the law
// table, null where that law reports none.
Json law(const SecondFigures& s) {
  // With no reporting law, the name and the adaptive flag come from the table's first row, while
  // law_figure still receives the null law.
  const LawRow& row = s.law != nullptr ? *s.law : law_table().front();
  Json j{{"name", row.name}, {"adaptive", row.adaptive}};
  // Every figure key of the law table is written, so the object keeps the same keys whichever law
  // reported.
  for (const LawFigure& figure : all_law_figures()) j[figure.key] = or_null(law_figure(s.law, s.law_values, figure.key));
  return j;
}

Json discipline(const Insight& in) {
  const SecondFigures& s = in.second;
  return Json{
      {"offset_ns", s.Sync_Offset},
      {"filtered_offset_ns", s.Summ},
      {"integral_ns", s.Intg},
      {"dac", s.Save_Sync},
      {"dac_base", s.DAC_VOLTAGE},
      {"dac_gain_per_step", in.settings.dac_gain_per_step},
      {"headroom", headroom(in)},
      {"law", law(s)},
  };
}

Json holdover(const Insight& in, std::time_t now) {
  const bool active = in.holdover.has_value();
  Json h{{"active", active},
         {"limit_ns", in.settings.holdover_limit_ns},
         {"seconds_since_good", in.last_good != 0 ? Json(now - in.last_good) : Json(nullptr)}};
  if (!active) {
    // When holdover is inactive, the same keys are set to null so that the object's keys do not
    // change.
    for (const char* key : {"time_error_ns", "time_error_bound_ns", "seconds_until_limit",
                            "frequency", "frequency_error", "ageing_per_day"}) {
      h[key] = nullptr;
    }
    return h;
  }
  const HoldoverStart& s = *in.holdover;
  // The estimate runs from the elapsed seconds since the last good second; for example, now 1000
  // and last_good 940 give 60.0.
  const HoldoverEstimate e = holdover_estimate(s, static_cast<double>(now - in.last_good),
                                               in.settings.holdover_limit_ns);
  h["time_error_ns"] = e.error_ns;
  h["time_error_bound_ns"] = e.bound_ns;
  h["seconds_until_limit"] = or_null(e.seconds_until_limit);
  h["frequency"] = s.y;
  h["frequency_error"] = s.y_error;
  // The held ageing is scaled by kSecondsPerDay, and only when ageing_known is set.
  h["ageing_per_day"] = s.ageing_known ? Json(s.ageing * kSecondsPerDay) : Json(nullptr);
  return h;
}

Json alarm(const std::optional<StatusFigures>& f, bool active, bool gnss_distrusted) {
  const char* reason = nullptr;
  // GNSS distrust takes priority. Otherwise a status reference name of "NULL" means no usable
  // reference, and any other active alarm, including one without status figures, is a reported
  // fault.
  if (active && gnss_distrusted) {
    reason = "GNSS integrity";
  } else if (active) {
    reason = f && f->ref_name == "NULL" ? "no usable reference"
                                        : "status input reports a fault";
  }
  return Json{{"active", active},
              {"reason", text_or_null(reason)},
              {"since_date", f ? Json(f->start_date) : Json(nullptr)},
              {"since_time", f ? Json(f->start_time) : Json(nullptr)}};
}

Json fpga(Daemon& d) {
  // Only a value of exactly 1 confirms the image; only then is the FPGA_A5 signature shown.
  const bool confirmed = d.fpga.cfgOk.load() == 1;
  return Json{{"image", d.fpga.ptpSlaveMode.load() != 0 ? "slave" : "master"},
              {"confirmed", confirmed},
              {"signature", confirmed ? Json(FPGA_A5) : Json(nullptr)},
              {"one_step", d.fpga.oneStep.load() != 0}};
}

Json dac_minutes(const Insight& in) {
  Json points = Json::array();
  const auto& minutes = in.trend.minutes();
  // Only the newest kPlotMinutes are kept: with 200 minutes stored, skip is 20, and minutes 21 to
  // 200 give 180 points.
  const std::size_t skip = minutes.size() > kPlotMinutes ? minutes.size() - kPlotMinutes : 0;
  std::size_t k = 0;
  minutes.for_each([&](double t, double mean) {
    // k counts every minute visited, including the skipped ones; times are written as whole
    // numbers.
    if (k++ >= skip) points.push_back(Json::array({static_cast<std::int64_t>(t), mean}));
  });
  return points;
}

// Every string value of the document made valid UTF-8 in place.
void make_text_valid(Json& document) {
  if (document.is_string()) {
    std::string& text = document.get_ref<std::string&>();
    text = valid_utf8(text);
    return;
  }
  if (document.is_array() || document.is_object()) {
    // Arrays and objects are walked recursively; numbers, booleans and null are left as they are.
    for (Json& item : document) make_text_valid(item);
  }
}

}  // namespace

namespace {

// The RAM disk's free room as last measured (null before the first
// measurement) and what writing into it came to.
Json ramdisk(const Daemon& d) {
  // A negative count marks a value not yet measured.
  const auto measured = [](std::int64_t value) { return value >= 0 ? Json(value) : Json(nullptr); };
  const RamDiskState& r = d.ramdisk;
  // The minimum is set in KB and shown in bytes: 512 gives 524288.
  return Json{{"free_bytes", measured(r.free_bytes.load())},
              {"free_inodes", measured(r.free_inodes.load())},
              {"min_free_bytes", d.settings.RAMDISK_MIN_FREE_KB.load() * 1024},
              {"min_free_inodes", d.settings.RAMDISK_MIN_FREE_INODES.load()},
              {"low", r.low.load()},
              {"write_failures", r.write_failures.load()},
              {"graph_files_removed", r.graph_files_removed.load()}};
}

// The GNSS guard's verdict; only with the guard on.
Json gnss_guard(const Daemon& d) {
  const GuardState& g = d.guard;
  const auto trust = static_cast<GnssTrust>(g.trust.load());
  // The check, size and size unit are null while the guard trusts GNSS; a time_code check is
  // measured in seconds, any other in nanoseconds.
  const auto check = static_cast<GnssCheck>(g.check.load());
  const bool trusted = trust == GnssTrust::trusted;
  return Json{{"trust", gnss_trust_name(trust)},
              {"check", trusted ? Json(nullptr) : Json(gnss_check_name(check))},
              {"size", trusted ? Json(nullptr) : Json(g.size.load())},
              {"size_unit", trusted ? Json(nullptr) : Json(check == GnssCheck::time_code ? "s" : "ns")},
              {"holdover_bound_ns", g.holdover_bound_ns.load()},
              {"agreed_s", g.agreed_s.load()}};
}

}  // namespace

Json status_document(Daemon& d, const Insight& in, std::time_t now) {
  // The TAI text is read once, so tai_offset_s and tai_text come from the same value.
  const auto tai_text = d.Command_Out.Tai_Text.str();
  Json doc{
      {"format_version", kStatusFormatVersion},
      {"time", now},
      {"local_utc_offset_s", static_cast<long>(d.os.clock.local_time(now).tm_gmtoff)},
      {"daemon", {{"version", kDaemonVersion}, {"started", in.started}}},
      {"qualification", qualification(d, in, now)},
      {"discipline", discipline(in)},
      {"holdover", holdover(in, now)},
      {"reference", {{"name", d.Command_Out.Ref_Name.str()},
                     {"ptp_slave", d.fpga.ptpSlaveMode.load() != 0},
                     {"last_second", in.last_second != 0 ? Json(in.last_second) : Json(nullptr)}}},
      {"alarm", alarm(in.figures, d.alarm.Alarm.load() != 0, guard_distrusts(d))},
      {"antenna", {{"code", d.Command_Out.Antenna_State.load()},
                   {"state", in.figures ? Json(in.figures->antenna) : Json(nullptr)}}},
      {"leap_second", {{"tai_offset_s", or_null(whole_number(tai_text))},
                       {"tai_text", tai_text},
                       {"last_leap", d.Command_Out.Leap_Date.str()},
                       {"leap_time_s", d.transfer.Leap_Time.load()}}},
      {"fpga", fpga(d)},
      {"status_files", in.figures ? status_files(*in.figures) : Json(nullptr)},
      {"dac_minutes", dac_minutes(in)},
      {"warnings", in.warnings},
      {"ramdisk", ramdisk(d)},
  };
  // Absent with the guard off, so the document is as it was without it.
  if (d.guard.on.load()) doc["gnss_guard"] = gnss_guard(d);
  // Dates, times and names come from programs' output: bytes, which the
  // document and the metrics made from it carry as UTF-8.
  make_text_valid(doc);
  // A new tree is built on each call, and no state is kept between calls.
  return doc;
}

}  // namespace solvane::before
