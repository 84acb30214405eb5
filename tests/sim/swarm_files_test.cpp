// The file faults a swarm draws: the lines a seed gives (no run), that they
// leave the swarm's other lines as the seed has always drawn them, and that
// a board root on the host's disk gets none.
#include "sim/swarm_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace solvane::sim {
namespace {

constexpr std::int64_t kNewYear2026 = 1767225600;  // 2026-01-01 00:00:00 UTC

struct Drawn {
  double at_s;
  const char* line;
};

struct GeneratorCase {
  const char* name;
  std::uint64_t seed;
  std::int64_t duration_s;
  const char* tz;
  std::vector<Drawn> lines;
};

std::vector<GeneratorCase> generator_cases() {
  return {
      {"Seed1", 1, 3600, "",
       {{300, "eio on /mnt/D/errorlog.log"},
        {384, "eio off /mnt/D/errorlog.log"},
        {615, "eio on /ramcache/solvane"},
        {894, "eio off /ramcache/solvane"},
        {2684, "ramdisk full on"},
        {2700, "ramdisk full off"}}},
      {"Seed2", 2, 3600, "",
       {{300, "ramdisk inodes-out on"},
        {630, "ramdisk inodes-out off"},
        {2402, "flash read-only on"},
        {2700, "flash read-only off"}}},
      // An EIO on the saved DAC value overlaps one on the status folder.
      {"Seed3", 3, 3600, "",
       {{300, "eio on /mnt/D/usr/bin/Solvane/dac_voltage"},
        {792, "eio on /ramcache/solvane"},
        {835, "eio off /ramcache/solvane"},
        {869, "eio off /mnt/D/usr/bin/Solvane/dac_voltage"},
        {1542, "eio on /ramcache/solvane/ptp_data_2026~01~01_00-25"},
        {1861, "eio off /ramcache/solvane/ptp_data_2026~01~01_00-25"}}},
      // The graph file of the minute the fault starts in (00:11 UTC).
      {"Seed7", 7, 3600, "",
       {{300, "eio on /mnt/D/errorlog.log"},
        {661, "eio on /ramcache/solvane/ptp_data_2026~01~01_00-11"},
        {823, "eio off /mnt/D/errorlog.log"},
        {1060, "eio off /ramcache/solvane/ptp_data_2026~01~01_00-11"},
        {2530, "eio on /mnt/D/errorlog.log"},
        {2700, "eio off /mnt/D/errorlog.log"}}},
      // The same in Berlin: the worker names the graph file by local time.
      {"Seed7InBerlin", 7, 3600, "Europe/Berlin",
       {{300, "eio on /mnt/D/errorlog.log"},
        {661, "eio on /ramcache/solvane/ptp_data_2026~01~01_01-11"},
        {823, "eio off /mnt/D/errorlog.log"},
        {1060, "eio off /ramcache/solvane/ptp_data_2026~01~01_01-11"},
        {2530, "eio on /mnt/D/errorlog.log"},
        {2700, "eio off /mnt/D/errorlog.log"}}},
      // A run of 20 minutes or less has no quiet end: the last fault ends
      // with the run.
      {"ShortRun", 6, 600, "",
       {{300, "eio on /mnt/D/errorlog.log"},
        {414, "flash read-only on"},
        {492, "eio off /mnt/D/errorlog.log"},
        {600, "flash read-only off"}}},
  };
}

class SwarmFileFaultsTest : public ::testing::TestWithParam<GeneratorCase> {};

TEST_P(SwarmFileFaultsTest, DrawsTheLinesOfTheSeed) {
  const GeneratorCase& c = GetParam();
  const std::vector<ScenarioEvent> events = swarm_file_faults(c.seed, kNewYear2026, c.duration_s, c.tz);
  ASSERT_EQ(events.size(), c.lines.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].at_s, c.lines[i].at_s) << i;
    EXPECT_EQ(events[i].command, c.lines[i].line) << i;
    EXPECT_EQ(events[i].line, static_cast<int>(i + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SwarmFileFaultsTest, ::testing::ValuesIn(generator_cases()),
                         [](const ::testing::TestParamInfo<GeneratorCase>& row) { return row.param.name; });

bool same_lines(const std::vector<ScenarioEvent>& a, const std::vector<ScenarioEvent>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].at_s != b[i].at_s || a[i].command != b[i].command) return false;
  }
  return true;
}

bool is_file_fault(const std::string& command) {
  for (const char* prefix : {"ramdisk ", "eio ", "flash "}) {
    if (command.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// The file faults come beside the swarm's other lines: without them the
// scenario is the seed's swarm as before, line for line.
TEST(SwarmWithFileFaultsTest, LeavesTheSwarmsOtherLinesAsTheSeedDrawsThem) {
  for (std::uint64_t seed : {1U, 7U, 387U}) {
    SimOptions options;
    options.duration_s = 3 * 3600;
    add_swarm(options, seed, true);
    std::vector<ScenarioEvent> others;
    std::vector<ScenarioEvent> files;
    for (const ScenarioEvent& event : options.scenario) (is_file_fault(event.command) ? files : others).push_back(event);
    EXPECT_TRUE(same_lines(others, swarm_scenario(seed, options.duration_s))) << seed;
    EXPECT_TRUE(same_lines(files, swarm_file_faults(seed, options.start_s, options.duration_s, ""))) << seed;
    for (std::size_t i = 0; i < options.scenario.size(); ++i) {
      EXPECT_EQ(options.scenario[i].line, static_cast<int>(i + 1)) << seed;
      if (i > 0) {
        EXPECT_LE(options.scenario[i - 1].at_s, options.scenario[i].at_s) << seed;
      }
    }
  }
}

// Without file faults, or with the board root on the host's disk (where
// they are no commands), the swarm is the seed's alone.
TEST(SwarmWithFileFaultsTest, NoneUnlessAskedOrOnTheHostsDisk) {
  const std::vector<ScenarioEvent> swarm = swarm_scenario(7, 7200);
  SimOptions unasked;
  unasked.duration_s = 7200;
  add_swarm(unasked, 7, false);
  EXPECT_TRUE(same_lines(unasked.scenario, swarm));
  SimOptions on_disk;
  on_disk.duration_s = 7200;
  on_disk.root_in_memory = false;
  add_swarm(on_disk, 7, true);
  EXPECT_TRUE(same_lines(on_disk.scenario, swarm));
}

// A scenario's own lines stay, before the swarm's at equal times.
TEST(SwarmWithFileFaultsTest, KeepsTheScenariosOwnLinesFirst) {
  SimOptions options;
  options.duration_s = 3600;
  options.scenario = {{300, "gnss lost", 1}, {330, "gnss locked", 2}};
  add_swarm(options, 1, true);
  ASSERT_GE(options.scenario.size(), 3U);
  EXPECT_EQ(options.scenario[0].command, "gnss lost");
  EXPECT_EQ(options.scenario[0].line, 1);
  EXPECT_EQ(options.scenario[1].at_s, 300);
}

}  // namespace
}  // namespace solvane::sim
