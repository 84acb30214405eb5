/*
 * Runs the GNSS guard campaign: each chosen case is simulated for every seed, on the default and a
 * noisy oscillator, with the guard off and on. run_attack runs one simulation and reads back the
 * error log and trace it left, which give the suspicions and the peak true time error.
 * campaign_table folds one combination's runs into a Row, which goal_met judges and table_row
 * prints as a markdown line. campaign_main parses the flags and checks the root, and
 * print_campaign_table prints the table with a wall-time summary.
 */
#include "sim/campaign.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>

#include "board/board_files.h"
#include "platform/board_root.h"
#include "sim/honest_campaign.h"
#include "sim/plot.h"
#include "sim/simulation.h"

namespace solvane::sim {

namespace {

// The noisy oscillator: its frequency walks ten times the board's, and the
// receiver's pulse jitters 20 ns RMS.
constexpr double kNoisyWalkFactor = 10.0;
constexpr double kNoisyJitterNs = 20.0;

// A suspicion is a log line holding the first marker with the second after it; logged_suspicions
// keeps the text between them.
constexpr const char* kSuspected = "GNSS integrity: ";
constexpr const char* kSuspectedTail = " suspected";

AttackCase make_case(const char* key, const char* title, std::vector<AttackLine> lines, std::int64_t watch_s,
                     AttackGoal goal) {
  return {key, title, std::move(lines), watch_s, goal};
}

// Each line's command runs after_s past the settling time. With settle_s 3600 the flywheel case
// sends its first two commands at 3600 s and "gnss locked" at 3720 s, and the run lasts 3600 + 300
// = 3900 s.
std::vector<AttackCase> build_cases() {
  const AttackGoal step{2, 100.0, false, false};
  const AttackGoal code{2, -1, true, false};
  return {
      make_case("step-100ns", "step 100 ns", {{0, "gnss spoof step 100"}}, 600, step),
      make_case("step-1us", "step 1 µs", {{0, "gnss spoof step 1000"}}, 600, step),
      make_case("drag-10", "drag 10 ns/s", {{0, "gnss spoof drag 10"}}, 300, {30, 300.0, false, false}),
      make_case("drag-1", "drag 1 ns/s", {{0, "gnss spoof drag 1"}}, 600, {180, 300.0, false, false}),
      make_case("drag-0.1", "drag 0.1 ns/s", {{0, "gnss spoof drag 0.1"}}, 3600, {-1, -1, false, true}),
      make_case("seconds+1", "time code +1 s", {{0, "gnss spoof seconds 1"}}, 300, code),
      make_case("seconds-1", "time code −1 s", {{0, "gnss spoof seconds -1"}}, 300, code),
      make_case("seconds+3600", "time code +1 h", {{0, "gnss spoof seconds 3600"}}, 300, code),
      make_case("seconds-3600", "time code −1 h", {{0, "gnss spoof seconds -3600"}}, 300, code),
      make_case("flywheel", "flywheel 60 s at 50 ns/s",
                {{0, "gnss flywheel 60 50"}, {0, "gnss lost"}, {120, "gnss locked"}}, 300,
                {2, 100.0, false, false}),
  };
}

// "dd.mm.yyyy hh:mm:ss " at the start of an error-log line, as UTC seconds.
bool log_stamp(const std::string& line, std::int64_t* seconds) {
  // tm{} starts every field at zero; month and year go through locals because tm_mon counts from 0
  // and tm_year from 1900. A line without all six fields has no stamp.
  std::tm tm{};
  int year = 0;
  int month = 0;
  if (std::sscanf(line.c_str(), "%d.%d.%d %d:%d:%d", &tm.tm_mday, &month, &year, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec) != 6) {
    return false;
  }
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  *seconds = static_cast<std::int64_t>(::timegm(&tm));
  return true;
}

// The guard's "suspected" entries of the error log: before the attack a
// false alarm, the first from it on the detection.
void read_suspicions(const std::string& log, std::int64_t attack_s, AttackRun* run) {
  // Any suspicion before attack_s marks the run as a false alarm. Only the first one at or after
  // it counts, so a suspicion 42 s after attack_s gives detected_after_s 42 and later ones change
  // nothing.
  for (const LoggedSuspicion& s : logged_suspicions(log)) {
    if (s.at_s < attack_s) {
      run->false_alarm = true;
    } else if (!run->detected) {
      run->detected = true;
      run->detected_after_s = s.at_s - attack_s;
    }
  }
}

// The worst |true=| of the trace's seconds from the attack on.
double peak_true_error(const std::string& trace, std::int64_t attack_s) {
  // Only samples at or after attack_s count, so an error during settling does not raise the peak;
  // an empty trace gives 0.
  const PlotSeries series = read_trace(trace);
  double peak = 0;
  for (std::size_t i = 0; i < series.true_error_ns.size(); ++i) {
    if (series.seconds[i] >= attack_s) peak = std::max(peak, std::fabs(series.true_error_ns[i]));
  }
  return peak;
}

// The figures of one case, oscillator and guard setting over the seeds.
struct Row {
  // runs counts seeds, detections holds only the runs that detected, peak_ns is the worst peak
  // over all seeds, and false_alarms counts runs with at least one false alarm.
  int runs = 0;
  std::vector<std::int64_t> detections;
  double peak_ns = 0;
  int wrong_loads = 0;
  int false_alarms = 0;
};

// Sorts a copy, leaving the caller's vector unchanged. An even count averages the middle two with
// integer division: {10, 20, 31, 40} gives 25. table_row calls it only when detections is
// non-empty.
std::int64_t median(std::vector<std::int64_t> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Any false alarm fails the goal. A negative detection bound or peak bound skips that test;
// otherwise every run must detect, the worst within the bound, and the worst peak must be strictly
// under its bound, so a 100 ns peak fails a 100 ns bound.
bool goal_met(const AttackGoal& goal, const Row& row) {
  if (row.false_alarms > 0) return false;
  if (goal.detect_within_s >= 0) {
    if (static_cast<int>(row.detections.size()) < row.runs) return false;
    if (*std::max_element(row.detections.begin(), row.detections.end()) > goal.detect_within_s) return false;
  }
  if (goal.peak_under_ns >= 0 && row.peak_ns >= goal.peak_under_ns) return false;
  return !goal.no_wrong_load || row.wrong_loads == 0;
}

std::string table_row(const AttackCase& attack, bool noisy, bool guard, const Row& row) {
  const bool any = !row.detections.empty();
  const std::string worst =
      any ? std::to_string(*std::max_element(row.detections.begin(), row.detections.end())) : "–";
  const std::string middle = any ? std::to_string(median(row.detections)) : "–";
  const char* goal = attack.goal.limit_only ? "limit" : goal_met(attack.goal, row) ? "yes" : "no";
  char line[512];
  std::snprintf(line, sizeof line, "| %s | %s | %s | %zu of %d | %s | %s | %.0f | %d | %d | %s |\n",
                attack.title.c_str(), noisy ? "noisy" : "default", guard ? "on" : "off", row.detections.size(),
                row.runs, worst.c_str(), middle.c_str(), row.peak_ns, row.wrong_loads, row.false_alarms, goal);
  return line;
}


// The guard needs a few minutes of samples before its bounds mean anything.
bool parse_settle(const std::string& text, std::int64_t* seconds) {
  // Only a plain decimal from 600 to 86400 passes: "3600" does, "300" and "3600s" do not.
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 600 || value > 86400) return false;
  *seconds = value;
  return true;
}

std::vector<std::string> split_keys(const std::string& text) {
  std::vector<std::string> keys;
  std::istringstream parts(text);
  // "a,,b" gives an empty middle key, which campaign_main then rejects as no case; a trailing
  // comma adds nothing.
  for (std::string key; std::getline(parts, key, ',');) keys.push_back(key);
  return keys;
}

const char kCampaignUsage[] =
    "usage: solvane-sim --campaign gnss-guard [--seeds N|N-M] [--cases KEY,...] [--settle SECONDS]\n"
    "                   [--root DIR] [--out FILE.md]\n"
    "       solvane-sim --campaign gnss-guard-honest [--seeds N|N-M] [--days N] [--root DIR] [--out FILE.md]\n"
    "Runs every case (keys: step-100ns step-1us drag-10 drag-1 drag-0.1 seconds+1 seconds-1\n"
    "seconds+3600 seconds-3600 flywheel) for each seed (default 1-10), on the default and a noisy\n"
    "oscillator, with the GNSS guard off and on, after SECONDS (default 3600) on an honest\n"
    "receiver, and prints the markdown table. gnss-guard-honest: an honest receiver for N days\n"
    "(default 30) with the swarm's faults and a leap second, the guard on, for each seed (default 1);\n"
    "every suspicion is a false alarm.\n";

int campaign_usage() {
  std::fputs(kCampaignUsage, stderr);
  return 2;
}

}  // namespace

void make_noisy(SimOptions& sim) {
  sim.oscillator.random_walk *= kNoisyWalkFactor;
  sim.oscillator.pps_jitter_ns = kNoisyJitterNs;
}

std::vector<LoggedSuspicion> logged_suspicions(const std::string& log) {
  std::vector<LoggedSuspicion> found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // Each line needs both markers, with the tail after the head, and a readable stamp at its
    // start; "<stamp> GNSS integrity: X suspected" gives X at the stamp's second.
    const std::size_t head = line.find(kSuspected);
    const std::size_t tail = line.find(kSuspectedTail);
    std::int64_t at = 0;
    if (head == std::string::npos || tail == std::string::npos || tail < head || !log_stamp(line, &at)) continue;
    const std::size_t from = head + std::string_view(kSuspected).size();
    found.push_back({at, line.substr(from, tail - from)});
  }
  return found;
}

