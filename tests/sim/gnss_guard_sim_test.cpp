// The worker in virtual time with "[GNSS_GUARD]" on against the attacks the
// daemon follows without it (gnss_threat_test.cpp): the guard keeps the
// appliance near true time and the FPGA's count its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "board/board_files.h"
#include "sim/plot.h"
#include "sim/simulation.h"
#include "testing/temp_root.h"

namespace solvane::sim {
namespace {

// 2026-03-04 09:00:00 UTC.
constexpr std::int64_t kStart = 1772614800;

struct Outcome {
  SimReport report;
  std::map<std::int64_t, double> true_ns;
  std::map<std::int64_t, double> dac;
  std::string log;
};

Outcome run(const TempRoot& scratch, bool guard, std::int64_t duration_s, std::vector<ScenarioEvent> events) {
  SimOptions options;
  options.root = scratch.dir() + "/board";
  options.trace_path = scratch.dir() + "/board.trace";
  options.start_s = kStart;
  options.duration_s = duration_s;
  options.scenario = std::move(events);
  if (guard) options.boot_cfg.push_back({"GNSS_GUARD", "on"});
  Outcome result;
  result.report = simulate(options);
  const PlotSeries trace = read_trace(read_file(options.trace_path, 1 << 26).value_or(""));
  for (std::size_t i = 0; i < trace.seconds.size(); ++i) {
    if (!trace.true_error_ns.empty()) result.true_ns[trace.seconds[i]] = trace.true_error_ns[i];
    result.dac[trace.seconds[i]] = trace.dac[i];
  }
  result.log = read_file(options.root + "/mnt/D/errorlog.log").value_or("");
  return result;
}

double worst_after(const Outcome& r, std::int64_t from_s) {
  double worst = 0;
  for (const auto& [second, error] : r.true_ns) {
    if (second >= kStart + from_s) worst = std::max(worst, std::fabs(error));
  }
  return worst;
}

// A 1 us step of the receiver's pulse after ten minutes: the guard finds it
// at once, the DAC holds, and the appliance stays within 100 ns of true time.
TEST(GnssGuardSim, APhaseStepIsNotFollowed) {
  TempRoot scratch;
  const Outcome r = run(scratch, true, 900, {{600, "gnss spoof step 1000", 0}});
  ASSERT_EQ(r.true_ns.size(), 900u);
  EXPECT_LT(worst_after(r, 300), 100) << report_text(r.report);
  EXPECT_NE(r.log.find("GNSS integrity: phase_step suspected"), std::string::npos) << r.log;
}

// The same step without the setting: the daemon follows the receiver.
TEST(GnssGuardSim, WithoutTheGuardAPhaseStepIsFollowed) {
  TempRoot scratch;
  const Outcome r = run(scratch, false, 900, {{600, "gnss spoof step 1000", 0}});
  ASSERT_EQ(r.true_ns.size(), 900u);
  EXPECT_GT(worst_after(r, 600), 500);
  EXPECT_EQ(r.log.find("GNSS integrity"), std::string::npos) << r.log;
}

// A drag the law steered on for the few seconds before the guard found it:
// the fixed law goes back to its state from before the drag, so the DAC
// holds the word it had then, not the one the drag's samples pushed it to.
TEST(GnssGuardSim, TheDacGoesBackToItsWordFromBeforeADrag) {
  TempRoot scratch;
  const Outcome r = run(scratch, true, 700, {{600, "gnss spoof drag 10", 0}});
  ASSERT_NE(r.log.find(" suspected, "), std::string::npos) << r.log;
  ASSERT_TRUE(r.dac.count(kStart + 599) && r.dac.count(kStart + 690));
  const double before = r.dac.at(kStart + 599);
  double pushed = before;
  for (std::int64_t s = 600; s < 620; ++s) {
    if (std::fabs(r.dac.at(kStart + s) - before) > std::fabs(pushed - before)) pushed = r.dac.at(kStart + s);
  }
  EXPECT_NE(pushed, before) << "the drag's samples did not move the DAC";
  EXPECT_LE(std::fabs(r.dac.at(kStart + 690) - before), 1) << "pushed to " << pushed;
}

// The receiver's time an hour ahead: never loaded into the FPGA.
TEST(GnssGuardSim, SpoofedSecondsAreNeverLoaded) {
  TempRoot scratch;
  const Outcome r = run(scratch, true, 420, {{300, "gnss spoof seconds 3600", 0}});
  ASSERT_EQ(r.true_ns.size(), 420u);
  ASSERT_EQ(r.report.days.size(), 1u);
  EXPECT_EQ(r.report.days[0].loads_wrong, 0);
  EXPECT_LT(worst_after(r, 300), 100);
  EXPECT_NE(r.log.find("GNSS integrity: time_code suspected, 3600 s"), std::string::npos) << r.log;
}

// An honest receiver across an inserted leap second and a worker restart:
// the guard never suspects it (the time code it is given numbers the next
// pulse, which repeats 00:00:00 in the inserted second), and no load is
// wrong.
TEST(GnssGuardSim, AnHonestReceiverAcrossALeapSecondAndARestartIsNeverSuspected) {
  TempRoot scratch;
  SimOptions options;
  options.root = scratch.dir() + "/board";
  options.start_s = 1798759800;  // 2026-12-31 23:30:00 UTC
  options.duration_s = 3600;
  options.scenario = {{0, "leap insert 20261231", 0}, {2400, kWorkerRestart, 0}};
  options.boot_cfg.push_back({"GNSS_GUARD", "on"});
  const SimReport report = simulate(options);
  const std::string log = read_file(options.root + "/mnt/D/errorlog.log").value_or("");
  EXPECT_EQ(log.find("suspected"), std::string::npos) << log;
  for (const DayFigures& day : report.days) EXPECT_EQ(day.loads_wrong, 0);
  EXPECT_TRUE(report.breaches.empty()) << report_text(report);
}

}  // namespace
}  // namespace solvane::sim
