/*
 * Tracks how far the receiver's pulse and time code are from true time: a pulse offset that grows
 * linearly from spoof_since_ns_, a whole-second jump, and, after a loss of fix, a snapshot of both
 * that drifts at the flywheel rate for a bounded time. Every query takes the current board time
 * and derives its answer from the state the last control call left, so nothing needs updating
 * between calls.
 */
#include "board/gnss_receiver.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "board/board_clock.h"

namespace solvane {

namespace {

double seconds_between(std::int64_t from_ns, std::int64_t to_ns) {
  return static_cast<double>(to_ns - from_ns) / static_cast<double>(kNanosPerSecond);
}

}  // namespace

double GnssReceiver::spoofer_ns(std::int64_t now_ns) const {
  // e.g. 100 ns dragged at 5 ns/s for 2 s gives 110 ns.
  return spoof_ns_ + spoof_rate_ * seconds_between(spoof_since_ns_, now_ns);
}

void GnssReceiver::spoof_drag(double ns_per_s, std::int64_t now_ns) {
  // The offset reached so far stays; only the rate changes from now on.
  spoof_ns_ = spoofer_ns(now_ns);
  spoof_since_ns_ = now_ns;
  spoof_rate_ = ns_per_s;
}

void GnssReceiver::spoof_step(double ns, std::int64_t now_ns) {
  // The step adds to the offset reached now, and the drag restarts from here at the same rate.
  spoof_ns_ = spoofer_ns(now_ns) + ns;
  spoof_since_ns_ = now_ns;
}

std::string GnssReceiver::spoof_seconds(std::int64_t seconds) {
  const std::int64_t total = spoof_seconds_ + seconds;
  // The running total is checked, so repeated jumps together stay within a day; a refused jump
  // changes nothing.
  if (total < -kMaxReceiverSeconds || total > kMaxReceiverSeconds) {
    return "the receiver's time would be more than a day off true time (" + std::to_string(total) + " s)";
  }
  spoof_seconds_ = total;
  return "";
}

void GnssReceiver::spoof_off(std::int64_t now_ns) {
  spoof_ns_ = 0;
  spoof_rate_ = 0;
  spoof_since_ns_ = now_ns;
  spoof_seconds_ = 0;
}

void GnssReceiver::set_flywheel(int seconds, double ns_per_s) {
  flywheel_s_ = seconds;
  flywheel_rate_ = ns_per_s;
}

void GnssReceiver::lose_fix(std::int64_t now_ns) {
  if (!has_fix()) return;
  // The receiver keeps the time its signal gave it last and runs on its
  // own clock from there.
  lost_ns_ = spoofer_ns(now_ns);
  lost_seconds_ = spoof_seconds_;
  lost_at_ns_ = now_ns;
  // The flywheel settings are copied at the loss, so changing them later acts only at the next
  // loss.
  lost_flywheel_s_ = flywheel_s_;
  lost_flywheel_rate_ = flywheel_rate_;
}

void GnssReceiver::regain_fix() { lost_at_ns_ = -1; }

bool GnssReceiver::pulses(std::int64_t now_ns) const {
  // At the moment of loss pulses still count, since the comparison is inclusive.
  return has_fix() || now_ns - lost_at_ns_ <= std::int64_t{lost_flywheel_s_} * kNanosPerSecond;
}

double GnssReceiver::pulse_offset_ns(std::int64_t now_ns) const {
  if (has_fix()) return spoofer_ns(now_ns);
  // Drift stops growing once the flywheel time is spent; e.g. 10 s at 2 ns/s from 50 ns ends at 70
  // ns.
  const double flying = std::min(seconds_between(lost_at_ns_, now_ns), static_cast<double>(lost_flywheel_s_));
  return lost_ns_ + lost_flywheel_rate_ * std::max(0.0, flying);
}

std::int64_t GnssReceiver::shown_seconds(std::int64_t now_ns) const {
  const std::int64_t seconds = has_fix() ? spoof_seconds_ : lost_seconds_;
  // A pulse offset of half a second or more shifts the shown seconds; e.g. 600000000 ns rounds to
  // 1 s.
  return seconds + std::llround(pulse_offset_ns(now_ns) / static_cast<double>(kNanosPerSecond));
}

bool GnssReceiver::spoofed() const { return spoof_ns_ != 0 || spoof_rate_ != 0 || spoof_seconds_ != 0; }

std::string GnssReceiver::settings_text() const {
  std::string text;
  char line[96];
  if (spoofed()) {
    // Only the drag rate and the seconds jump are written, not the offset reached by steps.
    std::snprintf(line, sizeof line, "gnss_spoof_drag=%g\ngnss_spoof_seconds=%" PRId64 "\n", spoof_rate_,
                  spoof_seconds_);
    text += line;
  }
  if (flywheel_s_ > 0) {
    std::snprintf(line, sizeof line, "gnss_flywheel_s=%d\ngnss_flywheel_drift=%g\n", flywheel_s_, flywheel_rate_);
    text += line;
  }
  return text;
}

}  // namespace solvane
