// The worker's start: the RAM-disk tree with its start-up commands, and the
// three worker threads.
#pragma once

#include <array>
#include <functional>

#include "process/state.h"
#include "telemetry/insight_state.h"

namespace solvane {

// Builds the RAM-disk tree, restarts the serial-console login, clears the
// packet statistics, runs the start-up commands and touches the dated
// ".time" marker, in that order. No command's result is looked at. When
// /ramcache/solvane is not the daemon's own folder (ramdisk_refused) the
// steps that write into it (error-log link, ntp.drift, placeholders,
// marker) are left out.
void CreateRAMDisk(Daemon& d);

// The worker's threads, in the order they are started. The worker owns the
// machine-readable status (in) and hands it to the PPS thread and the
// monitor, which both publish it.
struct WorkerThread {
  const char* name;
  void (*body)(Daemon& d, Insight& in);
};
const std::array<WorkerThread, 3>& worker_threads();

// Starts one detached thread; throws std::system_error when it cannot.
using ThreadStarter = std::function<void(std::function<void()>)>;
void start_detached(std::function<void()> body);

// Starts worker_threads(), in that order, each detached at once; d and in
// must outlive the process. A thread that cannot be created is logged and
// the worker goes on without it.
void CreateThreads(Daemon& d, Insight& in, const ThreadStarter& start = start_detached);

// The worker's whole life after angelize: never returns.
[[noreturn]] void run_worker(Daemon& d);

}  // namespace solvane
