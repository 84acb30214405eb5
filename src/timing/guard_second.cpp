#include "timing/guard_second.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/errorlog.h"
#include "timing/discipline.h"
#include "timing/discipline_law.h"
#include "timing/time_transfer.h"

namespace solvane {

namespace {

// ntptime's clock states around a leap second (time_transfer.cpp): armed
// to insert (1) or delete (2), the inserted second (3), the wait after (4).
bool leap_near(const Daemon& d) {
  const int code = d.transfer.leap.ntp_code;
  return (code >= 1 && code <= 4) || d.transfer.leap.held;
}

// The law's measured sensitivity in ns/s per step; none for the fixed law.
std::optional<double> sensitivity(const Daemon& d) {
  const Discipline& law = d.discipline;
  if (!law.law) return std::nullopt;
  const std::optional<std::vector<double>> values = law.law->report();
  if (!values) return std::nullopt;
  const std::optional<double> per_step = law_figure(law.law_row, *values, kSensitivityFigure);
  if (!per_step || *per_step <= 0.0) return std::nullopt;
  return *per_step * 1e9;
}

void publish(Daemon& d, const GnssGuardVerdict& v) {
  GuardState& g = d.guard;
  const bool was_trusted = g.trust.load() == static_cast<std::int32_t>(GnssTrust::trusted);
  const bool trusted = v.trust == GnssTrust::trusted;
  g.check = static_cast<std::int32_t>(v.check);
  g.size = v.size;
  g.holdover_bound_ns = v.holdover_bound_ns;
  g.agreed_s = v.agreed_s;
  g.trust = static_cast<std::int32_t>(v.trust);
  if (was_trusted && !trusted) {
    const bool seconds = v.check == GnssCheck::time_code;
    log_printf(d.os.clock, d.os.files, d.os.path(kErrorLogPath).c_str(), kMaxLogSize, "GNSS integrity: %s suspected, %.0f %s",
               gnss_check_name(v.check), v.size, seconds ? "s" : "ns");
  } else if (!was_trusted && trusted) {
    log_printf(d.os.clock, d.os.files, d.os.path(kErrorLogPath).c_str(), kMaxLogSize, "GNSS integrity: receiver trusted again");
  }
}

// A little longer than the guard's own history, the furthest it looks back.
constexpr std::size_t kSteeringSeconds = 800;

// The fixed law's state in force during this second (the one the law left
// after the second before).
void remember_steering(Daemon& d, std::time_t now) {
  GuardState& g = d.guard;
  const Discipline& law = d.discipline;
  g.steering.push_back({now, law.Summ, law.Summ_prev, law.Intg, law.Save_Sync});
  while (g.steering.size() > kSteeringSeconds) g.steering.pop_front();
}

// The receiver was wrong since the second after `trusted`: the samples
// steered on since then moved the DAC after the attack, so the law goes back
// to the state it left after that last trusted second.
void steer_back_to(Daemon& d, std::time_t trusted, std::time_t now) {
  if (trusted + 1 >= now) return;  // nothing steered on since
  for (const SteeringSnapshot& state : d.guard.steering) {
    if (state.second != trusted + 1) continue;
    restore_fixed_law(d, state);
    return;
  }
}

// On a finding the DAC holds the oscillator's frequency as the guard's model
// knew it before the anomaly. Going back to the law's state of the last
// trusted second instead would hold whatever the law was steering then: in
// the pull-in after an outage that word is far off the frequency, and the
// hold runs off by it for as long as it lasts.
void hold_on_finding(Daemon& d, const GnssGuardVerdict& v, std::time_t now) {
  if (v.hold_dac_steps && std::isfinite(*v.hold_dac_steps)) {
    const double word = static_cast<double>(d.discipline.Save_Sync) + std::round(*v.hold_dac_steps);
    hold_fixed_law(d, static_cast<std::int32_t>(std::clamp(word, -1e9, 1e9)));
    return;
  }
  steer_back_to(d, now - v.seconds_since_trusted, now);
}

}  // namespace

const char* gnss_check_name(GnssCheck check) {
  switch (check) {
    case GnssCheck::phase_step:
      return "phase_step";
    case GnssCheck::drift:
      return "drift";
    case GnssCheck::time_code:
      return "time_code";
    case GnssCheck::no_fix:
      return "no_fix";
    case GnssCheck::none:
      break;
  }
  return "none";
}

const char* gnss_trust_name(GnssTrust trust) {
  switch (trust) {
    case GnssTrust::suspect:
      return "suspect";
    case GnssTrust::recovering:
      return "recovering";
    case GnssTrust::trusted:
      break;
  }
  return "trusted";
}

void start_gnss_guard(Daemon& d) {
  if (d.settings.GNSS_GUARD.load() == 0) return;
  d.guard.guard = std::make_shared<GnssGuard>();
  remember_steering(d, 0);  // the DAC the first second's change counts from
  d.guard.on = true;
}

bool guard_distrusts(const Daemon& d) {
  return d.guard.on.load() && d.guard.trust.load() != static_cast<std::int32_t>(GnssTrust::trusted);
}

bool guard_refuses_load(Daemon& d, std::uint64_t next) {
  GuardState& g = d.guard;
  if (!g.guard) return false;
  if (guard_distrusts(d)) return true;
  if (!g.last_code || g.last_second == 0 || leap_near(d)) return false;
  const std::int64_t elapsed = g.second - g.last_second;
  return static_cast<std::int64_t>(next) != *g.last_code + elapsed;
}

void note_guard_time_code(Daemon& d, std::optional<std::uint64_t> code) {
  GuardState& g = d.guard;
  if (!g.guard) return;
  g.code = code ? std::optional<std::int64_t>(static_cast<std::int64_t>(*code)) : std::nullopt;
  g.second = d.os.clock.now();
}

void guard_second(Daemon& d) {
  GuardState& g = d.guard;
  if (!g.guard) return;
  const std::time_t now = g.second;
  GnssGuardInput in;
  // The phase register reads 0 from the FPGA image's load until a pulse
  // after it: a new worker's first seconds are no samples of the pulse.
  const bool image = d.fpga.cfgOk.load() == 1;
  const std::optional<long> offset = offset_text_value(d);
  if (offset && image && g.image_before) in.offset_ns = static_cast<double>(*offset);
  g.image_before = image;
  in.time_code = g.code;
  in.fix = !d.qual.receiver_void;
  in.leap_announced = leap_near(d);
  in.dac_change_steps = static_cast<double>(d.discipline.Save_Sync - g.steering.back().Save_Sync);
  in.dac_sensitivity = sensitivity(d);
  in.elapsed_s = g.last_second == 0 || now <= g.last_second ? 1 : now - g.last_second;
  g.last_second = now;
  remember_steering(d, now);

  const bool was_trusted = g.trust.load() == static_cast<std::int32_t>(GnssTrust::trusted);
  const GnssGuardVerdict v = g.guard->observe(in);
  g.last_code = v.time_code;
  publish(d, v);
  if (was_trusted && v.trust != GnssTrust::trusted) hold_on_finding(d, v, now);
  if (v.trust != GnssTrust::trusted) d.qual.Sync_En = 0;
}

}  // namespace solvane
