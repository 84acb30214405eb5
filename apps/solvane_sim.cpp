// solvane-sim: the whole worker against the simulated board in virtual time,
// deterministic from a seed; prints a report (and writes it as JSON, and
// draws pictures, when asked) and exits 1 when an invariant broke.
//
//   solvane-sim [--root DIR] [--start YYYY-MM-DDTHH:MM:SS] [--seconds N|--hours N|--days N]
//               [--seed N] [--scenario FILE] [--swarm SEED | --swarm-files SEED] [--trace FILE] [--dac N]
//               [--report FILE.json] [--plot DIR]
//               [--tz ZONE] [--flash DIR] [--boot-cfg SECTION=VALUE]...
//               [--order-seed N] [--ramdisk-mib N]
//   solvane-sim --campaign gnss-guard [--seeds N-M] [--cases KEY,...] [--settle S] [--root DIR] [--out FILE.md]
//   solvane-sim --campaign gnss-guard-honest [--seeds N-M] [--days N] [--oscillators default,noisy]
//               [--root DIR] [--out FILE.md]
#include <algorithm>
#include <cstdio>
#include <limits>
#include <cstdlib>
#include <exception>
#include <optional>
#include <filesystem>
#include <string>

#include <time.h>
#include <unistd.h>

#include "board/board_files.h"
#include "platform/board_root.h"
#include "sim/campaign.h"
#include "sim/file_faults.h"
#include "sim/plot.h"
#include "sim/progress.h"
#include "sim/report_json.h"
#include "sim/simulation.h"
#include "sim/swarm_files.h"

namespace fs = std::filesystem;
using namespace solvane;

