// The GNSS guard: a check that the receiver's pulse and time code continue
// what the oscillator and the count can physically do, so the daemon does not
// follow a spoofed or failing receiver. It keeps its own model of the
// oscillator (phase and frequency, a small Kalman filter whose noise figures
// it measures), predicts each second's phase from that model and the DAC
// changes the law made, and compares the receiver with the prediction:
//   - phase step: the last one to three samples off the prediction by more
//     than the bound (a number of standard deviations of prediction and
//     sample noise);
//   - drift: the phase run off the prediction made 8 to 512 seconds ago,
//     faster than the measured frequency wander allows;
//   - time code: a second number that does not continue the count by the
//     seconds elapsed (a repeated or skipped 23:59:59 is allowed when a leap
//     second is announced);
//   - no fix: pulses that go on after the receiver reported no fix (the pulse
//     of the second the fix is lost may come with its report), or while the
//     antenna is faulty.
// While suspect the guard predicts on its own (holdover) from its state
// before the anomaly; it trusts again after the receiver agreed with that
// prediction, within the bound, for a set time.
//
// A plain class over standard types, fed once per handled second; no clock,
// no threads, no input or output of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "timing/dac_sensitivity.h"

namespace solvane {

struct GnssGuardSettings {
  // Seconds the receiver must agree with the prediction before it is
  // trusted again.
  int trust_after_s = 300;
  // Standard deviations past which the last one to three samples are a
  // phase step; also the agreement bound while recovering.
  double step_sigmas = 5.5;
  // Standard deviations past which a longer run-off is a drift.
  double drift_sigmas = 5.5;
  // The oscillator's frequency random walk (fractional per square root of a
  // second) assumed before it is measured, and the least ever assumed.
  double wander_prior = 2e-11;
  double wander_floor = 1e-12;
  // One phase sample's noise (RMS ns) assumed before it is measured, and the
  // least ever assumed.
  double sample_noise_prior_ns = 20.0;
  double sample_noise_floor_ns = 3.0;
  // Relative error of a DAC sensitivity the caller gives.
  double sensitivity_error = 0.05;
  // Without one from the caller, the guard's own measure of the sensitivity
  // is used once its standard deviation is within this share of it, taken
  // as uncertain by three of its standard deviations (at least
  // sensitivity_error).
  double measured_sensitivity_within = 0.05;
  // Frequency change per DAC step (ns/s) assumed at most when the caller
  // gives no sensitivity.
  double unknown_sensitivity = 0.1;
};

// What the daemon knows of one handled second.
struct GnssGuardInput {
  // The measured phase offset (ns) the law steers on; none without a pulse.
  std::optional<double> offset_ns;
  // The time code's second number (NTP or FPGA seconds); none when unread.
  std::optional<std::int64_t> time_code;
  // The receiver reports a fix, and the antenna is good.
  bool fix = true;
  bool antenna_good = true;
  // A leap second is announced for the end of this minute.
  bool leap_announced = false;
  // The DAC change (steps) the law made in the previous handled second, in
  // force during the second that just ended.
  double dac_change_steps = 0.0;
  // Frequency change per DAC step in ns/s (1e-10 per step is 0.1), if known.
  std::optional<double> dac_sensitivity;
  // Seconds since the previous handled second, by the daemon's clock.
  std::int64_t elapsed_s = 1;
};

enum class GnssTrust { trusted, suspect, recovering };
enum class GnssCheck { none, phase_step, drift, time_code, no_fix };

struct GnssGuardVerdict {
  GnssTrust trust = GnssTrust::trusted;
  // The check that made the receiver suspect (kept until trusted again).
  GnssCheck check = GnssCheck::none;
  // The suspected size: ns off the prediction (phase step, drift, no fix) or
  // seconds off the count (time code); and for a drift its rate in ns/s.
  double size = 0.0;
  double drift_ns_per_s = 0.0;
  // This second's agreement bound: how far a sample may lie off the
  // prediction, ns.
  double bound_ns = 0.0;
  // The oscillator's time error is within this (ns) by the guard's model:
  // its predicted phase plus the bound of the prediction since the last
  // trusted second.
  double holdover_bound_ns = 0.0;
  std::int64_t seconds_since_trusted = 0;
  // Seconds the receiver has agreed so far while recovering.
  int agreed_s = 0;
  // The second number that continues the count (the one to load while
  // suspect); none before the first time code.
  std::optional<std::int64_t> time_code;
  // On the second the receiver is trusted again: the phase (ns) to steer
  // back from, within bound_ns of the prediction.
  std::optional<double> resume_offset_ns;
  // On the second the receiver becomes suspect: the DAC change (steps) from
  // the word now in force that holds the oscillator's frequency as the model
  // knew it before the anomaly; none without a known sensitivity.
  std::optional<double> hold_dac_steps;
};

class GnssGuard {
 public:
  explicit GnssGuard(const GnssGuardSettings& settings = {});

