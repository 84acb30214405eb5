// The discipline laws steering the board's oscillator, judged in virtual
// time: the whole worker against the board model, so the figures are the
// same on a quiet machine and a loaded one (the real-time end-to-end tests
// only show that the laws run in the daemon).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/board_files.h"
#include "sim/simulation.h"
#include "testing/temp_root.h"

namespace solvane::sim {
namespace {

// boot.cfg with the time-code test off, so the law steers from the first
// second, and the law named (none: the fixed law).
std::string boot_cfg(const std::string& law) {
  std::string text = "[ALARMCTRL]\noff\n[NMEA]\noff\n[Emulator]\n0\n";
  if (!law.empty()) text += "[DISCIPLINE]\n" + law + "\n";
  return text;
}

struct Second {
  std::int64_t at = 0;
  bool qualified = false;
  double phase_ns = 0;  // the board's measurement of this pulse
  int confirmed = 0;    // the board's count of time loads so far: confirmed,
  int wrong = 0;        // confirmed with a wrong second,
  int unconfirmed = 0;  // announced again without confirmation
};

class LawRun {
 public:
  LawRun(const std::string& law, std::int64_t duration_s, std::vector<ScenarioEvent> scenario = {}) {
    SimOptions options;
    options.root = scratch_.dir() + "/board";
    options.trace_path = scratch_.dir() + "/trace";
    options.duration_s = duration_s;
    options.scenario = std::move(scenario);
    const std::string cfg = boot_cfg(law);
    options.prepare = [cfg](const std::string& root) {
      ASSERT_TRUE(write_file_whole(root + "/mnt/D/usr/bin/Solvane/boot.cfg", cfg));
    };
    report_ = simulate(options);
    root_ = options.root;
    start_s_ = options.start_s;
    std::istringstream trace(read_file(options.trace_path, 1 << 26).value_or(""));
    for (std::string line; std::getline(trace, line);) {
      long long at = 0;
      int q = 0;
      double phase = 0;
      int dac = 0;
      unsigned control = 0;
      Second s;
      if (std::sscanf(line.c_str(), "%lld q=%d phase=%lf dac=%d ctrl=%x loads=%d/%d/%d", &at, &q, &phase, &dac,
                      &control, &s.confirmed, &s.wrong, &s.unconfirmed) == 8) {
        s.at = at - start_s_;
        s.qualified = q != 0;
        s.phase_ns = phase;
        seconds_.push_back(s);
      }
    }
  }

  const SimReport& report() const { return report_; }
  const std::vector<Second>& seconds() const { return seconds_; }
  std::string read(const std::string& absolute) const { return read_file(root_ + absolute, 1 << 20).value_or(""); }

  // Seconds from the start at which `count` measurements in a row, from
  // second `from` on, first lay within limit_ns; -1 if never.
  std::int64_t holds_within(double limit_ns, int count, std::int64_t from = 0) const {
    int within = 0;
    for (const Second& s : seconds_) {
      if (s.at < from) continue;
      within = std::fabs(s.phase_ns) <= limit_ns ? within + 1 : 0;
      if (within >= count) return s.at;
    }
    return -1;
  }

  // The largest measurement from second `from` to before second `to`.
  double peak(std::int64_t from, std::int64_t to = INT64_MAX) const {
    double largest = 0;
    for (const Second& s : seconds_) {
      if (s.at >= from && s.at < to) largest = std::max(largest, std::fabs(s.phase_ns));
    }
    return largest;
  }

  // The first second at which the worker steered (the control word's sync bit).
  std::int64_t first_qualified() const {
    for (const Second& s : seconds_) {
      if (s.qualified) return s.at;
    }
    return -1;
  }

  int dac_file() const { return parse_dac(read("/mnt/D/usr/bin/Solvane/dac_voltage")).value_or(-1); }

