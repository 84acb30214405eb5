#include "soak/schedule.h"

#include <algorithm>
#include <random>

namespace solvane {

namespace {

// The programs the daemon runs every second or every few seconds.
const char* const kTools[] = {"ntpq", "ntptime", "spiWrite", "gnssconf", "rm"};
const char* const kSpiRequests[] = {"mode-write", "mode-read", "bits-write", "bits-read", "transfer"};
const char* const kSpiKinds[] = {"status", "hangup", "malformed", "short"};
const int kErrnos[] = {5, 16, 22, 110};  // EIO, EBUSY, EINVAL, ETIMEDOUT

// The soak's own steady traffic, which the invalid-counter faults interrupt.
constexpr const char* kPtpTraffic = "traffic ptp 20 20";
constexpr const char* kNtpTraffic = "traffic ntp 40 40";
constexpr const char* kDefaultJitter = "osc jitter 5";

template <typename T, std::size_t N>
const T& pick(std::mt19937_64& random, const T (&items)[N]) {
  return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

int between(std::mt19937_64& random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}

Fault side(std::string name, std::vector<std::string> apply, std::vector<std::string> restore) {
  Fault f;
  f.name = std::move(name);
  f.apply = std::move(apply);
  f.restore = std::move(restore);
  return f;
}

Fault source(std::string name, std::vector<std::string> apply, std::vector<std::string> restore,
             bool may_load_wrong) {
  Fault f = side(std::move(name), std::move(apply), std::move(restore));
  f.source = true;
  f.may_load_wrong = may_load_wrong;
  return f;
}

Fault spi_fault(std::mt19937_64& random, const std::string& kind) {
  const std::string request = pick(random, kSpiRequests);
  // Half of them last the whole episode, the others a few requests.
  const int count = between(random, 0, 1) == 0 ? -1 : between(random, 1, 30);
  std::string command = "spi fail " + request + " " + std::to_string(count) + " " + kind;
  if (kind == "status") command += " " + std::to_string(pick(random, kErrnos));
  return source("spi " + kind + " " + request, {command}, {"spi ok"}, true);
}

Fault tool_fault(std::mt19937_64& random, const std::string& mode) {
  const std::string tool = pick(random, kTools);
  // The seconds value comes from ntptime and goes out through the register
  // command: only their output, late or junk, can make a load wrong. Latin-1
  // words leave the figures whole.
  const bool feeds_loads = tool == "ntptime" || tool == "spiWrite";
  return source("tool " + mode + " " + tool, {"tool " + tool + " " + mode}, {"tool " + tool + " ok"},
                feeds_loads && (mode == "hang" || mode == "garbage"));
}

}  // namespace

std::vector<Fault> fault_catalogue(std::uint64_t seed, bool ramdisk_fault) {
  std::mt19937_64 random(seed);
  std::vector<Fault> faults;
  for (const char* kind : kSpiKinds) faults.push_back(spi_fault(random, kind));
  // Two of each tool mode, so a run meets more of the tools.
  for (const char* mode : {"missing", "hang", "garbage", "latin1"}) {
    faults.push_back(tool_fault(random, mode));
    faults.push_back(tool_fault(random, mode));
  }
  // Bytes that are not UTF-8 in the date line that status.json shows.
  faults.push_back(source("tool latin1 ntptime", {"tool ntptime latin1"}, {"tool ntptime ok"}, false));
  faults.push_back(source("receiver lost", {"gnss lost"}, {"gnss locked"}, false));
  faults.push_back(source("time code frozen", {"timecode frozen"}, {"timecode live"}, false));
  faults.push_back(source("NTP daemon down", {"ntp down"}, {"ntp auto"}, false));
  faults.push_back(side("antenna short", {"antenna short on"}, {"antenna short off"}));
  faults.push_back(side("antenna open", {"antenna open on"}, {"antenna open off"}));
  faults.push_back(side("lamp button", {"button lamp press"}, {"button lamp release"}));
  faults.push_back(side("defaults button", {"button defaults press"}, {"button defaults release"}));
  faults.push_back(side("status input low", {"status-input 0"}, {"status-input 1"}));
  // An over-condition is cleared by the daemon's reset pulse.
  faults.push_back(side("over-condition 1", {"over 1"}, {}));
  faults.push_back(side("over-condition 2", {"over 2"}, {}));
  faults.push_back(side("PTP counters invalid", {"traffic ptp invalid"}, {kPtpTraffic}));
  faults.push_back(side("NTP counters invalid", {"traffic ntp invalid"}, {kNtpTraffic}));
  const int step = between(random, 100, 1000) * (between(random, 0, 1) == 0 ? -1 : 1);
  faults.push_back(side("phase step " + std::to_string(step) + " ns", {"osc phase " + std::to_string(step)}, {}));
  const int jitter = between(random, 30, 200);
  faults.push_back(side("noisy oscillator " + std::to_string(jitter) + " ns",
                        {"osc jitter " + std::to_string(jitter)}, {kDefaultJitter}));
  // The image loader runs at a worker's start, and may take longer than any
  // query: the worker that meets it is restarted for it.
  const int load_s = between(random, 4, 12);
  Fault slow_loader = source("slow image loader " + std::to_string(load_s) + " s",
                             {"tool fpgaload slow " + std::to_string(load_s)}, {"tool fpgaload ok"}, false);
  slow_loader.restart_worker = true;
  faults.push_back(slow_loader);
  if (ramdisk_fault) {
    // The daemon prunes its graph files and keeps writing its status files
    // in the room left: nothing the per-second checks look at stops.
    Fault filling = side("RAM disk filling", {}, {});
    filling.fill_ramdisk = true;
    faults.push_back(filling);
  }
  return faults;
}

std::vector<Episode> make_schedule(const ScheduleOptions& options) {
  std::mt19937_64 random(options.seed ^ 0x5eed5eedULL);
  std::uniform_real_distribution<double> length(options.shortest_s, options.longest_s);
  std::uniform_real_distribution<double> gap(options.gap_min_s, options.gap_max_s);

  std::vector<Fault> order = fault_catalogue(options.seed, options.ramdisk_fault);
  std::shuffle(order.begin(), order.end(), random);
  std::vector<Episode> episodes;
  double t = gap(random);
  for (std::size_t i = 0;; ++i) {
    if (i == order.size()) {
      // A long stretch goes through the faults again, in a new order.
      std::shuffle(order.begin(), order.end(), random);
      i = 0;
    }
    const double lasts = length(random);
    if (t + lasts > options.length_s) break;
    episodes.push_back(Episode{t, t + lasts, order[i]});
    t += lasts + gap(random);
  }

  // The kills fall anywhere in their share of the stretch, on top of
  // whatever fault is on then.
  Fault kill;
  kill.name = "SIGKILL of the worker";
  kill.source = true;
  kill.kill_worker = true;
  const double share = options.length_s / std::max(1, options.kills);
  for (int k = 0; k < options.kills; ++k) {
    const double at = share * (k + std::uniform_real_distribution<double>(0.1, 0.9)(random));
    episodes.push_back(Episode{at, at, kill});
  }
  std::stable_sort(episodes.begin(), episodes.end(),
                   [](const Episode& a, const Episode& b) { return a.start_s < b.start_s; });
  return episodes;
}

}  // namespace solvane
