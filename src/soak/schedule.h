// The fault soak's schedule: a seeded sequence of the faults the simulated
// board offers, each applied with board commands and restored after a
// while, and a few SIGKILLs of the worker. The same seed and length give the
// same schedule, so a run can be replayed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace solvane {

struct Fault {
  std::string name;                  // what the summary calls it
  std::vector<std::string> apply;    // board commands at the start
  std::vector<std::string> restore;  // board commands at the end
  // The receiver, the time code, the NTP daemon, the bus or a tool the
  // second's sequence needs is bad: time loads may stop meanwhile.
  bool source = false;
  // The seconds value the daemon loads may come from bad output.
  bool may_load_wrong = false;
  bool kill_worker = false;  // SIGKILL of the worker; nothing to restore
  // Met only by a worker that starts while it is on: the worker gets a
  // SIGKILL right after the apply commands.
  bool restart_worker = false;
  // The soak fills the RAM disk (a small tmpfs of its own) with a file of
  // its own, leaving less than the daemon's minimum free, and removes the
  // file at the restore.
  bool fill_ramdisk = false;
};

struct Episode {
  double start_s = 0;  // from the start of the fault stretch
  double end_s = 0;    // when the restore commands go; = start_s for a kill
  Fault fault;
};

struct ScheduleOptions {
  std::uint64_t seed = 1;
  double length_s = 600;  // the fault stretch; every episode ends within it
  int kills = 3;
  double shortest_s = 8;  // an episode lasts between these
  double longest_s = 30;
  double gap_min_s = 4;   // quiet time after each episode
  double gap_max_s = 12;
  // The RAM disk is a tmpfs of the soak's own, so filling it is a fault the
  // soak can put on (filling the host's disk never is).
  bool ramdisk_fault = false;
};

// Every kind of fault once, with the parameters (which request, which tool,
// how far a phase step goes) drawn from the seed; with ramdisk_fault also
// the filling RAM disk.
std::vector<Fault> fault_catalogue(std::uint64_t seed, bool ramdisk_fault = false);

// Episodes in time order, none reaching past length_s. The faults come one
// at a time: the catalogue in a seeded order, and again while time is left
// (a short stretch takes only the first of that order). The kills fall one
// in each equal share of the stretch, on top of whatever fault is on.
std::vector<Episode> make_schedule(const ScheduleOptions& options);

}  // namespace solvane
