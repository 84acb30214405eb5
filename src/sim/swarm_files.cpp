#include "sim/swarm_files.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>
#include <random>

#include "sim/world.h"

namespace solvane::sim {

namespace {

// Mixed with the swarm's seed: the file faults' stream is not the swarm's.
constexpr std::uint64_t kFileFaultSalt = 0x66696c652d66;  // "file-f"

// The same span as the swarm's own faults: none in the first 300 s, and the
// last 900 s of a run longer than 20 minutes left for the recovery checks.
constexpr std::int64_t kFirstAt = 300;
std::int64_t quiet_end_of(std::int64_t duration_s) { return duration_s > 1200 ? duration_s - 900 : duration_s; }

struct FileFault {
  const char* on;
  const char* off;
  // on and off take the graph file of the minute the fault starts in.
  bool graph_file;
};

const FileFault kFileFaults[] = {
    {"ramdisk full on", "ramdisk full off", false},
    {"ramdisk inodes-out on", "ramdisk inodes-out off", false},
    // The status files, the graph files, the kept TAI offset.
    {"eio on /ramcache/solvane", "eio off /ramcache/solvane", false},
    {"eio on ", "eio off ", true},
    // Written through the RAM disk's link.
    {"eio on /mnt/D/errorlog.log", "eio off /mnt/D/errorlog.log", false},
    // The one setting the worker writes on the flash (boot.cfg it only reads).
    {"eio on /mnt/D/usr/bin/Solvane/dac_voltage", "eio off /mnt/D/usr/bin/Solvane/dac_voltage", false},
    {"flash read-only on", "flash read-only off", false},
};

// The appliance path of the graph file the worker writes in this second.
std::string graph_file_at(std::int64_t second, bool local) {
  const std::time_t t = static_cast<std::time_t>(second);
  std::tm tm{};
  if (local) {
    ::localtime_r(&t, &tm);
  } else {
    ::gmtime_r(&t, &tm);
  }
  char name[96];
  std::snprintf(name, sizeof name, "/ramcache/solvane/ptp_data_%d~%02d~%02d_%02d-%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
  return name;
}

}  // namespace

std::vector<ScenarioEvent> swarm_file_faults(std::uint64_t seed, std::int64_t start_s, std::int64_t duration_s,
                                             const std::string& tz) {
  // Local time as the worker converts it, for the names of graph files.
  std::unique_ptr<ProcessZone> zone;
  if (!tz.empty()) zone = std::make_unique<ProcessZone>(tz);
  std::seed_seq seeds{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                      static_cast<std::uint32_t>(kFileFaultSalt), static_cast<std::uint32_t>(kFileFaultSalt >> 32)};
  std::mt19937_64 random(seeds);
  std::vector<ScenarioEvent> events;
  const std::int64_t quiet_end = quiet_end_of(duration_s);
  for (std::int64_t t = kFirstAt; t < quiet_end;) {
    const FileFault& fault = kFileFaults[random() % std::size(kFileFaults)];
    const std::int64_t hold = 5 + static_cast<std::int64_t>(random() % 600);
    const double end = static_cast<double>(std::min(t + hold, quiet_end));
    const std::string path = fault.graph_file ? graph_file_at(start_s + t, zone != nullptr) : "";
    events.push_back({static_cast<double>(t), fault.on + path, 0});
    events.push_back({end, fault.off + path, 0});
    // Sometimes the next file fault comes while this one holds.
    t += random() % 3 == 0 ? 1 + static_cast<std::int64_t>(random() % hold) : hold + 60 + random() % 1800;
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.at_s < b.at_s; });
  for (std::size_t i = 0; i < events.size(); ++i) events[i].line = static_cast<int>(i + 1);
  return events;
}

void add_swarm(SimOptions& options, std::uint64_t seed, bool file_faults) {
  const auto by_time = [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.at_s < b.at_s; };
  std::vector<ScenarioEvent> events = swarm_scenario(seed, options.duration_s);
  if (file_faults && options.root_in_memory) {
    const std::vector<ScenarioEvent> files = swarm_file_faults(seed, options.start_s, options.duration_s, options.tz);
    events.insert(events.end(), files.begin(), files.end());
    // At equal times the swarm's own line first; the lines numbered anew.
    std::stable_sort(events.begin(), events.end(), by_time);
    for (std::size_t i = 0; i < events.size(); ++i) events[i].line = static_cast<int>(i + 1);
  }
  options.scenario.insert(options.scenario.end(), events.begin(), events.end());
  std::stable_sort(options.scenario.begin(), options.scenario.end(), by_time);
}

}  // namespace solvane::sim
