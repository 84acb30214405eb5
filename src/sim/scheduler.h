// Virtual time for the whole worker: each participant (a daemon thread, the
// board) is a thread of its own, but only one runs at a time. A participant
// runs until it sleeps; virtual time then jumps to the earliest wake-up and
// that participant runs (ties go to the lower rank). So a seed fixes every
// step of a run, whatever the host's scheduler does.
//
// An order seed other than 0 perturbs that order, as another host's
// scheduler might: each sleep of a spawned participant ends up to
// kMaxWakeDelayNs late, and at equal wake-ups the spawned participants go
// in a seeded random order. The adopted participant (the board: the world
// the threads look at) is never delayed and still goes first at equal
// times. The same order seed gives the same order on every run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace solvane::sim {

class Scheduler {
  using PerturbationRandom = std::mt19937_64;

 public:
  explicit Scheduler(std::int64_t start_ns, std::uint64_t order_seed = 0);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Virtual nanoseconds since the Unix epoch.
  std::int64_t now_ns() const { return now_ns_.load(std::memory_order_acquire); }

  // Makes the calling thread a participant of the given rank; it holds the
  // turn at once. Called once, by the thread that drives the run.
  void adopt(std::string name, int rank);
  // Starts fn on a thread of its own as a participant; it first runs at the
  // current virtual time, when its turn comes. Called by a participant.
  void spawn(std::string name, int rank, std::function<void()> fn);
  // Gives up the turn until the virtual time `when` (not before now).
  // Called by a participant.
  void sleep_until(std::int64_t when);
  // Joins the threads of participants that have ended.
  void reap();
  // Participants started and not yet ended, beside the adopted one.
  int running_participants() const;

  // A participant that keeps the turn for longer than this in real time is
  // blocked outside the clock: the run stops with its name.
  static constexpr int kStuckSeconds = 120;
  // The longest wake-up delay of an order seed.
  static constexpr std::int64_t kMaxWakeDelayNs = 200 * 1000;

 private:
  struct Participant {
    std::string name;
    int rank = 0;
    std::int64_t wake_ns = 0;
    bool perturbed = false;  // spawned, under an order seed
    std::uint64_t tie = 0;   // order among equal wake-ups under an order seed
    bool has_turn = false;
    bool ended = false;
    // The turn's signal, set once for each turn given. The thread waits on
    // it under a lock of its own, so a hand-off wakes just that thread,
    // which does not then wait for the scheduler's lock.
    std::mutex signal_mutex;
    std::condition_variable signal;
    bool signalled = false;  // guarded by signal_mutex
    std::thread thread;
  };

  Participant* next_locked() const;
  // Whether a runs before b at equal wake-ups.
  bool first_at_tie(const Participant& a, const Participant& b) const;
  // The participant's wake-up at when, delayed and given its place among
  // equal wake-ups by the order seed.
  void set_wake_locked(Participant* p, std::int64_t when);
  // Gives next the turn; its signal is released by the caller once the
  // lock is let go.
  void give_turn_locked(Participant* next);
  // Signals next, whose turn it now is; called without the lock.
  static void signal_turn(Participant* next);
  // Waits, without the lock, until the turn is given to self.
  void wait_for_turn(Participant* self);
  Participant* self() const;

  std::atomic<std::int64_t> now_ns_;
  const std::uint64_t order_seed_;
  PerturbationRandom random_;  // guarded by mutex_
  mutable std::mutex mutex_;  // guards participants_ and their fields
  std::vector<std::unique_ptr<Participant>> participants_;
  // Ended and joined, kept for a signal that may still be on its way.
  std::vector<std::unique_ptr<Participant>> reaped_;  // guarded by mutex_
};

}  // namespace solvane::sim