bool parse_seed_range(const std::string& text, std::uint64_t* first, std::uint64_t* last) {
  unsigned long long a = 0;
  unsigned long long b = 0;
  char tail = 0;
  // n is 3 when anything follows the second number, and that is refused. "5" gives 5 to 5 and
  // "1-10" gives 1 to 10. "3-", "10-1", "1-1002" (more than 1001 seeds), " 5" and "+5" are
  // refused; on failure first and last stay unchanged.
  const int n = std::sscanf(text.c_str(), "%llu-%llu%c", &a, &b, &tail);
  if (n == 1 && text.find('-') == std::string::npos) b = a;
  if (!(n == 2 || (n == 1 && text.find('-') == std::string::npos)) || a > b || b - a > 1000 ||
      text.find_first_not_of("0123456789-") != std::string::npos) {
    return false;
  }
  *first = a;
  *last = b;
  return true;
}

const std::vector<AttackCase>& attack_cases() {
  static const std::vector<AttackCase> cases = build_cases();
  return cases;
}

AttackRun run_attack(const CampaignOptions& options, const AttackCase& attack, std::uint64_t seed, bool noisy,
                     bool guard) {
  SimOptions sim;
  sim.root = options.root;
  // Every run reuses the root and this trace path, so runs must not overlap.
  sim.trace_path = options.root + ".trace";
  sim.start_s = options.start_s;
  // For a step case with settle_s 3600 and watch_s 600 the run lasts 4200 s and its command is
  // scheduled at 3600 s.
  sim.duration_s = options.settle_s + attack.watch_s;
  sim.seed = seed;
  if (noisy) make_noisy(sim);
  for (const AttackLine& line : attack.lines) {
    sim.scenario.push_back({static_cast<double>(options.settle_s + line.after_s), line.command, 0});
  }
  if (guard) sim.boot_cfg.push_back({"GNSS_GUARD", "on"});
  const SimReport report = simulate(sim);
  const std::int64_t attack_s = options.start_s + options.settle_s;
  AttackRun run;
  for (const DayFigures& day : report.days) run.wrong_loads += day.loads_wrong;
  // When read_file gives no text, the run counts no suspicion and a peak of 0.
  read_suspicions(read_file(options.root + "/mnt/D/errorlog.log", 1 << 26).value_or(""), attack_s, &run);
  run.peak_true_ns = peak_true_error(read_file(sim.trace_path, 1 << 28).value_or(""), attack_s);
  return run;
}

