// A whole worker in virtual time: the daemon's three threads on a Daemon
// whose clock, command runner and SPI bus are virtual, against the board
// model (oscillator, GNSS pulse, FPGA, front panel, faults) in a board root
// kept in memory and written to its folder at the end. Checks the
// invariants at every handled second and sums up a report. The same
// options give the same bytes in every file of the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/oscillator.h"
#include "board/scenario.h"
#include "sim/world.h"

namespace solvane {
class Board;
}

namespace solvane::sim {

// The scenario line that ends the worker's threads and starts a fresh worker.
inline constexpr const char* kWorkerRestart = "worker restart";

struct SimOptions {
  std::string root;  // a board root to make afresh (absolute)
  std::int64_t start_s = 1767225600;  // UTC start, Unix seconds (2026-01-01 00:00:00)
  std::int64_t duration_s = 3600;
  std::uint64_t seed = 1;
  // Perturbs the order of the worker's threads (Scheduler); 0: the fixed order.
  std::uint64_t order_seed = 0;
  OscillatorParams oscillator;
  int dac = -1;  // a saved DAC value to start from; < 0: none
  // Timed control commands of the board, seconds from the start. A line
  // "worker restart" ends the worker's threads and starts a fresh worker.
  std::vector<ScenarioEvent> scenario;
  std::string trace_path;  // one line per handled second; "" for none
  // Called with the fresh board root before the board and the worker start
  // (say, to put a nearly full error log in place).
  std::function<void(const std::string& root)> prepare;
  std::int64_t board_tick_ns = 100 * 1000 * 1000;
  // A seam for tests: called with the board and the seconds since the start
  // before each second is checked, to make the board misbehave in ways its
  // commands do not offer (a mutated DAC pull, a lost time load). Unlike a
  // scenario line it is no fault: every invariant stays checked.
  std::function<void(Board& board, std::int64_t elapsed_s)> tamper;
  // Told the simulated seconds done after each checked second (for a
  // progress display); it must not touch the run.
  std::function<void(std::int64_t done_s)> progress;
  // The time zone the appliance is set to ("" for UTC): the worker's local
  // time follows it (graph files, error log, start marker, statistics).
  std::string tz;
  // A prepared flash folder copied over <root>/mnt/D ("" for none), then
  // sections of boot.cfg set in order, before the worker starts.
  std::string flash_dir;
  std::vector<BootCfgItem> boot_cfg;
  // The board root is made in the root folder, kept in memory for the run
  // (the RAM disk a mount of ramdisk_mib MiB) and written back to the
  // folder at its end; false: the run reads and writes the folder itself
  // (and a scenario's file faults are refused as unknown commands).
  bool root_in_memory = true;
  std::uint64_t ramdisk_mib = 64;
};

// One kind of broken invariant: when it first broke and how many checked
// seconds it was broken in.
struct Breach {
  std::int64_t at_s = 0;
  std::string what;
  int count = 1;
};

struct DayFigures {
  int seconds = 0;
  int qualified = 0;
  double phase_sum_sq = 0;  // over qualified seconds
  double phase_peak = 0;
  double true_sum_sq = 0;  // the true time error over qualified seconds
  double true_peak = 0;
  int dac_first = -1;
  int dac_last = -1;
  int loads_right = 0;
  int loads_wrong = 0;
  int loads_missed = 0;  // qualified seconds without a confirmed load
  std::uint64_t ramdisk_bytes = 0;  // at the end of the day
  std::uint64_t errorlog_bytes = 0;
};

struct SimReport {
  std::uint64_t seed = 0;
  std::int64_t start_s = 0;
  std::int64_t duration_s = 0;
  std::vector<DayFigures> days;
  std::vector<Breach> breaches;
  std::int64_t worst_qualify_s = 0;  // longest recovery to qualification
  std::int64_t worst_settle_s = 0;   // longest recovery to |phase| <= 50 ns
  int transfer_number_wraps = 0;    // confirmations numbered 1 right after 255
  std::uint64_t lines_run = 0;
  double wall_s = 0;
  std::uint64_t ramdisk_start_bytes = 0;
  std::uint64_t ramdisk_mib = 64;  // the size of the run's RAM disk
  std::uint64_t resident_first_hour_kib = 0;  // the simulation's own process
  std::uint64_t resident_end_kib = 0;
};

// Runs the simulation; throws std::runtime_error when the board root
// cannot be made.
SimReport simulate(const SimOptions& options);

// The report as a text table.
std::string report_text(const SimReport& report);

// Random faults of every kind the board offers, sometimes several at once,
// each undone after a while, and restarts of the worker, over duration_s.
std::vector<ScenarioEvent> swarm_scenario(std::uint64_t seed, std::int64_t duration_s);

}  // namespace solvane::sim
