// The GNSS guard's false-alarm watch: an honest receiver for days, with the
// swarm's faults (receiver outages, worker restarts, the NTP daemon down or
// garbled, tools that hang, bus faults, buttons ...) and an inserted leap
// second, on the board's default oscillator and a noisy one, the guard on.
// Every "suspected" entry of the error log is a false alarm: the receiver
// never lies in these runs. The swarm's steps of the local pulse ("osc
// phase") are left out: they move the appliance's own pulse against an
// honest receiver, which the guard cannot tell from a receiver's step and
// suspects by design.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board/scenario.h"

namespace solvane::sim {

struct HonestOptions {
  std::string root;  // the board root every run makes afresh (absolute)
  std::uint64_t first_seed = 1;
  std::uint64_t last_seed = 1;
  std::int64_t days = 30;
  bool default_oscillator = true;
  bool noisy_oscillator = true;
  std::int64_t start_s = 1772614800;  // 2026-03-04 09:00:00 UTC
  // Told a line after each run (for a person watching); may be empty.
  std::function<void(const std::string& line)> progress;
};

// One run's figures.
struct HonestRun {
  int outages = 0;        // "gnss lost" lines of the swarm
  int restarts = 0;       // worker restarts
  int scenario_lines = 0;  // every line: faults, their ends, the leap
  std::map<std::string, int> false_alarms;  // by the check that fired
  int wrong_loads = 0;
  int breaches = 0;       // invariants broken
  double qualified_percent = 0;
};

// The scenario of one run: the swarm's faults for the seed without its local
// pulse steps, and a leap second inserted at the end of the UTC day halfway
// through the run.
std::vector<ScenarioEvent> honest_scenario(std::uint64_t seed, std::int64_t start_s, std::int64_t duration_s);

// Runs one seed on one oscillator (noisy: the campaign's noisy one).
HonestRun run_honest(const HonestOptions& options, std::uint64_t seed, bool noisy);

// Runs every seed on both oscillators and returns the markdown table.
std::string honest_table(const HonestOptions& options);

// "solvane-sim --campaign gnss-guard-honest [--seeds N|N-M] [--days N]
// [--oscillators default,noisy] [--root DIR] [--out FILE.md]": argv as main
// has it; 2 on bad arguments.
int honest_campaign_main(int argc, char* argv[]);

}  // namespace solvane::sim
