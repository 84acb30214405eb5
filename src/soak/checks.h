// The fault soak's checks, one pass per second over what was seen of the
// daemon and the board. Pure logic: the soak program gathers a Sample, the
// Checker keeps the history and says what went wrong, so the rules can be
// tried on made-up samples.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

#include "soak/probes.h"

namespace solvane {

struct Sample {
  double t = 0;  // seconds since the daemon was started
  bool supervisor_alive = true;
  pid_t worker = 0;  // the supervisor's live child, 0 when none
  std::optional<ProcessFigures> figures;  // of that worker
  std::vector<SessionProcess> session;
  StatusFiles status_files = StatusFiles::kBusy;
  std::int64_t snmp_modified_ns = 0;  // a change means a handled second
  int pulses = 0;                     // GNSS pulses on line 19 so far
  int loads_confirmed = 0;
  int loads_wrong = 0;
  int images_loaded = 0;   // FPGA images the board has taken so far
  bool qualified = false;  // CTRL_SYNC in the control word the board holds
  double phase_ns = 0;     // the board's last phase measurement
  int sanitizer_reports = 0;
};

// What the schedule is doing to the board at the sample's time.
struct FaultState {
  bool source_fault = false;     // a fault that may stop the time loads is on
  double source_quiet_s = 1e9;   // seconds since the last such fault ended
  bool wrong_loads_allowed = false;  // bad tool output on now or lately
};

struct Limits {
  double warm_up_s = 60;         // a worker's figures count from this age on
  int extra_descriptors = 6;     // above the worker's figure at that age
  int extra_threads = 2;
  long extra_rss_kib = 8 * 1024;
  double extra_rss_share = 0.25;  // or this share of it, whichever is more
  double no_worker_s = 5;        // longest time without a live worker
  double recovery_s = 15;        // after a source fault, loads are due again
  // Longest time without a confirmed load when due: more than the few
  // seconds a busy shared machine can hold up the daemon's tool calls.
  double load_gap_s = 10;
  double unhandled_s = 5;        // qualified with pulses but no handled second
  int unhandled_pulses = 5;
  double zombie_s = 2;           // a zombie older than this was not reaped
  double image_load_s = 30;      // a worker has loaded the FPGA image by this age
};

struct Violation {
  double t = 0;
  std::string check;
  std::string detail;
};

struct WorkerRecord {
  pid_t pid = 0;
  double first_seen_s = 0;
  double last_seen_s = 0;
  bool killed = false;  // by the soak
  int images_before = 0;  // images the board had taken before the worker came
  std::optional<ProcessFigures> baseline;
  ProcessFigures peak;
  ProcessFigures last;
};

// Per check: seconds it was tried and failed, and its first failure.
struct CheckTally {
  int checked = 0;
  int failed = 0;
  int episodes = 0;
  double first_failure_s = -1;
};

class Checker {
 public:
  explicit Checker(Limits limits) : limits_(limits) {}

  // The soak is about to SIGKILL this worker: its end is no crash.
  void expect_kill(pid_t worker);

  // One second's checks; returns the violations that start at this sample
  // (a failure that goes on is reported once, at its start).
  std::vector<Violation> check(const Sample& s, const FaultState& faults);

  // End of the run: the daemon qualified and the phase held within the
  // bound over the last samples.
  std::vector<Violation> check_settled(double t, int samples, double bound_ns);

  // In the order the checks were first made.
  const std::vector<std::pair<std::string, CheckTally>>& tallies() const { return tallies_; }
  const std::vector<WorkerRecord>& workers() const { return workers_; }
  int restarts() const { return static_cast<int>(workers_.size()) - 1; }
  int unexpected_restarts() const { return unexpected_restarts_; }
  int handled_seconds() const { return handled_; }
  int peak_session_processes() const { return peak_session_; }
  // Seconds from the last source fault's end to the qualification that
  // still holds; -1 if it does not.
  double requalified_after_s() const { return requalified_after_s_; }

 private:
  // Records the outcome of one check; a failure that starts gives a violation.
  void tally(const std::string& name, bool ok, double t, const std::string& detail,
             std::vector<Violation>& out);
  void follow_worker(const Sample& s, std::vector<Violation>& out);
  void check_growth(const Sample& s, std::vector<Violation>& out);
  void check_zombies(const Sample& s, std::vector<Violation>& out);
  void check_image(const Sample& s, std::vector<Violation>& out);
  void check_seconds(const Sample& s, const FaultState& f, std::vector<Violation>& out);

  Limits limits_;
  std::vector<std::pair<std::string, CheckTally>> tallies_;
  std::set<std::string> failing_;
  std::vector<WorkerRecord> workers_;
  std::set<pid_t> kills_;
  int unexpected_restarts_ = 0;
  int last_images_ = 0;  // images loaded as of the sample before
  double worker_lost_s_ = -1;
  std::map<pid_t, double> zombies_;  // pid -> first seen
  int peak_session_ = 0;
  bool status_seen_ = false;
  // Handled seconds: changes of snmp.txt.
  std::int64_t last_snmp_ns_ = 0;
  double last_handled_s_ = 0;
  int pulses_at_handled_ = 0;
  int handled_ = 0;
  // Time loads.
  bool have_loads_ = false;
  int last_confirmed_ = 0;
  int last_wrong_ = 0;
  double last_load_s_ = 0;
  int sanitizer_reports_ = 0;
  // The end of the run.
  std::vector<std::pair<bool, double>> recent_;  // qualified, phase
  double quiet_since_s_ = -1;
  double requalified_after_s_ = -1;
};

}  // namespace solvane
