/*
 * Sets up the worker process: CreateRAMDisk runs its start-up shell commands through the daemon's
 * command runner, then CreateThreads starts the FPGA, LED and PPS threads detached, each taking
 * the same Daemon and Insight by reference. run_worker fixes the order: command-timeout logging
 * first, so kills among the RAM-disk commands are already logged, then the disk, then the threads,
 * then an endless sleep that keeps the shared state alive.
 */
#include "daemon/startup.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "daemon/pps_thread.h"
#include "storage/ramdisk.h"
#include "process/command_runner.h"
#include "hw/fpga_service.h"
#include "panel/monitor.h"
#include "platform/errorlog.h"
#include "status/statistics.h"

namespace solvane {

namespace {

void run(Daemon& d, const std::string& line) { vsystem(d.commands, line.c_str()); }

// Created or emptied at every worker start; nothing is written to it.
void truncate_drift_file(Daemon& d) {
  const std::string path = d.os.path("/ramcache/solvane/ntp.drift");
  d.os.files.open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

std::string marker_command(Daemon& d) {
  const std::tm tm = d.os.clock.local_now();
  char name[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets; a local time of 9:05 gives a
  // name starting "09_05_".
  std::snprintf(name, sizeof name, "/ramcache/solvane/%02d_%02d_%d-%02d-%02d.time", tm.tm_hour,
                tm.tm_min, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return "touch " + d.os.path(name);
}

}  // namespace

void CreateRAMDisk(Daemon& d) {
  const Platform& os = d.os;
  run(d, "mkdir -p " + os.path("/ramcache"));
  run(d, "mkdir " + os.path("/ramcache/ntp"));
  run(d, "mkdir " + os.path("/ramcache/solvane"));
  // Nothing goes through a folder that is not the daemon's own (said once).
  const bool own_folder = !ramdisk_refused(d);
  if (own_folder) {
    run(d, "touch " + os.path("/mnt/D/errorlog.log") + "; ln -s " + os.path("/mnt/D/errorlog.log") + " " +
               os.path("/ramcache/solvane/errorlog.log"));
    truncate_drift_file(d);
    remove_stale_temporaries(d);
  }
  run(d, "kill -9 `pidof agetty`");
  run(d, os.path("/sbin/agetty") + " -h 115200 ttyO1 vt100 &");
  clear_statistics(d);
  run(d, os.path("/usr/bin/fwversion"));
  if (!own_folder) return;
  run(d, "touch " + os.path("/ramcache/solvane/ptp_data_0000_00_01") + ";touch " +
             os.path("/ramcache/solvane/ptp_data_0000_00_02") + ";touch " +
             os.path("/ramcache/solvane/ptp_data_0000_00_03"));
  run(d, marker_command(d));
}

const std::array<WorkerThread, 3>& worker_threads() {
  static const std::array<WorkerThread, 3> threads = {{
      {"ThreadSrvFPGA", [](Daemon& d, Insight&) { ThreadSrvFPGA(d); }},
      {"ThreadSrvLED", [](Daemon& d, Insight& in) { ThreadSrvLED(d, in); }},
      {"ThreadSrvINT", [](Daemon& d, Insight& in) { ThreadSrvINT(d, in); }},
  }};
  return threads;
}

// Nothing joins a detached thread, so its body must not outlive what it refers to, which
// run_worker ensures by never returning.
void start_detached(std::function<void()> body) { std::thread(std::move(body)).detach(); }

void CreateThreads(Daemon& d, Insight& in, const ThreadStarter& start) {
  for (const WorkerThread& thread : worker_threads()) {
    try {
      // The lambda holds thread by reference, which stays valid because it points into the static
      // array of worker_threads.
      start([&d, &in, &thread] { thread.body(d, in); });
    } catch (const std::system_error& error) {
      log_printf(d.os.clock, d.os.files, d.os.path(kErrorLogPath).c_str(), kMaxLogSize, "Thread %s not created: %s",
                 thread.name, error.what());
    }
  }
}

void run_worker(Daemon& d) {
  log_command_timeouts(d);
  CreateRAMDisk(d);
  // Never destroyed: this function does not return.
  Insight insight;
  CreateThreads(d, insight);
  // Returning would destroy insight while the detached threads still use it.
  for (;;) d.os.clock.sleep_for(std::chrono::seconds(2));
}

}  // namespace solvane