 private:
  TempRoot scratch_;
  std::string root_;
  std::int64_t start_s_ = 0;
  SimReport report_;
  std::vector<Second> seconds_;
};

// The fixed law: the board's default oscillator (2e-9 off, 1e-10 per step)
// comes within +-30 ns of the GNSS pulse and stays there; a local pulse
// that falls 300 ns behind is pulled forward again.
TEST(LawsInVirtualTime, FixedLawSettlesOntoTheGnssPulse) {
  constexpr std::int64_t kStepAt = 300;
  const LawRun run("", 560, {{static_cast<double>(kStepAt), "osc phase -300", 0}});
  EXPECT_TRUE(run.report().breaches.empty()) << report_text(run.report());
  const std::int64_t qualified = run.first_qualified();
  ASSERT_GE(qualified, 0);
  EXPECT_LE(qualified, 5) << "steers from the first seconds";
  const std::int64_t settled = run.holds_within(30.0, 20);
  ASSERT_GE(settled, 0);
  EXPECT_LE(settled, 180);
  EXPECT_LE(run.peak(settled, kStepAt), 50.0) << "and stays there until the step";

  // The step, and the pull back.
  EXPECT_LT(run.peak(kStepAt), 400.0);
  EXPECT_GT(run.peak(kStepAt), 200.0);
  const std::int64_t recovered = run.holds_within(30.0, 10, kStepAt + 1);
  ASSERT_GE(recovered, 0);
  EXPECT_LE(recovered, kStepAt + 180);
  EXPECT_LE(run.peak(recovered), 50.0);

  // 2e-9 at 1e-10 per step is cancelled 20 steps below mid-scale.
  EXPECT_NEAR(run.dac_file(), kDacMid - 20, 15);
  // Every second's time load is confirmed, with the right second.
  ASSERT_FALSE(run.seconds().empty());
  const Second& last = run.seconds().back();
  EXPECT_EQ(last.wrong, 0);
  EXPECT_LE(last.unconfirmed, 1);
  EXPECT_GE(last.confirmed, static_cast<int>(run.seconds().size()) - 5);
  const std::string snmp = run.read("/ramcache/solvane/snmp.txt");
  const std::size_t mean = snmp.find("\nmeanOffset ");
  ASSERT_NE(mean, std::string::npos) << snmp;
  EXPECT_LE(std::abs(std::atol(snmp.c_str() + mean + 12)), 30);
}

// The adaptive law measures the oscillator it steers and holds the pulse
// close.
TEST(LawsInVirtualTime, AdaptiveLawHoldsThePulseCloseAndMeasuresTheOscillator) {
  const LawRun run("adaptive", 240);
  EXPECT_TRUE(run.report().breaches.empty()) << report_text(run.report());
  const std::int64_t qualified = run.first_qualified();
  ASSERT_GE(qualified, 0);
  EXPECT_LE(qualified, 5);
  const std::int64_t held = run.holds_within(50.0, 30);
  ASSERT_GE(held, 0);
  EXPECT_LE(held, 120);
  EXPECT_LE(run.peak(held), 60.0) << "and keeps it";

  const auto status = nlohmann::json::parse(run.read("/ramcache/solvane/status.json"), nullptr, false);
  ASSERT_FALSE(status.is_discarded());
  const auto& law = status["discipline"]["law"];
  EXPECT_EQ(law["name"], "adaptive");
  // 2e-9 at 1e-10 per step is cancelled 20 steps below mid-scale. The DAC
  // word itself also carries the phase correction of the moment, so it is
  // only checked to be near.
  EXPECT_NEAR(law["frequency_dac"].get<double>(), kDacMid - 20, 8);
  // The sensitivity is known to within a factor of two of the board's 1e-10
  // per step (the law is built for 1e-12 to 1e-9).
  EXPECT_GT(law["sensitivity_per_step"].get<double>(), 0.5e-10);
  EXPECT_LT(law["sensitivity_per_step"].get<double>(), 2e-10);
  EXPECT_NEAR(run.dac_file(), kDacMid - 20, 40);
}

}  // namespace
}  // namespace solvane::sim