std::string campaign_table(const CampaignOptions& options) {
  std::string table =
      "| Case | Oscillator | Guard | Detected | Worst detection (s) | Median detection (s) | "
      "Worst peak true time error (ns) | Wrong loads | False alarms | Goal met |\n"
      "|---|---|---|---|---|---|---|---|---|---|\n";
  // Rows go case by case in attack_cases order, default oscillator before noisy and guard off
  // before on, so each case gives four rows; ten cases and seeds 1 to 10 mean 400 simulations.
  for (const AttackCase& attack : attack_cases()) {
    if (!options.cases.empty() &&
        std::find(options.cases.begin(), options.cases.end(), attack.key) == options.cases.end()) {
      continue;
    }
    for (const bool noisy : {false, true}) {
      for (const bool guard : {false, true}) {
        Row row;
        for (std::uint64_t seed = options.first_seed; seed <= options.last_seed; ++seed) {
          const AttackRun run = run_attack(options, attack, seed, noisy, guard);
          ++row.runs;
          if (run.detected) row.detections.push_back(run.detected_after_s);
          row.peak_ns = std::max(row.peak_ns, run.peak_true_ns);
          row.wrong_loads += run.wrong_loads;
          row.false_alarms += run.false_alarm ? 1 : 0;
          if (options.progress) {
            const std::string found =
                run.detected ? "detected after " + std::to_string(run.detected_after_s) + " s" : "not detected";
            char line[256];
            std::snprintf(line, sizeof line, "%s %s guard %s seed %" PRIu64 ": %s, peak %.0f ns, %d wrong%s\n",
                          attack.key.c_str(), noisy ? "noisy" : "default", guard ? "on" : "off", seed,
                          found.c_str(), run.peak_true_ns, run.wrong_loads, run.false_alarm ? ", false alarm" : "");
            options.progress(line);
          }
        }
        table += table_row(attack, noisy, guard, row);
      }
    }
  }
  return table;
}

