// The GNSS receiver apart from the truth. The board's clock is true time;
// the receiver's pulse and time code are true time plus an offset that an
// honest receiver with a fix keeps at zero. A spoofer drags or steps the
// pulse and shifts the time code by whole seconds; after a loss of fix the
// receiver may keep pulsing from its own clock for a while (its flywheel),
// drifting, before it stops.
//
// Offsets are the receiver's time ahead of true time: a positive pulse
// offset is a pulse that comes early.
#pragma once

#include <cstdint>
#include <string>

namespace solvane {

// Bounds of the receiver commands.
inline constexpr double kMaxReceiverRateNsPerS = 100000.0;  // far beyond the DAC's pull
inline constexpr double kMaxReceiverStepNs = 999999999.0;    // a second or more is a seconds jump
inline constexpr std::int64_t kMaxReceiverSeconds = 86400;   // a day either way
inline constexpr int kMaxFlywheelS = 86400;

class GnssReceiver {
 public:
  // The spoofer's signal. It runs whether or not the receiver has a fix;
  // the receiver follows it while it has one.
  void spoof_drag(double ns_per_s, std::int64_t now_ns);
  void spoof_step(double ns, std::int64_t now_ns);
  // "" when taken; the reason when the time code would be more than a day
  // off true time.
  std::string spoof_seconds(std::int64_t seconds);
  // The spoofer stops: a receiver with a fix takes true time again at once
  // (its pulse steps back); one without takes it when it regains its fix.
  void spoof_off(std::int64_t now_ns);
  // For the next loss of fix: pulses for seconds (0: none), drifting at
  // ns_per_s from the offset the receiver had.
  void set_flywheel(int seconds, double ns_per_s);

  void lose_fix(std::int64_t now_ns);
  void regain_fix();

  bool has_fix() const { return lost_at_ns_ < 0; }
  // A pulse at this time: with a fix, or within the flywheel after its loss.
  bool pulses(std::int64_t now_ns) const;
  // The receiver's pulse ahead of true time, ns (within a second and more
  // when dragged far).
  double pulse_offset_ns(std::int64_t now_ns) const;
  // Whole seconds the receiver's time is off true time: the spoofed seconds
  // plus the pulse offset rounded to the nearest second. The time code and
  // the NTP daemon's time show true time shifted by this much.
  std::int64_t shown_seconds(std::int64_t now_ns) const;
  bool spoofed() const;

  // key=value lines of the settings that are not a receiver's defaults;
  // "" for an honest receiver without a flywheel.
  std::string settings_text() const;

 private:
  double spoofer_ns(std::int64_t now_ns) const;

  // The spoofer: its pulse offset at since, its drag from then on, and its
  // whole seconds.
  double spoof_ns_ = 0;
  double spoof_rate_ = 0;
  std::int64_t spoof_since_ns_ = 0;
  std::int64_t spoof_seconds_ = 0;
  // The flywheel's settings.
  int flywheel_s_ = 0;
  double flywheel_rate_ = 0;
  // The loss of fix: when (-1: the receiver has a fix), the pulse offset and
  // the whole seconds the receiver kept from its signal then, and the
  // flywheel it runs on (set before the loss).
  std::int64_t lost_at_ns_ = -1;
  double lost_ns_ = 0;
  std::int64_t lost_seconds_ = 0;
  int lost_flywheel_s_ = 0;
  double lost_flywheel_rate_ = 0;
};

}  // namespace solvane
