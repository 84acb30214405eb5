#include "sim/scheduler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace solvane::sim {

namespace {

// The participant that the calling thread is, per scheduler (a test may run
// more than one scheduler, one after the other).
thread_local const void* tls_scheduler = nullptr;
thread_local void* tls_participant = nullptr;

}  // namespace

Scheduler::Scheduler(std::int64_t start_ns, std::uint64_t order_seed)
    : now_ns_(start_ns), order_seed_(order_seed), random_(order_seed) {}

Scheduler::~Scheduler() {
  for (auto& p : participants_) {
    if (p->thread.joinable()) p->thread.join();
  }
  // The adopting thread is no participant any more: a later scheduler at
  // the same address must not take it for one of its own.
  if (tls_scheduler == this) {
    tls_scheduler = nullptr;
    tls_participant = nullptr;
  }
}

Scheduler::Participant* Scheduler::self() const {
  if (tls_scheduler != this || tls_participant == nullptr) {
    throw std::logic_error("virtual time: a thread outside the simulation slept");
  }
  return static_cast<Participant*>(tls_participant);
}

void Scheduler::adopt(std::string name, int rank) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto p = std::make_unique<Participant>();
  p->name = std::move(name);
  p->rank = rank;
  p->wake_ns = now_ns();
  p->has_turn = true;
  tls_scheduler = this;
  tls_participant = p.get();
  participants_.push_back(std::move(p));
}

void Scheduler::spawn(std::string name, int rank, std::function<void()> fn) {
  self();  // throws unless a participant asks
  std::lock_guard<std::mutex> lock(mutex_);
  auto owned = std::make_unique<Participant>();
  Participant* p = owned.get();
  p->name = std::move(name);
  p->rank = rank;
  p->perturbed = order_seed_ != 0;
  set_wake_locked(p, now_ns());
  participants_.push_back(std::move(owned));
  p->thread = std::thread([this, p, body = std::move(fn)] {
    tls_scheduler = this;
    tls_participant = p;
    wait_for_turn(p);
    body();
    Participant* next = nullptr;
    {
      std::lock_guard<std::mutex> end_lock(mutex_);
      p->ended = true;
      p->has_turn = false;
      next = next_locked();
      if (next != nullptr) give_turn_locked(next);
    }
    // p may be reaped from here on: only next is touched.
    if (next != nullptr) signal_turn(next);
  });
}

Scheduler::Participant* Scheduler::next_locked() const {
  Participant* best = nullptr;
  for (const auto& p : participants_) {
    if (p->ended) continue;
    if (best == nullptr || p->wake_ns < best->wake_ns || (p->wake_ns == best->wake_ns && first_at_tie(*p, *best))) {
      best = p.get();
    }
  }
  return best;
}

bool Scheduler::first_at_tie(const Participant& a, const Participant& b) const {
  if (order_seed_ == 0) return a.rank < b.rank;
  if (a.perturbed != b.perturbed) return !a.perturbed;
  return a.perturbed ? a.tie < b.tie : a.rank < b.rank;
}

void Scheduler::set_wake_locked(Participant* p, std::int64_t when) {
  p->wake_ns = std::max(when, now_ns());
  if (!p->perturbed) return;
  p->wake_ns += static_cast<std::int64_t>(random_() % static_cast<std::uint64_t>(kMaxWakeDelayNs + 1));
  p->tie = random_();
}

void Scheduler::give_turn_locked(Participant* next) {
  now_ns_.store(next->wake_ns, std::memory_order_release);
  next->has_turn = true;
}

void Scheduler::signal_turn(Participant* next) {
  {
    std::lock_guard<std::mutex> lock(next->signal_mutex);
    next->signalled = true;
  }
  // Notified once its lock is let go, so that next does not wake only to
  // wait for it. next may have run and ended meanwhile: a reaped
  // participant is kept until the scheduler goes.
  next->signal.notify_one();
}

void Scheduler::wait_for_turn(Participant* self_p) {
  for (;;) {
    {
      std::unique_lock<std::mutex> signal_lock(self_p->signal_mutex);
      if (self_p->signal.wait_for(signal_lock, std::chrono::seconds(kStuckSeconds),
                                  [self_p] { return self_p->signalled; })) {
        self_p->signalled = false;
        return;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Given the turn just now: its signal is on the way.
    if (self_p->has_turn) continue;
    // Somebody holds the turn and does not sleep through the clock.
    for (const auto& p : participants_) {
      if (p->has_turn) {
        std::fprintf(stderr, "solvane-sim: %s blocks outside the clock at virtual time %lld ns\n",
                     p->name.c_str(), static_cast<long long>(now_ns()));
      }
    }
    std::abort();
  }
}

void Scheduler::sleep_until(std::int64_t when) {
  Participant* p = self();
  Participant* next = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_wake_locked(p, when);
    next = next_locked();
    if (next == p) {
      // The earliest wake-up: go on without a switch.
      now_ns_.store(p->wake_ns, std::memory_order_release);
      return;
    }
    p->has_turn = false;
    give_turn_locked(next);
  }
  signal_turn(next);
  wait_for_turn(p);
}

void Scheduler::reap() {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = participants_.begin(); it != participants_.end();) {
      if ((*it)->ended && (*it)->thread.joinable()) {
        ended.push_back(std::move((*it)->thread));
        reaped_.push_back(std::move(*it));
        it = participants_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (std::thread& t : ended) t.join();
}

int Scheduler::running_participants() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (const auto& p : participants_) count += p->ended || !p->thread.joinable() ? 0 : 1;
  return count;
}

}  // namespace solvane::sim
