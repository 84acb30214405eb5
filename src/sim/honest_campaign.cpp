/*
 * Runs the guard's false-alarm campaign. For each chosen oscillator and seed it builds a scenario
 * from the swarm's faults, without the local pulse steps and with one leap insert line, and
 * simulates it with GNSS_GUARD on. Every suspicion the guard writes to the error log counts as a
 * false alarm. honest_table walks the default oscillator before the noisy one and the seeds in
 * ascending order, giving one markdown row per run. honest_campaign_main parses the flags, checks
 * the root and hands the table and its summary line to print_campaign_table.
 */
#include "sim/honest_campaign.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "board/board_files.h"
#include "sim/campaign.h"
#include "sim/simulation.h"

namespace solvane::sim {

namespace {

constexpr std::int64_t kDay = 86400;
// The longest watch one command runs (a year of virtual time per run).
constexpr std::int64_t kMostDays = 366;
// The leap line comes a minute in, long before its day ends.
constexpr double kLeapLineAt = 60.0;

bool is_local_pulse_step(const ScenarioEvent& e) { return e.command.rfind("osc phase", 0) == 0; }

// "leap insert YYYYMMDD" for the UTC day of the run's middle.
std::string leap_line(std::int64_t start_s, std::int64_t duration_s) {
  // Example: start 1772614800 (2026-03-04 09:00 UTC) over 30 days puts the middle 15 days later,
  // so the line reads "leap insert 20260319".
  const std::time_t middle = static_cast<std::time_t>(start_s + duration_s / 2);
  std::tm utc{};
  gmtime_r(&middle, &utc);
  char line[40];
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
  std::snprintf(line, sizeof line, "leap insert %04d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
  return line;
}

// The map iterates in key order, so {drift: 2, no_fix: 1} gives "3 (drift 2, no_fix 1)"; an empty
// map gives "0".
std::string named_alarms(const std::map<std::string, int>& alarms) {
  int total = 0;
  std::string named;
  for (const auto& [check, count] : alarms) {
    total += count;
    named += (named.empty() ? "" : ", ") + check + " " + std::to_string(count);
  }
  return total == 0 ? "0" : std::to_string(total) + " (" + named + ")";
}

// The column order must match the header in honest_table.
std::string table_row(bool noisy, std::uint64_t seed, std::int64_t days, const HonestRun& run) {
  char line[512];
  std::snprintf(line, sizeof line, "| %s | %" PRIu64 " | %" PRId64 " | %d | %d | %d | %.2f %% | %s | %d | %d |\n",
                noisy ? "noisy" : "default", seed, days, run.outages, run.restarts, run.scenario_lines,
                run.qualified_percent, named_alarms(run.false_alarms).c_str(), run.wrong_loads, run.breaches);
  return line;
}

bool parse_days(const std::string& text, std::int64_t* days) {
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // Rejects an empty text, trailing characters ("30x" stops at 'x') and values outside 1 to 366.
  if (text.empty() || *end != '\0' || value < 1 || value > kMostDays) return false;
  *days = value;
  return true;
}

// "default", "noisy" or both, comma-separated.
bool parse_oscillators(const std::string& text, HonestOptions* options) {
  // Only these four exact texts are accepted; blanks or other spellings fall through to usage.
  const bool noisy = text == "noisy" || text == "default,noisy" || text == "noisy,default";
  const bool plain = text == "default" || text == "default,noisy" || text == "noisy,default";
  if (!noisy && !plain) return false;
  options->default_oscillator = plain;
  options->noisy_oscillator = noisy;
  return true;
}

const char kHonestUsage[] =
    "usage: solvane-sim --campaign gnss-guard-honest [--seeds N|N-M] [--days N] [--oscillators default,noisy]\n"
    "                   [--root DIR] [--out FILE.md]\n"
    "Runs an honest receiver for N days (default 30, at most 366) with the swarm's faults of each seed\n"
    "(default 1) and an inserted leap second, the GNSS guard on, on the default and a noisy oscillator\n"
    "(or the one named),\n"
    "and prints the markdown table of its false alarms.\n";

int honest_usage() {
  std::fputs(kHonestUsage, stderr);
  return 2;
}

}  // namespace

std::vector<ScenarioEvent> honest_scenario(std::uint64_t seed, std::int64_t start_s, std::int64_t duration_s) {
  // The swarm is built for the run's length, and its local pulse steps are dropped.
  std::vector<ScenarioEvent> events = swarm_scenario(seed, duration_s);
  events.erase(std::remove_if(events.begin(), events.end(), is_local_pulse_step), events.end());
  events.insert(events.begin(), ScenarioEvent{kLeapLineAt, leap_line(start_s, duration_s), 0});
  // The sort is stable, so swarm events keep their order among equal times. The leap line,
  // inserted first, stays ahead of any swarm event at 60 s.
  std::stable_sort(events.begin(), events.end(),
                   [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.at_s < b.at_s; });
  // Line numbers run from 1 in time order.
  for (std::size_t i = 0; i < events.size(); ++i) events[i].line = static_cast<int>(i + 1);
  return events;
}

HonestRun run_honest(const HonestOptions& options, std::uint64_t seed, bool noisy) {
  SimOptions sim;
  sim.root = options.root;
  sim.start_s = options.start_s;
  sim.duration_s = options.days * kDay;
  sim.seed = seed;
  if (noisy) make_noisy(sim);
  sim.scenario = honest_scenario(seed, sim.start_s, sim.duration_s);
  sim.boot_cfg.push_back({"GNSS_GUARD", "on"});

  HonestRun run;
  // Outages and restarts are counted from the scenario's lines, before the simulation runs.
  for (const ScenarioEvent& e : sim.scenario) {
    if (e.command == "gnss lost") {
      ++run.outages;
    } else if (e.command == kWorkerRestart) {
      ++run.restarts;
    }
  }
  run.scenario_lines = static_cast<int>(sim.scenario.size());
  const SimReport report = simulate(sim);
  std::int64_t seconds = 0;
  std::int64_t qualified = 0;
  for (const DayFigures& day : report.days) {
    run.wrong_loads += day.loads_wrong;
    seconds += day.seconds;
    qualified += day.qualified;
  }
  // A run with no seconds reports 0 rather than dividing by zero. Example: 2,500,000 qualified of
  // 2,592,000 seconds gives 96.45 %.
  run.qualified_percent = seconds > 0 ? 100.0 * static_cast<double>(qualified) / static_cast<double>(seconds) : 0;
  run.breaches = static_cast<int>(report.breaches.size());
  for (const LoggedSuspicion& s :
       logged_suspicions(read_file(options.root + "/mnt/D/errorlog.log", 1 << 26).value_or(""))) {
    // The key is the text before the first comma, so entries of one check with different figures
    // after it count together.
    const std::string check = s.check.substr(0, s.check.find(','));
    ++run.false_alarms[check];
  }
  return run;
}

std::string honest_table(const HonestOptions& options) {
  std::string table =
      "| Oscillator | Seed | Days | Receiver outages | Worker restarts | Scenario lines | Qualified | "
      "False alarms | Wrong loads | Invariants broken |\n"
      "|---|---|---|---|---|---|---|---|---|---|\n";
  // A false selection skips that oscillator's rows entirely.
  for (const bool noisy : {false, true}) {
    if (!(noisy ? options.noisy_oscillator : options.default_oscillator)) continue;
    // The range is inclusive at both ends.
    for (std::uint64_t seed = options.first_seed; seed <= options.last_seed; ++seed) {
      const HonestRun run = run_honest(options, seed, noisy);
      const std::string row = table_row(noisy, seed, options.days, run);
      if (options.progress) options.progress(row);
      table += row;
    }
  }
  return table;
}

int honest_campaign_main(int argc, char* argv[]) {
  HonestOptions options;
  std::string root = "sim-board";
  std::string out;
  // argv[1] and argv[2] hold the campaign selector, so flags start at 3 and come in pairs; a flag
  // without a value is a usage error.
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc) return honest_usage();
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    // The empty branches mean a successful parse does all the work. A failed parse falls through
    // to the final else, which prints usage.
    if (flag == "--seeds" && parse_seed_range(value, &options.first_seed, &options.last_seed)) {
    } else if (flag == "--days" && parse_days(value, &options.days)) {
    } else if (flag == "--oscillators" && parse_oscillators(value, &options)) {
    } else if (flag == "--root") {
      root = value;
    } else if (flag == "--out") {
      // The path is made absolute while parsing, against the current directory.
      out = std::filesystem::absolute(value).string();
    } else {
      return honest_usage();
    }
  }
  const std::optional<std::string> checked = campaign_root(root);
  // campaign_root has already reported the problem on standard error.
  if (!checked) return 2;
  options.root = *checked;
  // Each finished row goes to standard error as it arrives, so a person can follow a long run.
  options.progress = [](const std::string& line) { std::fputs(line.c_str(), stderr); };
  // Both lambdas capture options by reference, so they see the parsed seeds, days and root when
  // print_campaign_table calls them.
  return print_campaign_table([&options] { return honest_table(options); },
                              [&options](double wall_s) {
                                char tail[160];
                                std::snprintf(tail, sizeof tail,
                                              "Seeds %" PRIu64 " to %" PRIu64 ", %" PRId64 " day(s) each, %.0f s wall.",
                                              options.first_seed, options.last_seed, options.days, wall_s);
                                return std::string(tail);
                              },
                              out);
}

}  // namespace solvane::sim
