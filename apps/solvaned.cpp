// The timing daemon: a supervisor that keeps one worker process running; the
// worker follows the PPS, steers the oscillator, drives the front panel and
// publishes the status files. No arguments; the only environment variable
// read is SOLVANE_ROOT, the board root (empty on the appliance).
#include <cstdio>
#include <string>

#include <sys/stat.h>

#include "daemon/startup.h"
#include "process/state.h"
#include "hw/register_command.h"
#include "platform/platform.h"
#include "platform/process.h"

int main() {
  std::string error;
  const auto root = solvane::BoardRoot::from_environment(&error);
  if (!root) {
    std::fprintf(stderr, "solvaned: %s\n", error.c_str());
    return 1;
  }
  // Files the daemon makes are never writable by others, whatever umask it
  // was started with.
  ::umask(022);
  solvane::signals_init();
  static solvane::SystemClock clock;
  solvane::angelize(clock);

  // The worker's state lives until the process ends; its threads are
  // detached and never stop.
#ifdef SOLVANE_BASELINE
  // The benchmark's baseline: line 19 opened and read twice per poll, the
  // register pipes run as the program of its own, every line through the
  // shell.
  static solvane::ProcessRunner runner(solvane::program_deadlines(), solvane::ShellUse::Always);
  static solvane::ReopeningLineOpener lines;
  static solvane::Platform os(*root, clock, runner, lines);
  static solvane::RegisterCommand registers(os.root);
  registers.pipes_in_process = false;
#else
  static solvane::ProcessRunner runner;
  static solvane::Platform os(*root, clock, runner);
  static solvane::RegisterCommand registers(os.root);
#endif
  static solvane::Daemon daemon(os, registers);
  solvane::run_worker(daemon);
}
