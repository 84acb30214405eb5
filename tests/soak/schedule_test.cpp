// The soak's fault schedule: every command is one the board takes, a seed
// gives one schedule, episodes come one at a time within the stretch, and
// a stretch long enough meets every fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "board/control.h"
#include "soak/schedule.h"

namespace solvane {
namespace {

TEST(FaultCatalogue, EveryCommandIsABoardCommand) {
  for (std::uint64_t seed : {1u, 2u, 77u}) {
    for (const Fault& fault : fault_catalogue(seed)) {
      for (const auto* commands : {&fault.apply, &fault.restore}) {
        for (const std::string& command : *commands) {
          ControlCommand parsed;
          EXPECT_EQ(parse_control(command, &parsed), "") << fault.name << ": " << command;
        }
      }
    }
  }
}

// Three stretch lengths, each with its own kill count; the same checks run for each, with seed 5
// every time.
TEST(FaultSchedule, OneSeedOneScheduleEpisodesInOrderWithinTheStretch) {
  struct Case {
    double length_s;
    int kills;
  };
  for (const Case c : {Case{60, 1}, Case{585, 3}, Case{3000, 2}}) {
    ScheduleOptions options;
    options.seed = 5;
    options.length_s = c.length_s;
    options.kills = c.kills;
    const std::vector<Episode> episodes = make_schedule(options);
    ASSERT_FALSE(episodes.empty()) << c.length_s;
    double previous_start = 0;
    double previous_end = 0;
    int kills = 0;
    for (const Episode& e : episodes) {
      // Start times may not go backwards across all episodes, kills included.
      EXPECT_GE(e.start_s, previous_start) << e.fault.name;
      EXPECT_LE(e.end_s, c.length_s) << e.fault.name;
      previous_start = e.start_s;
      // A kill is an instant with its end equal to its start, and it skips the one-at-a-time
      // check, so it may fall inside another fault's stretch.
      if (e.fault.kill_worker) {
        EXPECT_EQ(e.end_s, e.start_s);
        ++kills;
        continue;
      }
      // One fault at a time.
      EXPECT_GE(e.start_s, previous_end) << e.fault.name;
      EXPECT_GT(e.end_s, e.start_s) << e.fault.name;
      previous_end = e.end_s;
    }
    EXPECT_EQ(kills, c.kills) << c.length_s;
    // Rebuilding with the same options must give the same episodes, compared by their apply
    // commands and start times.
    const std::vector<Episode> again = make_schedule(options);
    ASSERT_EQ(again.size(), episodes.size());
    for (std::size_t i = 0; i < again.size(); ++i) {
      EXPECT_EQ(again[i].fault.apply, episodes[i].fault.apply);
      EXPECT_EQ(again[i].start_s, episodes[i].start_s);
    }
    // Seed 6 passes if the episode count, the first fault's name or the first start time differs
    // from seed 5's schedule.
    options.seed = 6;
    const std::vector<Episode> other = make_schedule(options);
    EXPECT_TRUE(other.size() != episodes.size() || other.front().fault.name != episodes.front().fault.name ||
                other.front().start_s != episodes.front().start_s);
  }
}

TEST(FaultSchedule, ALongStretchMeetsEveryFaultAndEveryKill) {
  ScheduleOptions options;
  options.seed = 9;
  options.length_s = 1200;
  options.kills = 3;
  std::set<std::string> met;
  int kills = 0;
  for (const Episode& e : make_schedule(options)) {
    met.insert(e.fault.name);
    if (e.fault.kill_worker) ++kills;
  }
  // A set holds each name at most once, so a count of 1 means the fault came up at least once in
  // 1200 seconds.
  for (const Fault& fault : fault_catalogue(options.seed)) EXPECT_EQ(met.count(fault.name), 1u) << fault.name;
  EXPECT_EQ(kills, options.kills);
}

// The filling RAM disk comes only where the soak has a RAM disk of its own,
// and it needs no board command.
TEST(FaultSchedule, FillingRamDiskOnlyOnARamDiskOfTheSoaksOwn) {
  const auto filling = [](const std::vector<Fault>& faults) {
    return std::count_if(faults.begin(), faults.end(), [](const Fault& f) { return f.fill_ramdisk; });
  };
  // Without the second argument the catalogue has no filling fault; passing true adds exactly one.
  EXPECT_EQ(filling(fault_catalogue(3)), 0);
  const std::vector<Fault> faults = fault_catalogue(3, true);
  ASSERT_EQ(filling(faults), 1);
  const Fault& f = *std::find_if(faults.begin(), faults.end(), [](const Fault& x) { return x.fill_ramdisk; });
  EXPECT_EQ(f.name, "RAM disk filling");
  // With no apply or restore commands, this fault sends nothing to the board, and it is not a
  // source fault.
  EXPECT_TRUE(f.apply.empty());
  EXPECT_TRUE(f.restore.empty());
  EXPECT_FALSE(f.source);

  ScheduleOptions options;
  options.seed = 9;
  options.length_s = 1200;
  // Filling is only scheduled when the options say the soak has a RAM disk of its own.
  options.ramdisk_fault = true;
  std::vector<Fault> met;
  for (const Episode& e : make_schedule(options)) met.push_back(e.fault);
  EXPECT_GE(filling(met), 1);
}

}  // namespace
}  // namespace solvane
