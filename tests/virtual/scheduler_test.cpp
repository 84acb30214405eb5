// The virtual-time scheduler: one participant at a time, the earliest
// wake-up next, ties to the lower rank, and the same order on every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/scheduler.h"
#include "sim/virtual_clock.h"

namespace solvane::sim {
namespace {

constexpr std::int64_t kStart = 1000;

// Participants append "<name>@<virtual ns>" as they wake; no lock is needed
// since only one of them runs at a time (a race here is what TSan reports).
struct Journal {
  std::vector<std::string> entries;
  void note(const Scheduler& s, const std::string& name) {
    entries.push_back(name + "@" + std::to_string(s.now_ns() - kStart));
  }
};

std::vector<std::string> run_once(std::uint64_t order_seed = 0) {
  Scheduler scheduler(kStart, order_seed);
  Journal journal;
  scheduler.adopt("main", 0);
  // b sleeps 3 then 2; c sleeps 5 twice; d (rank 3) wakes at 5 like b and c.
  scheduler.spawn("b", 1, [&] {
    for (int step : {3, 2}) {
      journal.note(scheduler, "b");
      scheduler.sleep_until(scheduler.now_ns() + step);
    }
    journal.note(scheduler, "b-end");
  });
  scheduler.spawn("c", 2, [&] {
    for (int i = 0; i < 2; ++i) {
      journal.note(scheduler, "c");
      scheduler.sleep_until(scheduler.now_ns() + 5);
    }
  });
  scheduler.spawn("d", 3, [&] {
    scheduler.sleep_until(kStart + 5);
    journal.note(scheduler, "d");
  });
  journal.note(scheduler, "main");
  scheduler.sleep_until(kStart + 5);
  journal.note(scheduler, "main");
  while (scheduler.running_participants() > 0) scheduler.sleep_until(scheduler.now_ns() + 1);
  scheduler.reap();
  journal.note(scheduler, "main-end");
  return journal.entries;
}

TEST(SchedulerTest, EarliestWakeUpRunsAndTiesGoByRank) {
  const std::vector<std::string> expected = {
      "main@0", "b@0",  "c@0",  "b@3",      // spawned ones start in rank order at 0
      "main@5", "b-end@5", "c@5", "d@5",    // the tie at 5 goes by rank
      "main-end@11",                        // main, polling each 1, sees c end at 10
  };
  EXPECT_EQ(expected, run_once());
}

TEST(SchedulerTest, SameOrderOnEveryRun) {
  const std::vector<std::string> first = run_once();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(first, run_once()) << "run " << i;
}

// Worker restarts: participants that end one after the other, each handing
// the turn on as it goes and reaped by main while the next ones run.
TEST(SchedulerTest, ParticipantsEndAndAreReapedWhileOthersTakeTheirTurns) {
  Scheduler scheduler(kStart);
  Journal journal;
  scheduler.adopt("main", 0);
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "w" + std::to_string(round);
    scheduler.spawn(name, 1, [&scheduler, &journal, name] {
      scheduler.sleep_until(scheduler.now_ns() + 2);
      journal.note(scheduler, name);
    });
    scheduler.spawn("x", 2, [&scheduler] { scheduler.sleep_until(scheduler.now_ns() + 1); });
    scheduler.sleep_until(scheduler.now_ns() + 3);
    scheduler.reap();
  }
  while (scheduler.running_participants() > 0) scheduler.sleep_until(scheduler.now_ns() + 1);
  scheduler.reap();
  ASSERT_EQ(journal.entries.size(), static_cast<std::size_t>(kRounds));
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(journal.entries[round], "w" + std::to_string(round) + "@" + std::to_string(3 * round + 2));
  }
  EXPECT_EQ(scheduler.running_participants(), 0);
}