  // One handled second: the verdict for it.
  GnssGuardVerdict observe(const GnssGuardInput& in);

  // The measured noise: one sample's RMS (ns), and the frequency random
  // walk (fractional per square root of a second).
  double sample_noise_ns() const;
  double wander() const;
  const GnssGuardSettings& settings() const { return settings_; }

 private:
  // Phase (ns) and frequency (ns/s) with their covariance.
  struct Model {
    double phase = 0.0;
    double frequency = 0.0;
    double p00 = 0.0, p01 = 0.0, p11 = 0.0;
  };
  // One handled second while trusted: its sample, the running DAC sums at
  // it, and the model after it.
  struct Entry {
    std::int64_t second = 0;
    bool present = false;
    double sample = 0.0;
    double dac_frequency = 0.0;  // frequency added by DAC changes so far, ns/s
    double dac_phase = 0.0;      // phase added by DAC changes so far, ns
    double dac_unknown = 0.0;    // frequency change of unknown size so far, ns/s, at most
    double dac_load = 0.0;       // phase of the changes' uncertain first seconds so far, ns, at most
    Model model;
  };
  struct Finding {
    GnssCheck check = GnssCheck::none;
    double size = 0.0;
    double rate = 0.0;
    std::size_t back = 0;  // entries back to the model before the anomaly
  };

  void start(double sample);
  void advance_dac(const GnssGuardInput& in, double& change, double& unknown);
  void predict(Model& m, double seconds, double change, double unknown) const;
  void update(Model& m, double sample) const;
  std::optional<double> time_code_off(const GnssGuardInput& in) const;
  Finding test_phase() const;
  double horizon_score(std::size_t back, std::size_t window, double& mean) const;
  void learn_noise();
  void learn_wander();
  void enter_suspect(const Finding& f);
  void hold(const GnssGuardInput& in, bool receiver_sound, GnssGuardVerdict& v);
  double bound(const Model& m) const;
  double sample_variance() const;
  double walk_variance() const;
  double block_difference() const;

  GnssGuardSettings settings_;
  GnssTrust trust_ = GnssTrust::trusted;
  GnssCheck check_ = GnssCheck::none;
  double size_ = 0.0;
  double rate_ = 0.0;
  bool started_ = false;
  Model model_;
  std::int64_t second_ = 0;
  std::int64_t trusted_second_ = 0;
  int agreed_ = 0;
  std::optional<std::int64_t> count_;
  bool leap_announced_ = false;
  bool no_fix_reported_ = false;  // the handled second before reported no fix
  double dac_frequency_ = 0.0;
  double dac_phase_ = 0.0;
  double dac_unknown_ = 0.0;
  double dac_load_ = 0.0;
  std::deque<Entry> history_;
  // Measured noise: mean squared second difference of the samples, the
  // prior and the measured mean squared second difference of block means,
  // and how many of each.
  double second_difference_ = 0.0;
  std::int64_t second_differences_ = 0;
  double block_prior_ = 0.0;
  double block_difference_ = 0.0;
  std::int64_t block_differences_ = 0;
  // The DAC's sensitivity measured from the trusted samples, for a caller
  // that gives none.
  DacSensitivityFilter sensitivity_;
  // The relative error of the sensitivity in use.
  double sensitivity_error_ = 0.0;
};

}  // namespace solvane
