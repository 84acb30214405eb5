// The worker's start: the RAM-disk tree with its start-up commands, and the
// three worker threads.
#pragma once

#include <array>

#include "frame/state.h"

namespace solvane {

// Builds the RAM-disk tree, restarts the serial-console login, clears the
// packet statistics, runs the start-up commands and touches the dated
// ".time" marker, in that order. No command's result is looked at.
void CreateRAMDisk(Daemon& d);

// The worker's threads, in the order they are started.
struct WorkerThread {
  const char* name;
  void (*body)(Daemon& d);
};
const std::array<WorkerThread, 3>& worker_threads();

// Starts worker_threads(), each detached at once: the FPGA image service, the monitor and the
// PPS thread. d must outlive the process.
void CreateThreads(Daemon& d);

// The worker's whole life after angelize: never returns.
[[noreturn]] void run_worker(Daemon& d);

}  // namespace solvane
