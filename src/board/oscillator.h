// The board's oscillator: a fractional frequency error made of an initial
// offset, ageing, a random walk and the DAC's pull, integrated to the phase
// of the local PPS against true time. The FPGA measures the local PPS
// against the GNSS receiver's pulse once per pulse: the phase less the
// receiver's offset from true time, with the receiver's pulse jitter on top.
#pragma once

#include <cstdint>
#include <random>

namespace solvane {

// The DAC's mid-scale word, where the pull is zero.
constexpr int kDacMid = 32768;

struct OscillatorParams {
  // Fractional frequency error at the mid-scale DAC word.
  double frequency_offset = 2e-9;
  // Drift of the fractional frequency per day.
  double ageing_per_day = 1e-10;
  // Random walk of the fractional frequency, per square root of a second.
  double random_walk = 2e-12;
  // Fractional frequency per DAC step (about +-3.3 ppm over the DAC range).
  double gain_per_step = 1e-10;
  // RMS jitter of the GNSS receiver's pulse, in nanoseconds.
  double pps_jitter_ns = 5.0;
  // Phase of the local PPS ahead of the GNSS PPS at the start, in ns.
  double initial_phase_ns = 0.0;
};

class Oscillator {
 public:
  Oscillator(const OscillatorParams& params, std::uint64_t seed);

  // Runs the oscillator for seconds with the DAC at dac.
  void advance(double seconds, int dac);
  // Fractional frequency error with the DAC at dac, now.
  double frequency(int dac) const;
  // Phase of the local PPS ahead of true time, ns, within +-0.5 s (ahead of
  // an honest receiver's pulse).
  double phase_ns() const { return phase_ns_; }
  // One measurement of the phase against a GNSS pulse that comes
  // pulse_offset_ns ahead of true time: phase less that offset, plus jitter.
  double measure_ns(double pulse_offset_ns = 0.0);
  void step_phase(double ns);

  const OscillatorParams& params() const { return params_; }
  OscillatorParams& params() { return params_; }

 private:
  void fold_phase();

  OscillatorParams params_;
  std::mt19937_64 random_;
  std::normal_distribution<double> normal_{0.0, 1.0};
  double elapsed_s_ = 0.0;
  double walk_ = 0.0;
  double phase_ns_;
};

// The FPGA's phase register for a phase in ns: the time from the GNSS pulse
// to the local pulse modulo one second, in units of 10 ns (0 to 99999999).
// A local pulse 100 ns behind reads 99999990; the daemon folds values above
// half a second back to negative offsets, and takes 0xFEEEEEEE and above as
// no measurement, so the register never holds a negative number.
std::uint32_t phase_register(double phase_ns);

}  // namespace solvane