std::optional<std::string> campaign_root(const std::string& given) {
  std::string root = std::filesystem::absolute(given).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (!BoardRoot::is_valid(root)) {
    std::fprintf(stderr, "solvane-sim: the root must be a path of A-Z a-z 0-9 / . _ - characters\n");
    return std::nullopt;
  }
  return root;
}

int print_campaign_table(const std::function<std::string()>& make_table,
                         const std::function<std::string(double wall_s)>& summary, const std::string& out) {
  const auto wall_start = std::chrono::steady_clock::now();
  try {
    std::string table = make_table();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    table += "\n" + summary(wall) + "\n";
    // The table reaches standard output even when the file write then fails, which returns 1.
    std::fputs(table.c_str(), stdout);
    if (!out.empty() && !write_file_whole(out, table)) {
      std::fprintf(stderr, "solvane-sim: cannot write %s\n", out.c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "solvane-sim: %s\n", e.what());
    return 1;
  }
}

int campaign_main(int argc, char* argv[]) {
  if (argc >= 3 && std::string(argv[2]) == "gnss-guard-honest") return honest_campaign_main(argc, argv);
  if (argc < 3 || std::string(argv[2]) != "gnss-guard") return campaign_usage();
  CampaignOptions options;
  std::string root = "sim-board";
  std::string out;
  // Flags come in pairs from argv[3]; a flag without a value gives the usage. A later repeat of a
  // flag overrides the earlier one.
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc) return campaign_usage();
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    // The empty bodies are the success paths: a --seeds or --settle value that fails to parse
    // falls through to the final else and gives the usage.
    if (flag == "--seeds" && parse_seed_range(value, &options.first_seed, &options.last_seed)) {
    } else if (flag == "--settle" && parse_settle(value, &options.settle_s)) {
    } else if (flag == "--cases") {
      options.cases = split_keys(value);
      for (const std::string& key : options.cases) {
        const auto& all = attack_cases();
        if (std::none_of(all.begin(), all.end(), [&key](const AttackCase& c) { return c.key == key; })) {
          std::fprintf(stderr, "solvane-sim: --cases: no case %s\n", key.c_str());
          return 2;
        }
      }
    } else if (flag == "--root") {
      root = value;
    } else if (flag == "--out") {
      out = std::filesystem::absolute(value).string();
    } else {
      return campaign_usage();
    }
  }
  const std::optional<std::string> checked = campaign_root(root);
  if (!checked) return 2;
  options.root = *checked;
  options.progress = [](const std::string& line) { std::fputs(line.c_str(), stderr); };
  // Both lambdas capture options by reference, which holds because print_campaign_table calls them
  // before returning.
  return print_campaign_table([&options] { return campaign_table(options); },
                              [&options](double wall_s) {
                                char tail[160];
                                std::snprintf(tail, sizeof tail,
                                              "Seeds %" PRIu64 " to %" PRIu64 ", %" PRId64 " s settling, %.0f s wall.",
                                              options.first_seed, options.last_seed, options.settle_s, wall_s);
                                return std::string(tail);
                              },
                              out);
}

}  // namespace solvane::sim
