/*
 * Sends a signal to a child's process group and polls the child with a non-blocking waitpid.
 * Between polls it pauses for a time that doubles, until the grace period runs out. A child still
 * running then is handed to a ChildReaper, whose collect later retries each adopted pid without
 * blocking. adopt and collect share the pid list under one mutex, so end_group in one thread and
 * collect in another may run at the same time.
 */
#include "platform/child_reaper.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <sys/wait.h>
#include <time.h>

namespace solvane {

namespace {

using Steady = std::chrono::steady_clock;

// Pauses between polls double from this value up to kLongestPause: 100, 200, 400 … 6400, then
// 10000 microseconds for each later pause.
constexpr std::chrono::microseconds kFirstPause{100};
constexpr std::chrono::microseconds kLongestPause{10000};

void pause_for(std::chrono::microseconds duration) {
  // Splits microseconds into seconds and nanoseconds; 1500000 µs gives 1 s and 500000000 ns.
  timespec request{static_cast<time_t>(duration.count() / 1000000),
                   static_cast<long>((duration.count() % 1000000) * 1000)};
  timespec remaining{};
  while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

// pid's wait status once it has ended; 0 while it runs, -1 when it cannot
// be waited for.
pid_t reap_now(pid_t pid, int* status) {
  for (;;) {
    const pid_t returned = ::waitpid(pid, status, WNOHANG);
    // Only EINTR is retried; 0 (running), the pid (reaped) or -1 with another errno goes back to
    // the caller.
    if (returned != -1 || errno != EINTR) return returned;
  }
}

}  // namespace

void ChildReaper::adopt(pid_t pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  pids_.push_back(pid);
}

std::size_t ChildReaper::collect() {
  std::lock_guard<std::mutex> lock(mutex_);
  pids_.erase(std::remove_if(pids_.begin(), pids_.end(),
                             [](pid_t pid) {
                               int status = 0;
                               // Any nonzero result drops the pid: it was reaped, or waitpid can
                               // no longer wait for it.
                               return reap_now(pid, &status) != 0;
                             }),
              pids_.end());
  return pids_.size();
}

int end_group(pid_t pid, int signal, std::chrono::milliseconds grace, ChildReaper& reaper) {
  ::kill(-pid, signal);
  const auto ends_at = Steady::now() + grace;
  std::chrono::microseconds pause = kFirstPause;
  for (;;) {
    int status = 0;
    const pid_t returned = reap_now(pid, &status);
    if (returned == pid) return status;
    if (returned != 0) return -1;
    const auto now = Steady::now();
    if (now >= ends_at) break;
    // The last pause is cut to the time left, so the poll loop does not run past the grace period
    // by a full pause.
    pause_for(std::min(pause, std::chrono::duration_cast<std::chrono::microseconds>(ends_at - now)));
    pause = std::min(pause * 2, kLongestPause);
  }
  // No wait happened, so the child stays unreaped until a later collect waits for it.
  reaper.adopt(pid);
  return -1;
}

}  // namespace solvane
