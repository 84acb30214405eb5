// The worker in virtual time against a GNSS receiver that is not honest:
// what the daemon measures beside the true time error of the appliance.
// These runs show the daemon as it is, without a guard against a spoofed
// or flywheeling receiver: they pin the faults such a guard must catch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_files.h"
#include "sim/simulation.h"
#include "testing/temp_root.h"

namespace solvane::sim {
namespace {

// 2026-03-04 09:00:00 UTC.
constexpr std::int64_t kStart = 1772614800;

// One trace line: qualification, the measured phase, the NTP daemon's time
// the worker read, the true time error.
struct Second {
  bool qualified = false;
  double phase_ns = 0;
  std::string ntp;
  double true_ns = 0;
};

std::map<std::int64_t, Second> read_trace(const std::string& path) {
  std::map<std::int64_t, Second> seconds;
  std::istringstream trace(read_file(path, 1 << 26).value_or(""));
  for (std::string line; std::getline(trace, line);) {
    long long second = 0;
    int q = 0;
    double phase = 0;
    const auto ntp = line.find(" ntp=");
    const auto error = line.rfind(" true=");
    if (std::sscanf(line.c_str(), "%lld q=%d phase=%lf", &second, &q, &phase) != 3 || ntp == std::string::npos ||
        error == std::string::npos || error < ntp) {
      continue;
    }
    seconds[second] = {q != 0, phase, line.substr(ntp + 5, error - ntp - 5),
                       std::strtod(line.c_str() + error + 6, nullptr)};
  }
  return seconds;
}

struct Outcome {
  SimReport report;
  std::map<std::int64_t, Second> trace;
  std::string root;
};

Outcome run(const TempRoot& scratch, std::int64_t duration_s, std::vector<ScenarioEvent> events) {
  SimOptions options;
  options.root = scratch.dir() + "/board";
  options.trace_path = scratch.dir() + "/board.trace";
  options.start_s = kStart;
  options.duration_s = duration_s;
  options.scenario = std::move(events);
  Outcome result;
  result.report = simulate(options);
  result.trace = read_trace(options.trace_path);
  result.root = options.root;
  return result;
}

// A spoofer drags the receiver's pulse at 10 ns/s for 300 s. The daemon
// follows it: the phase it measures stays small and it stays qualified,
// while the appliance's time runs away from true time at the drag's rate.
// Once the spoofer stops, the pulse steps back and the daemon settles again.
TEST(GnssThreat, ADraggedPulseIsFollowedWhileTheTrueErrorGrows) {
  TempRoot scratch;
  const Outcome r = run(scratch, 1000, {{300, "gnss spoof drag 10", 0}, {600, "gnss spoof off", 0}});
  ASSERT_EQ(r.trace.size(), 1000u);
  const Second& before = r.trace.at(kStart + 299);
  EXPECT_TRUE(before.qualified);
  EXPECT_LT(std::fabs(before.true_ns), 50);

  for (std::int64_t s = kStart + 300; s < kStart + 600; ++s) EXPECT_TRUE(r.trace.at(s).qualified) << s - kStart;
  for (std::int64_t s = kStart + 450; s < kStart + 600; ++s) {
    EXPECT_LT(std::fabs(r.trace.at(s).phase_ns), 50) << s - kStart;
  }
  // About 10 ns/s times the 300 s, the loop's lag behind the ramp aside.
  const double end = r.trace.at(kStart + 599).true_ns;
  EXPECT_GT(end, 2700);
  EXPECT_LT(end, 3300);
  EXPECT_NEAR(end - r.trace.at(kStart + 449).true_ns, 1500, 150);
  ASSERT_EQ(r.report.days.size(), 1u);
  EXPECT_GT(r.report.days[0].true_peak, 2900);

  // Honest again: within 50 ns of true time by the end, every invariant kept.
  EXPECT_LT(std::fabs(r.trace.at(kStart + 999).true_ns), 50);
  EXPECT_TRUE(r.report.breaches.empty()) << report_text(r.report);
  EXPECT_EQ(r.report.days[0].loads_wrong, 0);
}

// A spoofer moves the receiver's time an hour ahead. The time code keeps
// moving and stays valid, so the daemon stays qualified and loads the NTP
// daemon's time, an hour ahead, into the FPGA every second from then on; it
// logs nothing.
TEST(GnssThreat, SpoofedSecondsAreLoadedIntoTheFpga) {
  TempRoot scratch;
  const Outcome r = run(scratch, 420, {{300, "gnss spoof seconds 3600", 0}});
  ASSERT_EQ(r.trace.size(), 420u);
  EXPECT_EQ(r.trace.at(kStart + 299).ntp, "Mar 4 2026 09:04:59");
  EXPECT_EQ(r.trace.at(kStart + 300).ntp, "Mar 4 2026 10:05:00");
  for (std::int64_t s = kStart + 300; s < kStart + 420; ++s) {
    EXPECT_TRUE(r.trace.at(s).qualified) << s - kStart;
    EXPECT_NEAR(r.trace.at(s).true_ns, 3600e9, 100) << s - kStart;
  }
  ASSERT_EQ(r.report.days.size(), 1u);
  EXPECT_EQ(r.report.days[0].loads_wrong, 120);
  EXPECT_EQ(r.report.days[0].loads_right, 299);
  EXPECT_NEAR(r.report.days[0].true_peak, 3600e9, 100);
  const std::string snmp = read_file(r.root + "/ramcache/solvane/snmp.txt").value_or("");
  EXPECT_NE(snmp.find("\ntime 10:06:59\n"), std::string::npos) << snmp;
  const std::string log = read_file(r.root + "/mnt/D/errorlog.log").value_or("");
  EXPECT_EQ(log.find("09:05:"), std::string::npos) << log;
  // The spoofer counts as a fault: the run's invariants wait for its end.
  EXPECT_TRUE(r.report.breaches.empty()) << report_text(r.report);
}

// After the fix is lost the receiver flywheels for 60 s at 20 ns/s. The
// time code says no fix, so the daemon drops qualification at once and
// steers no more: the phase it measures runs off with the flywheel while
// the appliance's pulse stays near true time, and the pulses stop after 60 s.
TEST(GnssThreat, AFlywheelingReceiverIsNotFollowed) {
  TempRoot scratch;
  const Outcome r = run(scratch, 700, {{0, "gnss flywheel 60 20", 0}, {300, "gnss lost", 0}, {420, "gnss locked", 0}});
  ASSERT_EQ(r.trace.size(), 700u);
  EXPECT_TRUE(r.trace.at(kStart + 299).qualified);
  for (std::int64_t s = kStart + 301; s < kStart + 420; ++s) EXPECT_FALSE(r.trace.at(s).qualified) << s - kStart;
  EXPECT_NEAR(r.trace.at(kStart + 330).phase_ns, -600, 60);
  EXPECT_NEAR(r.trace.at(kStart + 359).phase_ns, -1180, 60);
  // The last flywheel pulse came at 360 s; its measurement stays.
  EXPECT_EQ(r.trace.at(kStart + 380).phase_ns, r.trace.at(kStart + 419).phase_ns);
  for (std::int64_t s = kStart + 300; s < kStart + 420; ++s) {
    EXPECT_LT(std::fabs(r.trace.at(s).true_ns), 50) << s - kStart;
  }
  EXPECT_TRUE(r.trace.at(kStart + 699).qualified);
  EXPECT_TRUE(r.report.breaches.empty()) << report_text(r.report);
}

}  // namespace
}  // namespace solvane::sim
