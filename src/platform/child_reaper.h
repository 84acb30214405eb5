// Children killed at their deadline are waited for only a short while: one
// stuck in the kernel (a flash or bus driver that does not let go) must not
// hold the thread that ran it. Such a child is handed to a reaper, which
// collects it later without ever blocking.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

#include <sys/types.h>

namespace solvane {

// How long a killed child is waited for before the reaper takes it.
inline constexpr std::chrono::milliseconds kKillGrace{1000};

class ChildReaper {
 public:
  // pid is a child of this process that nobody else waits for.
  void adopt(pid_t pid);
  // Reaps every adopted child that has ended, without blocking; the number
  // still waiting.
  std::size_t collect();

 private:
  std::mutex mutex_;  // guards pids_
  std::vector<pid_t> pids_;
};

// Sends signal to the process group that pid leads and waits up to grace
// for pid to end. The wait status, or -1 when pid has not ended by then (it
// is then the reaper's) or cannot be waited for.
int end_group(pid_t pid, int signal, std::chrono::milliseconds grace, ChildReaper& reaper);

}  // namespace solvane
