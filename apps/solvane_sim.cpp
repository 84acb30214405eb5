// solvane-sim: the whole worker against the simulated board in virtual time,
// deterministic from a seed; prints a report and exits 1 when an invariant
// broke.
//
//   solvane-sim [--root DIR] [--start YYYY-MM-DDTHH:MM:SS] [--seconds N|--hours N|--days N]
//               [--seed N] [--scenario FILE] [--swarm SEED] [--trace FILE] [--dac N]
//               [--order-seed N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include <time.h>

#include "board/board_files.h"
#include "platform/board_root.h"
#include "sim/simulation.h"

namespace fs = std::filesystem;
using namespace solvane;

namespace {

const char kUsage[] =
    "usage: solvane-sim [--root DIR] [--start YYYY-MM-DDTHH:MM:SS] [--seconds N | --hours N | --days N]\n"
    "                   [--seed N] [--scenario FILE] [--swarm SEED] [--trace FILE] [--dac N]\n"
    "                   [--order-seed N]\n"
    "Runs the worker in virtual time (UTC) on a fresh board in DIR (default ./sim-board).\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool number(const std::string& text, long long low, long long high, long long* value) {
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

bool utc_time(const std::string& text, std::int64_t* seconds) {
  std::tm tm{};
  int year = 0;
  int month = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c", &year, &month, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec, &tail) != 6) {
    return false;
  }
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  *seconds = static_cast<std::int64_t>(::timegm(&tm));
  return year >= 1970 && month >= 1 && month <= 12;
}

}  // namespace

int main(int argc, char* argv[]) {
  sim::SimOptions options;
  std::string root = "sim-board";
  long long swarm = -1;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    long long n = 0;
    if (flag == "--root") {
      root = value;
    } else if (flag == "--start" && utc_time(value, &options.start_s)) {
    } else if (flag == "--seconds" && number(value, 1, 1LL << 40, &n)) {
      options.duration_s = n;
    } else if (flag == "--hours" && number(value, 1, 1LL << 30, &n)) {
      options.duration_s = n * 3600;
    } else if (flag == "--days" && number(value, 1, 1LL << 20, &n)) {
      options.duration_s = n * 86400;
    } else if (flag == "--seed" && number(value, 0, 1LL << 62, &n)) {
      options.seed = static_cast<std::uint64_t>(n);
    } else if (flag == "--order-seed" && number(value, 0, 1LL << 62, &n)) {
      options.order_seed = static_cast<std::uint64_t>(n);
    } else if (flag == "--swarm" && number(value, 0, 1LL << 62, &n)) {
      swarm = n;
    } else if (flag == "--dac" && number(value, 0, 65535, &n)) {
      options.dac = static_cast<int>(n);
    } else if (flag == "--trace") {
      options.trace_path = fs::absolute(value).string();
    } else if (flag == "--scenario") {
      const auto text = read_file(value);
      std::string error;
      if (!text || !parse_scenario(*text, &options.scenario, &error, {sim::kWorkerRestart})) {
        std::fprintf(stderr, "solvane-sim: scenario %s: %s\n", value.c_str(), text ? error.c_str() : "cannot be read");
        return 2;
      }
    } else {
      return usage();
    }
  }
  options.root = fs::absolute(root).lexically_normal().string();
  while (options.root.size() > 1 && options.root.back() == '/') options.root.pop_back();
  if (!BoardRoot::is_valid(options.root)) {
    std::fprintf(stderr, "solvane-sim: the root must be a path of A-Z a-z 0-9 / . _ - characters\n");
    return 2;
  }
  if (swarm >= 0) {
    options.seed = static_cast<std::uint64_t>(swarm);
    auto events = sim::swarm_scenario(options.seed, options.duration_s);
    options.scenario.insert(options.scenario.end(), events.begin(), events.end());
    std::stable_sort(options.scenario.begin(), options.scenario.end(),
                     [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.at_s < b.at_s; });
  }
  try {
    const sim::SimReport report = sim::simulate(options);
    std::fputs(sim::report_text(report).c_str(), stdout);
    return report.breaches.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "solvane-sim: %s\n", e.what());
    return 1;
  }
}
