// The GNSS guard's campaign: every attack of the board's receiver, for a
// range of seeds, on the board's default oscillator and a noisy one, with
// "[GNSS_GUARD]" off and on, each a whole worker in virtual time that
// settles on an honest receiver before the attack starts. Sums each case up
// as a markdown table row: in how many seeds the guard found it, how soon,
// the worst true time error after it, wrong time loads, false alarms and
// whether the case's goal was met.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace solvane::sim {

// What a case asks of the guard; a limit below zero asks nothing of it.
struct AttackGoal {
  std::int64_t detect_within_s = -1;  // found in every seed within this
  double peak_under_ns = -1;          // the true time error after the attack
  bool no_wrong_load = false;         // no time load off true time, ever
  bool limit_only = false;            // no goal: the figures state the limit
};

struct AttackLine {
  std::int64_t after_s = 0;  // seconds after the attack starts
  std::string command;       // a board control command
};

struct AttackCase {
  std::string key;    // --cases names it
  std::string title;  // the table's first column
  std::vector<AttackLine> lines;
  std::int64_t watch_s = 0;  // seconds watched from the attack's start
  AttackGoal goal;
};

// The cases in the table's order.
const std::vector<AttackCase>& attack_cases();

struct CampaignOptions {
  std::string root;  // the board root every run makes afresh (absolute)
  std::uint64_t first_seed = 1;
  std::uint64_t last_seed = 10;
  // Seconds on an honest receiver before the attack (the guard measures its
  // noise figures meanwhile).
  std::int64_t settle_s = 3600;
  std::vector<std::string> cases;  // keys; empty: every case
  std::int64_t start_s = 1772614800;  // 2026-03-04 09:00:00 UTC
  // Told a line after each run (for a person watching); may be empty.
  std::function<void(const std::string& line)> progress;
};

struct SimOptions;

// The noisy oscillator: its frequency walks ten times the board's, and the
// receiver's pulse jitters 20 ns RMS.
void make_noisy(SimOptions& sim);

// One run's figures.
struct AttackRun {
  bool detected = false;
  std::int64_t detected_after_s = 0;  // from the attack's first second
  double peak_true_ns = 0;            // worst |true time error| from the attack on
  int wrong_loads = 0;                // over the whole run
  bool false_alarm = false;           // the guard suspected the honest receiver
};

// Runs one case for one seed; noisy: the oscillator's walk ten times the
// board's and 20 ns pulse jitter.
AttackRun run_attack(const CampaignOptions& options, const AttackCase& attack, std::uint64_t seed, bool noisy,
                     bool guard);

// A "GNSS integrity: CHECK suspected" entry of the error log: its time (UTC
// seconds) and the check with the size after it ("drift", "no_fix").
struct LoggedSuspicion {
  std::int64_t at_s = 0;
  std::string check;
};

// The guard's "suspected" entries of an error log, in its order.
std::vector<LoggedSuspicion> logged_suspicions(const std::string& log);

// "N" or "N-M" (at most 1001 seeds).
bool parse_seed_range(const std::string& text, std::uint64_t* first, std::uint64_t* last);

// Runs the campaign and returns its markdown table.
std::string campaign_table(const CampaignOptions& options);

// A campaign's board root: absolute, without a trailing slash; none (said on
// standard error) when the board cannot take the path.
std::optional<std::string> campaign_root(const std::string& given);

// Makes the table, adds a line of its summary (given the wall time in
// seconds), prints it and writes it to out when one is given. Returns the
// exit status: 1 when the runs or the write failed (said on standard error).
int print_campaign_table(const std::function<std::string()>& make_table,
                         const std::function<std::string(double wall_s)>& summary, const std::string& out);

// "solvane-sim --campaign gnss-guard ...": argv as main has it. Prints the
// table (and writes it to --out FILE); 2 on bad arguments.
int campaign_main(int argc, char* argv[]);

}  // namespace solvane::sim