TEST(SchedulerTest, ClocksReadAndSleepVirtualTime) {
  Scheduler scheduler(5 * 1000000000LL + 250);
  scheduler.adopt("main", 0);
  VirtualClock clock(scheduler);
  VirtualBoardClock board_clock(scheduler);
  EXPECT_EQ(5, clock.now());
  clock.sleep_for(std::chrono::seconds(86400));
  EXPECT_EQ(86405, clock.now());
  EXPECT_EQ(86405 * 1000000000LL + 250, board_clock.now_ns());
  // Local time is UTC: 1970-01-02 00:00:05.
  const std::tm tm = clock.local_now();
  EXPECT_EQ(2, tm.tm_mday);
  EXPECT_EQ(0, tm.tm_hour);
  EXPECT_EQ(5, tm.tm_sec);
}

TEST(SchedulerTest, SleepOutsideTheSimulationIsRefused) {
  Scheduler scheduler(0);
  EXPECT_THROW(scheduler.sleep_until(10), std::logic_error);
}

// Three spawned participants that all wake at the same times, and the
// adopted one beside them: who runs first at each tie, and when.
struct TieRun {
  std::vector<std::string> order;  // the spawned ones' names in waking order
  std::vector<std::int64_t> late_ns;  // how late each woke, in that order
  std::vector<std::int64_t> main_late_ns;
};

TieRun run_ties(std::uint64_t order_seed) {
  constexpr int kRounds = 8;
  constexpr std::int64_t kEvery = 1000 * 1000;
  Scheduler scheduler(kStart, order_seed);
  TieRun run;
  scheduler.adopt("main", 0);
  for (const char* name : {"a", "b", "c"}) {
    scheduler.spawn(name, 1, [&scheduler, &run, name] {
      for (int round = 1; round <= kRounds; ++round) {
        const std::int64_t due = kStart + round * kEvery;
        scheduler.sleep_until(due);
        run.order.push_back(name);
        run.late_ns.push_back(scheduler.now_ns() - due);
      }
    });
  }
  for (int round = 1; round <= kRounds; ++round) {
    const std::int64_t due = kStart + round * kEvery;
    scheduler.sleep_until(due);
    run.main_late_ns.push_back(scheduler.now_ns() - due);
  }
  while (scheduler.running_participants() > 0) scheduler.sleep_until(scheduler.now_ns() + kEvery);
  scheduler.reap();
  return run;
}

TEST(SchedulerTest, OrderSeedZeroKeepsTheRankOrder) {
  EXPECT_EQ(run_once(0), run_once());
  const TieRun run = run_ties(0);
  for (std::size_t i = 0; i < run.order.size(); ++i) {
    EXPECT_EQ(run.order[i], std::string(1, static_cast<char>('a' + i % 3))) << i;
    EXPECT_EQ(run.late_ns[i], 0) << i;
  }
}

TEST(SchedulerTest, AnOrderSeedReplaysItsOwnOrder) {
  for (std::uint64_t seed : {1U, 2U, 99U}) {
    const TieRun first = run_ties(seed);
    const TieRun again = run_ties(seed);
    EXPECT_EQ(first.order, again.order) << seed;
    EXPECT_EQ(first.late_ns, again.late_ns) << seed;
    EXPECT_EQ(run_once(seed), run_once(seed)) << seed;
  }
}

TEST(SchedulerTest, AnOrderSeedDelaysSpawnedWakeUpsALittleAndShufflesThem) {
  std::vector<std::vector<std::string>> orders;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    const TieRun run = run_ties(seed);
    ASSERT_EQ(run.order.size(), 24U);
    for (std::int64_t late : run.late_ns) {
      EXPECT_GE(late, 0);
      EXPECT_LE(late, Scheduler::kMaxWakeDelayNs);
    }
    // The adopted participant (the board) is never delayed.
    for (std::int64_t late : run.main_late_ns) EXPECT_EQ(late, 0) << seed;
    orders.push_back(run.order);
  }
  // Six seeds of 24 wake-ups in rounds of three: not all in one order.
  std::sort(orders.begin(), orders.end());
  EXPECT_GT(std::unique(orders.begin(), orders.end()) - orders.begin(), 1);
}

}  // namespace
}  // namespace solvane::sim