namespace {

const char kUsage[] =
    "usage: solvane-sim [--root DIR] [--start YYYY-MM-DDTHH:MM:SS] [--seconds N | --hours N | --days N]\n"
    "                   [--seed N] [--scenario FILE] [--swarm SEED | --swarm-files SEED]\n"
    "                   [--trace FILE] [--dac N]\n"
    "                   [--report FILE.json] [--plot DIR]\n"
    "                   [--tz ZONE] [--flash DIR] [--boot-cfg SECTION=VALUE]...\n"
    "                   [--order-seed N] [--ramdisk-mib N]\n"
    "       solvane-sim --campaign gnss-guard [--seeds N-M] [--cases KEY,...] [--settle S]\n"
    "                   [--root DIR] [--out FILE.md]\n"
    "       solvane-sim --campaign gnss-guard-honest [--seeds N-M] [--days N]\n"
    "                   [--oscillators default,noisy] [--root DIR] [--out FILE.md]\n"
    "Runs the worker in virtual time (UTC; local time in ZONE) on a fresh board in the\n"
    "--root folder (default ./sim-board), its flash copied from the --flash folder and\n"
    "the boot.cfg sections set. The board root is kept in memory (a RAM disk of N MiB,\n"
    "default 64) and written to the --root folder at the end. --swarm-files SEED draws\n"
    "the swarm of SEED with file faults too (full RAM disk, no inodes, EIO, read-only flash).\n";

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

// Draws the run's pictures into dir from its trace; false (said on
// standard error) when they cannot be drawn.
bool draw(const std::string& trace, const std::string& dir) {
  // The whole trace, as large as this machine's addresses allow.
  const auto text = read_file(trace, std::numeric_limits<std::size_t>::max());
  const std::string error =
      text ? sim::plot_run(sim::read_trace(*text), dir) : std::string("cannot read the trace ") + trace;
  if (error.empty()) return true;
  std::fprintf(stderr, "solvane-sim: --plot: %s\n", error.c_str());
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc > 1 && std::string(argv[1]) == "--campaign") return sim::campaign_main(argc, argv);
  sim::SimOptions options;
  std::string root = "sim-board";
  long long swarm = -1;
  long long swarm_files = -1;  // the swarm's seed, its file faults drawn too
  std::string report_path;
  std::string plot_dir;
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
    } else if (flag == "--ramdisk-mib" && number(value, 1, 1LL << 20, &n)) {
      options.ramdisk_mib = static_cast<std::uint64_t>(n);
    } else if (flag == "--swarm" && number(value, 0, 1LL << 62, &n)) {
      swarm = n;
    } else if (flag == "--swarm-files" && number(value, 0, 1LL << 62, &n)) {
      swarm_files = n;
    } else if (flag == "--dac" && number(value, 0, 65535, &n)) {
      options.dac = static_cast<int>(n);
    } else if (flag == "--tz") {
      const std::string problem = sim::check_zone(value);
      if (!problem.empty()) {
        std::fprintf(stderr, "solvane-sim: --tz: %s\n", problem.c_str());
        return 2;
      }
      options.tz = value;
    } else if (flag == "--flash") {
      std::error_code ec;
      if (!fs::is_directory(value, ec)) {
        std::fprintf(stderr, "solvane-sim: --flash: %s is not a folder\n", value.c_str());
        return 2;
      }
      options.flash_dir = fs::absolute(value).string();
    } else if (flag == "--boot-cfg") {
      sim::BootCfgItem item;
      const std::string problem = sim::parse_boot_cfg_item(value, &item);
      if (!problem.empty()) {
        std::fprintf(stderr, "solvane-sim: --boot-cfg: %s\n", problem.c_str());
        return 2;
      }
      options.boot_cfg.push_back(item);
    } else if (flag == "--trace") {
      options.trace_path = fs::absolute(value).string();
    } else if (flag == "--report") {
      // The run works in the board's folder: the name is taken here.
      report_path = fs::absolute(value).string();
    } else if (flag == "--plot") {
      plot_dir = fs::absolute(value).lexically_normal().string();
    } else if (flag == "--scenario") {
      const auto text = read_file(value);
      std::string error;
      std::vector<std::string> also = sim::file_fault_commands();
      also.push_back(sim::kWorkerRestart);
      if (!text || !parse_scenario(*text, &options.scenario, &error, also)) {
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
  // One swarm: --swarm-files names the seed of --swarm, if both are given.
  if (swarm >= 0 && swarm_files >= 0 && swarm != swarm_files) return usage();
  if (swarm >= 0 || swarm_files >= 0) {
    options.seed = static_cast<std::uint64_t>(std::max(swarm, swarm_files));
    sim::add_swarm(options, options.seed, swarm_files >= 0);
  }
  if (!plot_dir.empty()) {
    // Said before a long run, not after it.
    if (!sim::gnuplot_found()) {
      std::fprintf(stderr, "solvane-sim: --plot: gnuplot is not installed (Debian package gnuplot-nox)\n");
      return 1;
    }
    std::error_code ec;
    fs::create_directories(plot_dir, ec);
    if (ec) {
      std::fprintf(stderr, "solvane-sim: --plot: cannot make %s: %s\n", plot_dir.c_str(), ec.message().c_str());
      return 2;
    }
    // The pictures are drawn from the trace: without one of its own the run
    // writes it beside them.
    if (options.trace_path.empty()) options.trace_path = plot_dir + "/trace";
  }
  // A person at a terminal sees how far the run is; programs and CI see
  // nothing.
  std::optional<sim::Progress> progress;
  if (::isatty(STDERR_FILENO) == 1) {
    progress.emplace(options.duration_s, [] { return std::chrono::steady_clock::now(); });
    options.progress = [&progress](std::int64_t done_s) {
      if (auto line = progress->line(done_s)) std::fputs(line->c_str(), stderr);
    };
  }
  try {
    const sim::SimReport report = sim::simulate(options);
    if (progress) std::fputs(progress->finish().c_str(), stderr);
    std::fputs(sim::report_text(report).c_str(), stdout);
    if (!report_path.empty() && !write_file_whole(report_path, sim::report_json(report))) {
      std::fprintf(stderr, "solvane-sim: cannot write the report %s\n", report_path.c_str());
      return 1;
    }
    const bool drawn = plot_dir.empty() || draw(options.trace_path, plot_dir);
    return !report.breaches.empty() || !drawn ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "solvane-sim: %s\n", e.what());
    return 1;
  }
}
