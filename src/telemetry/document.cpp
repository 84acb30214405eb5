/*
 * Builds the daemon's JSON status document from its shared state and one Insight snapshot:
 * qualification, discipline, holdover, reference, alarm, antenna, leap second, FPGA, status-file
 * figures, a DAC plot, warnings, RAM disk and, with the guard on, the GNSS guard.
 * update_status_document writes into a document it is given, one section per member slot, with
 * each fill function finishing its Members before returning. A reused document therefore keeps its
 * dac_minutes array, which is updated in place rather than rebuilt. status_document starts from an
 * empty document each time. qualification_reason gives the first failing check in a fixed order,
 * and that order also feeds the qualification section.
 */
#include "telemetry/document.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "hw/fpga_service.h"
#include "telemetry/publisher.h"
#include "telemetry/text_encoding.h"
#include "timing/discipline_law.h"
#include "timing/guard_second.h"
#include "timing/reference_state.h"

namespace solvane {

namespace {

// A handled second is due every second; after this long without one the
// pulse counts as missing.
constexpr std::time_t kPulseGapSeconds = 3;
// The DAC means shown for the page's plot: the last three hours.
constexpr std::size_t kPlotMinutes = 180;

// A whole decimal number, or nothing (the TAI offset text).
std::optional<long> whole_number(const std::string& text) {
  // An empty text gives nothing, as does any trailing character: "37" gives 37 but "37s" gives
  // nothing.
  if (text.empty()) return std::nullopt;
  // strtol sets errno only on failure, so it is cleared first; an out-of-range text then gives
  // nothing rather than a clamped LONG_MAX or LONG_MIN.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}

void fill_packets(Json& j, const PacketFigures& p) {
  Members m(j);
  Members last(m["last"]);
  last["requests_per_second"] = p.req_sec;
  last["responses_per_second"] = p.resp_sec;
  last["requests_per_minute"] = p.req_min;
  last["responses_per_minute"] = p.resp_min;
  last["requests_per_hour"] = p.req_hour;
  last["responses_per_hour"] = p.resp_hour;
  last["requests_per_day"] = p.req_day;
  last["responses_per_day"] = p.resp_day;
  last.finish();
  // The averages have no per-day pair, unlike the last counts above.
  Members average(m["average"]);
  average["requests_per_second"] = p.req_avg_sec;
  average["responses_per_second"] = p.resp_avg_sec;
  average["requests_per_minute"] = p.req_avg_min;
  average["responses_per_minute"] = p.resp_avg_min;
  average["requests_per_hour"] = p.req_avg_hour;
  average["responses_per_hour"] = p.resp_avg_hour;
  average.finish();
  m.finish();
}

void fill_status_files(Json& j, const StatusFigures& f) {
  Members m(j);
  put_text(m["date"], f.date);
  put_text(m["time"], f.time);
  // The TAI offset appears as a number only when the text is a whole decimal number, and as null
  // otherwise.
  put_or_null(m["tai_offset_s"], whole_number(f.tai_text));
  put_text(m["leap_date"], f.leap_date);
  m["offset_ns"] = f.offset;
  m["mean_offset_ns"] = f.mean_offset;
  m["jitter_ns"] = f.jitter;
  put_text(m["reference"], f.ref_name);
  m["alarm"] = f.alarm;
  put_text(m["start_date"], f.start_date);
  put_text(m["start_time"], f.start_time);
  put_text(m["antenna"], f.antenna);
  put_or_null(m["emulation"], f.emulation);
  Members packets(m["packets"]);
  fill_packets(packets["ptp"], f.ptp);
  fill_packets(packets["ntp"], f.ntp);
  packets.finish();
  m.finish();
}

void fill_qualification(Json& j, Daemon& d, const Insight& in, std::time_t now) {
  const QualificationReason reason = qualification_reason(d, in, now);
  const bool synced = d.qual.Sync_En.load() != 0;
  const bool counting = reason.code == "counting";
  // With 40 good seconds counted and no reference qualification yet, this is kQualifySeconds - 40;
  // once Sync_En is set it is 0 whatever the count.
  const int remaining = synced ? 0 : kQualifySeconds - in.second.sync_count;
  Members m(j);
  // Qualified exactly when qualification_reason passed every check and returned an empty code.
  m["qualified"] = reason.code.empty();
  m["reference_qualified"] = synced;
  put_text_or_null(m["reason_code"], reason.code.empty() ? nullptr : &reason.code);
  put_text_or_null(m["reason"], reason.code.empty() ? nullptr : &reason.text);
  m["good_seconds"] = in.second.sync_count;
  m["needed_seconds"] = kQualifySeconds;
  m["counting"] = counting;
  m["seconds_until_qualifiable"] = remaining;
  m.finish();
}

void fill_headroom(Json& j, const Insight& in) {
  const Headroom h = dac_headroom(in.second.Save_Sync, in.trend);
  Members m(j);
  m["steps_to_low"] = h.steps_to_low;
  m["steps_to_high"] = h.steps_to_high;
  m["trend_minutes"] = h.trend_minutes;
  put_or_null(m["trend_steps_per_day"], h.steps_per_day);
  put_or_null(m["trend_steps_per_day_error"], h.steps_per_day_error);
  put_or_null(m["days_to_end"], h.days_to_end);
  put_text_or_null(m["end"], h.end);
  m.finish();
}

// The law that reported and what it has measured: every figure of the law
// table, null where that law reports none.
void fill_law(Json& j, const SecondFigures& s) {
  // Without a reporting law, the first table row names the law, but the figures still come from
  // law_figure with the null law, which decides which of them are null.
  const LawRow& row = s.law != nullptr ? *s.law : law_table().front();
  Members m(j);
  put_text(m["name"], row.name);
  m["adaptive"] = row.adaptive;
  for (const LawFigure& figure : all_law_figures()) put_or_null(m[figure.key], law_figure(s.law, s.law_values, figure.key));
  m.finish();
}

void fill_discipline(Json& j, const Insight& in) {
  const SecondFigures& s = in.second;
  Members m(j);
  m["offset_ns"] = s.Sync_Offset;
  m["filtered_offset_ns"] = s.Summ;
  m["integral_ns"] = s.Intg;
  m["dac"] = s.Save_Sync;
  m["dac_base"] = s.DAC_VOLTAGE;
  m["dac_gain_per_step"] = in.settings.dac_gain_per_step;
  fill_headroom(m["headroom"], in);
  fill_law(m["law"], s);
  m.finish();
}

void fill_holdover(Json& j, const Insight& in, std::time_t now) {
  const bool active = in.holdover.has_value();
  Members m(j);
  m["active"] = active;
  m["limit_ns"] = in.settings.holdover_limit_ns;
  // A last_good of 0 means no good second has been seen yet, so the age is null.
  if (in.last_good != 0) {
    m["seconds_since_good"] = now - in.last_good;
  } else {
    m["seconds_since_good"] = nullptr;
  }
  // Outside holdover every estimate key is written as null, so the holdover object has the same
  // keys either way.
  if (!active) {
    for (const char* key : {"time_error_ns", "time_error_bound_ns", "seconds_until_limit",
                            "frequency", "frequency_error", "ageing_per_day"}) {
      m[key] = nullptr;
    }
    m.finish();
    return;
  }
  const HoldoverStart& s = *in.holdover;
  // The estimate is taken at the seconds elapsed since the last good second, for example 120.0
  // when now is last_good + 120.
  const HoldoverEstimate e = holdover_estimate(s, static_cast<double>(now - in.last_good),
                                               in.settings.holdover_limit_ns);
  m["time_error_ns"] = e.error_ns;
  m["time_error_bound_ns"] = e.bound_ns;
  put_or_null(m["seconds_until_limit"], e.seconds_until_limit);
  m["frequency"] = s.y;
  m["frequency_error"] = s.y_error;
  if (s.ageing_known) {
    // Ageing is scaled by kSecondsPerDay to a per-day figure, and is null until the holdover start
    // knows it.
    m["ageing_per_day"] = s.ageing * kSecondsPerDay;
  } else {
    m["ageing_per_day"] = nullptr;
  }
  m.finish();
}

void fill_alarm(Json& j, const std::optional<StatusFigures>& f, bool active, bool gnss_distrusted) {
  const char* reason = nullptr;
  // Guard distrust takes precedence as the reason. Otherwise a reference named "NULL" means no
  // usable reference, and anything else, including missing figures, is blamed on the status input.
  if (active && gnss_distrusted) {
    reason = "GNSS integrity";
  } else if (active) {
    reason = f && f->ref_name == "NULL" ? "no usable reference"
                                        : "status input reports a fault";
  }
  Members m(j);
  m["active"] = active;
  put_text_or_null(m["reason"], reason);
  put_text_or_null(m["since_date"], f ? &f->start_date : nullptr);
  put_text_or_null(m["since_time"], f ? &f->start_time : nullptr);
  m.finish();
}

void fill_fpga(Json& j, Daemon& d) {
  // Confirmed only when cfgOk is exactly 1; the signature is shown only then.
  const bool confirmed = d.fpga.cfgOk.load() == 1;
  Members m(j);
  put_text(m["image"], d.fpga.ptpSlaveMode.load() != 0 ? "slave" : "master");
  m["confirmed"] = confirmed;
  put_text_or_null(m["signature"], confirmed ? FPGA_A5 : nullptr);
  m["one_step"] = d.fpga.oneStep.load() != 0;
  m.finish();
}

// The plot's points, [minute, mean DAC] each: all but the newest stay as
// they were from one second to the next, so they are updated in place.
void fill_dac_minutes(Json& j, const Insight& in) {
  // A first call, or a slot holding null, starts a fresh array; later calls overwrite the existing
  // points.
  if (!j.is_array()) j = Json::array();
  Json::array_t& points = j.get_ref<Json::array_t&>();
  const auto& minutes = in.trend.minutes();
  // With 200 stored minutes, skip is 20 and the newest 180 are shown; with 150, skip is 0 and all
  // 150 are shown.
  const std::size_t skip = minutes.size() > kPlotMinutes ? minutes.size() - kPlotMinutes : 0;
  std::size_t k = 0;
  std::size_t shown = 0;
  minutes.for_each([&](double t, double mean) {
    // k counts every stored minute, so the oldest skip entries are passed over.
    if (k++ < skip) return;
    const auto minute = static_cast<std::int64_t>(t);
    if (shown == points.size()) {
      points.push_back(Json::array({minute, mean}));
    } else {
      Json& point = points[shown];
      point[0] = minute;
      point[1] = mean;
    }
    ++shown;
  });
  // Drops points left over from a longer earlier list, for example 185 old points trimmed to 180.
  points.resize(shown);
}

}  // namespace

QualificationReason qualification_reason(Daemon& d, const Insight& in, std::time_t now) {
  const SecondFigures& s = in.second;
  const bool ptp = d.fpga.ptpSlaveMode.load() != 0;
  // The checks run in a fixed order and the first failure wins. With last_second at 100, a now of
  // 103 is a gap of 3, which reaches kPulseGapSeconds and means no pulse; a now of 102 passes.
  if (in.last_second == 0 || now - in.last_second >= kPulseGapSeconds) return {"no_pulse", "no pulse"};
  switch (s.verdict) {
    case SecondVerdict::not_slave:
      return {"ptp_not_slave", "PTP slave not synchronised"};
    case SecondVerdict::no_answer:
      // With no answer, the cause named depends on the mode: the PTP slave when the FPGA is in
      // slave mode, the NTP daemon otherwise.
      return ptp ? QualificationReason{"ptp_not_slave", "PTP slave not synchronised"}
                 : QualificationReason{"no_time_code", "NTP daemon gives no time code"};
    case SecondVerdict::invalid:
      return {"receiver_invalid", "receiver reports invalid"};
    case SecondVerdict::frozen:
      return {"time_code_frozen", "time code frozen"};
    default:
      break;
  }
  if (guard_distrusts(d)) return {"gnss_integrity", "GNSS integrity"};
  if (d.qual.Sync_En.load() == 0) {
    char text[48];
    // The longest text here, two ints and the fixed words, fits in 48 bytes.
    std::snprintf(text, sizeof text, "%d of %d good seconds", s.sync_count, kQualifySeconds);
    return {"counting", text};
  }
  if (d.fpga.cfgOk.load() != 1) return {"fpga_image", "FPGA image not confirmed"};
  // Only in NTP mode, and unless the second's verdict is disabled, the selected reference must be
  // the GNSS receiver, compared by name.
  if (!ptp && s.verdict != SecondVerdict::disabled &&
      d.Command_Out.Ref_Name.str() != d.Command_Out.Gnss_Name.str()) {
    return {"not_selected", "NTP daemon has not selected the receiver"};
  }
  if (!s.limits_ok) return {"limits", "jitter or offset over its limit"};
  // An empty code is the one result that counts as qualified.
  return {};
}

namespace {

// The RAM disk's free room as last measured (null before the first
// measurement) and what writing into it came to.
void fill_ramdisk(Json& j, const Daemon& d) {
  const auto put_measured = [](Json& slot, std::int64_t value) {
    // publish_room stores -1 when the room could not be measured, so any negative value becomes
    // null.
    if (value >= 0) {
      slot = value;
    } else {
      slot = nullptr;
    }
  };
  const RamDiskState& r = d.ramdisk;
  Members m(j);
  put_measured(m["free_bytes"], r.free_bytes.load());
  put_measured(m["free_inodes"], r.free_inodes.load());
  // The setting is in KiB and is multiplied by 1024 so this field is in bytes like free_bytes.
  m["min_free_bytes"] = d.settings.RAMDISK_MIN_FREE_KB.load() * 1024;
  m["min_free_inodes"] = d.settings.RAMDISK_MIN_FREE_INODES.load();
  m["low"] = r.low.load();
  m["write_failures"] = r.write_failures.load();
  m["graph_files_removed"] = r.graph_files_removed.load();
  m.finish();
}

// The GNSS guard's verdict; only with the guard on.
void fill_gnss_guard(Json& j, const Daemon& d) {
  const GuardState& g = d.guard;
  const auto trust = static_cast<GnssTrust>(g.trust.load());
  const auto check = static_cast<GnssCheck>(g.check.load());
  const bool trusted = trust == GnssTrust::trusted;
  Members m(j);
  put_text(m["trust"], gnss_trust_name(trust));
  // The check, size and unit describe a failing check and are null while trusted. The unit is
  // seconds for the time-code check and nanoseconds for any other.
  put_text_or_null(m["check"], trusted ? nullptr : gnss_check_name(check));
  if (trusted) {
    m["size"] = nullptr;
  } else {
    m["size"] = g.size.load();
  }
  put_text_or_null(m["size_unit"], trusted ? nullptr : (check == GnssCheck::time_code ? "s" : "ns"));
  m["holdover_bound_ns"] = g.holdover_bound_ns.load();
  m["agreed_s"] = g.agreed_s.load();
  m.finish();
}

}  // namespace

void update_status_document(Json& doc, Daemon& d, const Insight& in, std::time_t now) {
  // The TAI text is read once, so tai_offset_s and tai_text in leap_second come from the same
  // value.
  const auto tai_text = d.Command_Out.Tai_Text.str();
  Members m(doc);
  m["format_version"] = kStatusFormatVersion;
  m["time"] = now;
  // tm_gmtoff is the local zone's offset from UTC in seconds at now.
  m["local_utc_offset_s"] = static_cast<long>(d.os.clock.local_time(now).tm_gmtoff);
  Members daemon(m["daemon"]);
  put_text(daemon["version"], kDaemonVersion);
  daemon["started"] = in.started;
  daemon.finish();
  fill_qualification(m["qualification"], d, in, now);
  fill_discipline(m["discipline"], in);
  fill_holdover(m["holdover"], in, now);
  Members reference(m["reference"]);
  put_text(reference["name"], d.Command_Out.Ref_Name.str());
  reference["ptp_slave"] = d.fpga.ptpSlaveMode.load() != 0;
  // A last_second of 0 means no handled second yet, so the field is null.
  if (in.last_second != 0) {
    reference["last_second"] = in.last_second;
  } else {
    reference["last_second"] = nullptr;
  }
  reference.finish();
  fill_alarm(m["alarm"], in.figures, d.alarm.Alarm.load() != 0, guard_distrusts(d));
  Members antenna(m["antenna"]);
  antenna["code"] = d.Command_Out.Antenna_State.load();
  put_text_or_null(antenna["state"], in.figures ? &in.figures->antenna : nullptr);
  antenna.finish();
  Members leap(m["leap_second"]);
  put_or_null(leap["tai_offset_s"], whole_number(tai_text));
  put_text(leap["tai_text"], tai_text);
  put_text(leap["last_leap"], d.Command_Out.Leap_Date.str());
  leap["leap_time_s"] = d.transfer.Leap_Time.load();
  leap.finish();
  fill_fpga(m["fpga"], d);
  // Figures are absent when the status files gave none (FileWrite returns none when ntp_data.txt
  // cannot be opened), and the whole section is then null.
  if (in.figures) {
    fill_status_files(m["status_files"], *in.figures);
  } else {
    m["status_files"] = nullptr;
  }
  // Relies on the document being reused between calls for the in-place update; a fresh document
  // builds the array from scratch.
  fill_dac_minutes(m["dac_minutes"], in);
  m["warnings"] = in.warnings;
  fill_ramdisk(m["ramdisk"], d);
  // Absent with the guard off, so the document is as it was without it.
  if (d.guard.on.load()) fill_gnss_guard(m["gnss_guard"], d);
  m.finish();
}

Json status_document(Daemon& d, const Insight& in, std::time_t now) {
  Json doc;
  // Every call starts from an empty document, so nothing carries over from an earlier one.
  update_status_document(doc, d, in, now);
  return doc;
}

}  // namespace solvane
