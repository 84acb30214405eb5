// solvane-soak: the fault soak. Runs the daemon on a simulated board, puts
// a seeded schedule of every fault the board offers on it (and a few
// SIGKILLs of the worker), checks the daemon once a second, and after a
// clean stretch that it qualified again and holds the phase. Prints a
// summary table; exits 1 on any violation.
//
//   solvane-soak [--minutes N] [--seed N] [--clean SECONDS] [--short]
//                [--bin-dir DIR] [--keep]
//
// It signals only the processes it started: the daemon's process group (the
// supervisor leads it) and the worker it finds as the supervisor's child.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "board/board.h"
#include "board/board_files.h"
#include "board/fpga_model.h"
#include "platform/runner.h"
#include "soak/checks.h"
#include "soak/probes.h"
#include "soak/schedule.h"
#include "testing/processes.h"

namespace fs = std::filesystem;
using namespace solvane;

namespace {

// Runs a fault soak of the daemon on a simulated board. main parses the options and makes a
// private mount namespace before any thread exists. It then creates a temporary board root, mounts
// a small tmpfs as its /ramcache when it can, and hands everything to Soak. Soak::run starts the
// board and the daemon under setsid, waits through a warm-up, plays a seeded fault schedule and
// then a clean stretch. Each second, tick samples the board, the processes and the status files
// into a Sample and checks it against the FaultState of that moment. Violations are printed as
// they occur and again in the summary; any violation or an early stop gives exit status 1.
const char kUsage[] =
    "usage: solvane-soak [--minutes N] [--seed N] [--clean SECONDS] [--short] [--bin-dir DIR] [--keep]\n"
    "  --minutes  length of the whole run (default 15)\n"
    "  --seed     seed of the fault schedule and the board's noise (default 1)\n"
    "  --clean    fault-free stretch at the end (default 240 s; --short: 20 s)\n"
    "  --short    the CI form: faults from 15 s on, shorter episodes, no final\n"
    "             qualification or settling check\n"
    "  --bin-dir  where solvaned, solvane-board and spiWrite are (default: beside this program)\n"
    "  --keep     keep the board root even when the run is clean\n";

// Phase bound in ns for the final settling check, passed to check_settled together with
// kSettledSamples at the end of a full run.
constexpr double kPhaseBoundNs = 50;
constexpr int kSettledSamples = 10;
// Seconds a full run waits for its first qualification before it reports a violation; the short
// form stops its warm-up at kShortWarmUpS instead.
constexpr double kQualifyDeadlineS = 180;
constexpr double kShortWarmUpS = 15;

// Set by the signal handler and read by every loop, which then winds down; it is atomic because
// the handler may run at any point.
std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

// A clean_s of -1 means the option was not given; parse_options turns it into 20 s for --short and
// 240 s otherwise.
struct Options {
  double minutes = 15;
  std::uint64_t seed = 1;
  double clean_s = -1;
  bool short_run = false;
  std::string bin_dir;
  bool keep = false;
  // Set in main: the board's /ramcache is a small tmpfs of the soak's own.
  bool own_ramdisk = false;
};

// The RAM disk of the soak's own: small enough to fill in a moment, large
// enough for a run's graph files. Filling leaves less than the daemon's
// default minimum free room.
constexpr const char* kRamDiskOptions = "size=16m,nr_inodes=4096,mode=755";
// fill_ramdisk writes until only about this many KiB of free room remain.
constexpr std::uint64_t kFilledLeavesKiB = 1024;
constexpr const char* kFillerName = "/ramcache/soak-filler";

// A mount namespace of this process's own (before any thread starts), so a
// tmpfs mounted later is seen by the board and the daemon and by nobody
// else. The reason when the machine refuses.
std::string private_mounts() {
  // unshare needs privilege. Without it, the reason is returned and main carries on without a RAM
  // disk of its own.
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  // Making every mount private, recursively, keeps the tmpfs mounted later from propagating back
  // to the host's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("private mounts: ") + std::strerror(errno);
  }
  return "";
}

std::string mount_ramdisk(const std::string& root) {
  const std::string dir = root + "/ramcache";
  std::error_code error;
  fs::create_directories(dir, error);
  // Mounted over root/ramcache after create_board_root, so whatever that folder held before is
  // hidden for the run.
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, kRamDiskOptions) != 0) {
    return std::string("mount tmpfs: ") + std::strerror(errno);
  }
  return "";
}

bool parse_number(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  // Accepts finite numbers >= 0 with nothing after them: "1e3" gives 1000, while "-5", "nan" and
  // "5s" fail.
  return end != text && *end == '\0' && std::isfinite(*value) && *value >= 0;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  // Flags are taken one by one. A flag with a value advances i past that value, and an unknown
  // flag or a bad value rejects the whole command line.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    double number = 0;
    if (arg == "--minutes" && has_value && parse_number(argv[i + 1], &number) && number > 0) {
      o.minutes = number;
      ++i;
    } else if (arg == "--seed" && has_value && parse_number(argv[i + 1], &number)) {
      // A fractional seed is truncated, so 2.9 gives seed 2.
      o.seed = static_cast<std::uint64_t>(number);
      ++i;
    } else if (arg == "--clean" && has_value && parse_number(argv[i + 1], &number)) {
      o.clean_s = number;
      ++i;
    } else if (arg == "--bin-dir" && has_value) {
      o.bin_dir = argv[++i];
    } else if (arg == "--short") {
      o.short_run = true;
    } else if (arg == "--keep") {
      o.keep = true;
    } else {
      return std::nullopt;
    }
  }
  if (o.clean_s < 0) o.clean_s = o.short_run ? 20 : 240;
  // The default bin_dir is the folder this program lies in.
  if (o.bin_dir.empty()) o.bin_dir = fs::read_symlink("/proc/self/exe").parent_path().string();
  return o;
}

std::string utc_text() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  // "HH:MM:SS" plus its terminator needs 9 bytes, well within 16.
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &tm);
  return text;
}

// Follows board/daemon.out and counts the sanitizer reports in it.
class OutputFollower {
 public:
  explicit OutputFollower(std::string path) : path_(std::move(path)) {}
  // Reads from where the last call stopped to the end of the file and counts reports only in
  // complete lines. A trailing partial line is left for the next call, so no line is counted
  // twice. When nothing new is complete, the running total is returned unchanged.
  int reports() {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(scanned_));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Whole lines only, so a report line is never split between looks.
    const auto end = text.rfind('\n');
    if (in.bad() || end == std::string::npos) return reports_;
    reports_ += sanitizer_reports(text.substr(0, end + 1));
    scanned_ += end + 1;
    return reports_;
  }

 private:
  std::string path_;
  std::size_t scanned_ = 0;
  int reports_ = 0;
};

class Soak {
 public:
  // checker_ is built from limits_ and output_ from root_; this relies on those members being
  // declared before them.
  Soak(const Options& options, std::string root)
      : o_(options), root_(std::move(root)), limits_(make_limits(options)), checker_(limits_),
        output_(root_ + "/board/daemon.out") {}
  // Kills the daemon group and stops the board even when run throws. The group is killed only
  // once, because stop_daemon clears group_.
  ~Soak() { stop_daemon(); }

  int run();

 private:
  static Limits make_limits(const Options& o) {
    Limits limits;
    // The short form lowers warm_up_s to 20 s, which is also the worker age at which the summary
    // takes each baseline.
    if (o.short_run) limits.warm_up_s = 20;
#if defined(__SANITIZE_ADDRESS__)
    // The daemon of an ASan build keeps freed memory in a quarantine and
    // records each new stack of an allocation: tens of MiB that level off.
    limits.extra_rss_kib = 32 * 1024;
#endif
    return limits;
  }
  // Seconds since the daemon was started, measured on the steady clock so that wall-clock steps do
  // not shift the schedule.
  double elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }
  bool start();
  void stop_daemon();
  // Sleeps to the next whole second of the run, then samples and checks.
  void tick(const FaultState& faults);
  Sample sample();
  void report(const std::vector<Violation>& found);
  void apply(const std::vector<std::string>& commands, double t, const std::string& what);
  void kill_worker(double t);
  void fill_ramdisk(double t);
  void empty_ramdisk(double t);
  FaultState fault_state(double t) const;
  void run_faults(double begin, double length);
  void print_summary() const;

  Options o_;
  std::string root_;
  Limits limits_;
  Checker checker_;
  OutputFollower output_;
  RealBoardClock clock_;
  std::unique_ptr<Board> board_;
  pid_t group_ = 0;
  std::chrono::steady_clock::time_point started_;
  // The second of the run at which the next sample is taken; it starts at 1, so the first tick
  // falls one second after start.
  double next_tick_ = 1;
  std::vector<Violation> violations_;
  // The episodes under way and the end of the last source fault.
  std::vector<Episode> active_;
  // source_end_s_ is when the last source fault ended. wrong_end_s_ starts far in the past, so no
  // wrong-load grace applies before the first such episode.
  double source_end_s_ = 0;
  double wrong_end_s_ = -1e9;
  Sample last_;
  // board_seconds_ is the board's pulse count at the last sample; gnss_pulses_ adds only the
  // pulses that passed while the receiver was locked.
  int board_seconds_ = 0;
  int gnss_pulses_ = 0;
  // For the summary.
  double warm_up_s_ = 0;
  double fault_s_ = 0;
  std::size_t episodes_ = 0;
  int kills_ = 0;
};

bool Soak::start() {
  BoardOptions board;
  board.root = root_;
  board.seed = o_.seed;
  board_ = std::make_unique<Board>(board, clock_);
  // The traffic is set before start, so the daemon sees it from its first second.
  for (const char* command : {"traffic ptp 20 20", "traffic ntp 40 40"}) board_->apply(command);
  board_->start();
  // setsid: the supervisor leads a process group of its own, so one kill
  // ends the daemon and whatever it runs. The sanitizers' settings pass on.
  std::string env = "env -i SOLVANE_ROOT=" + shell_quote(root_) + " PATH=" + shell_quote(root_ + "/board/tools") +
                    " TZ=UTC";
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env += std::string(" ") + name + "=" + shell_quote(value);
  }
  // Each exec replaces the process before it, so the pid that setsid starts ends up as the daemon.
  // Both of its output streams go to board/daemon.out, which OutputFollower reads.
  const std::string line = "cd " + shell_quote(root_ + "/usr/bin/Solvane") + " && exec " + env + " " +
                           shell_quote(o_.bin_dir + "/solvaned") + " >" +
                           shell_quote(root_ + "/board/daemon.out") + " 2>&1";
  ProcessRunner runner;
  group_ = runner.spawn({"setsid", "/bin/sh", "-c", line});
  started_ = std::chrono::steady_clock::now();
  // A pid of 0 or less means the daemon was not started, and run then returns 2.
  return group_ > 0;
}

void Soak::stop_daemon() {
  if (group_ > 0) {
    // The supervisor ignores SIGTERM: the whole group goes with SIGKILL.
    ::kill(-group_, SIGKILL);
    int status = 0;
    ::waitpid(group_, &status, 0);
    group_ = 0;
  }
  if (board_) board_->stop();
}

Sample Soak::sample() {
  Sample s;
  s.t = elapsed();
  s.supervisor_alive = process_alive(group_);
  // live_child looks for the worker among the supervisor's children. When it returns 0, no process
  // figures are taken this second.
  s.worker = live_child(group_);
  if (s.worker != 0) s.figures = process_figures(s.worker);
  s.session = session_processes(group_);
  s.status_files = look_at_status_files(root_);
  s.snmp_modified_ns = modified_time_ns(root_ + "/ramcache/solvane/snmp.txt");
  const BoardStatus b = board_->status();
  // The board counts its seconds; only those of a locked receiver put a
  // pulse on line 19.
  if (board_->settings().gnss_locked) gnss_pulses_ += b.pulses - board_seconds_;
  board_seconds_ = b.pulses;
  s.pulses = gnss_pulses_;
  s.loads_confirmed = b.fpga.loads.confirmed;
  s.loads_wrong = b.fpga.loads.wrong;
  s.images_loaded = b.fpga.images_loaded;
  // Qualification is read from the sync bit of the FPGA control word, not from the daemon's files.
  s.qualified = (b.fpga.control & kCtrlSync) != 0;
  s.phase_ns = b.measured_ns;
  s.sanitizer_reports = output_.reports();
  return s;
}

// The host's load average over the last minute, to tell a starved machine
// from a slow daemon.
std::string load_average() {
  const auto text = read_file("/proc/loadavg", 256);
  if (!text) return "?";
  // The first field of /proc/loadavg is the one-minute average; "?" is shown when the file cannot
  // be read.
  return text->substr(0, text->find(' '));
}

void Soak::report(const std::vector<Violation>& found) {
  for (const Violation& v : found) {
    // Each violation carries the seed and the host's load, so a run can be replayed and a busy
    // machine told apart from a slow daemon.
    std::printf("VIOLATION +%.0f s (%s UTC, seed %llu, load %s): %s: %s\n", v.t, utc_text().c_str(),
                static_cast<unsigned long long>(o_.seed), load_average().c_str(), v.check.c_str(),
                v.detail.c_str());
    violations_.push_back(v);
  }
  std::fflush(stdout);
}

void Soak::tick(const FaultState& faults) {
  // Sleeps to an absolute point measured from started_, so a slow sample does not push later ticks
  // back. If the point has already passed, it returns at once.
  std::this_thread::sleep_until(started_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(next_tick_)));
  const int second = static_cast<int>(next_tick_);
  next_tick_ += 1;
  last_ = sample();
  report(checker_.check(last_, faults));
  // Prints a progress line every 60 s, with the latest worker's figures, or zeros before any
  // worker has been seen.
  if (second % 60 == 0) {
    const WorkerRecord* w = checker_.workers().empty() ? nullptr : &checker_.workers().back();
    std::printf("+%4.0f s  %s  qualified %-3s phase %6.0f ns  loads %d (%d wrong)  worker %d: %d fds, %d threads, "
                "%ld KiB\n",
                last_.t, utc_text().c_str(), last_.qualified ? "yes" : "no", last_.phase_ns, last_.loads_confirmed,
                last_.loads_wrong, w ? w->pid : 0, w ? w->last.descriptors : 0, w ? w->last.threads : 0,
                w ? w->last.rss_kib : 0L);
    std::fflush(stdout);
  }
}

void Soak::apply(const std::vector<std::string>& commands, double t, const std::string& what) {
  for (const std::string& command : commands) {
    // An error from the board is printed beside the command but does not stop the run.
    const std::string error = board_->apply(command);
    std::printf("+%4.0f s  %s  %-8s %s%s\n", t, utc_text().c_str(), what.c_str(), command.c_str(),
                error.empty() ? "" : ("  (board: " + error + ")").c_str());
  }
  std::fflush(stdout);
}

void Soak::kill_worker(double t) {
  const pid_t worker = live_child(group_);
  std::printf("+%4.0f s  %s  kill     SIGKILL to worker %d\n", t, utc_text().c_str(), worker);
  std::fflush(stdout);
  // With no worker found, the attempt is logged but nothing is killed or expected.
  if (worker <= 0) return;
  // Told to the checker before the kill, so the restart that follows is counted as one that the
  // soak caused.
  checker_.expect_kill(worker);
  ::kill(worker, SIGKILL);
  ++kills_;
}

void Soak::fill_ramdisk(double t) {
  const std::string filler = root_ + kFillerName;
  struct statvfs room {};
  std::uint64_t left = 0;
  if (::statvfs((root_ + "/ramcache").c_str(), &room) == 0) {
    const std::uint64_t free_bytes = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
    const std::uint64_t keep = kFilledLeavesKiB * 1024;
    // Writes the free space minus 1 MiB in 64 KiB blocks of zeros: with 10 MiB free, 9 MiB are
    // written and about 1024 KiB remain. If statvfs fails, nothing is written and 0 KiB is
    // reported.
    std::uint64_t fill = free_bytes > keep ? free_bytes - keep : 0;
    std::ofstream out(filler, std::ios::binary);
    const std::string block(64 * 1024, '\0');
    while (fill > 0 && out) {
      const std::uint64_t n = std::min<std::uint64_t>(fill, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      fill -= n;
    }
    out.close();
    if (::statvfs((root_ + "/ramcache").c_str(), &room) == 0) {
      left = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize / 1024;
    }
  }
  std::printf("+%4.0f s  %s  fault    RAM disk filled, %llu KiB left\n", t, utc_text().c_str(),
              static_cast<unsigned long long>(left));
  std::fflush(stdout);
}

void Soak::empty_ramdisk(double t) {
  std::error_code ignored;
  // Removing the filler gives the room back; a missing file is ignored.
  fs::remove(root_ + kFillerName, ignored);
  std::printf("+%4.0f s  %s  restore  RAM disk emptied\n", t, utc_text().c_str());
  std::fflush(stdout);
}

FaultState Soak::fault_state(double t) const {
  FaultState f;
  for (const Episode& e : active_) {
    // The flags are set for the whole second if any active episode is a source fault or may load
    // wrong times.
    f.source_fault = f.source_fault || e.fault.source;
    f.wrong_loads_allowed = f.wrong_loads_allowed || e.fault.may_load_wrong;
  }
  // Seconds since the last source fault ended; before any fault has ended, this equals t.
  f.source_quiet_s = t - source_end_s_;
  // Output a hung tool gave when it was released lands a second or two later.
  f.wrong_loads_allowed = f.wrong_loads_allowed || t - wrong_end_s_ < limits_.recovery_s;
  return f;
}

void Soak::run_faults(double begin, double length) {
  ScheduleOptions options;
  options.seed = o_.seed;
  options.length_s = length;
  // Schedules one worker kill per 200 s of fault stretch, with at least one. 600 s gives 3, and 90
  // s gives 1 (lround(0.45) is 0, raised to 1). No stretch gives none.
  options.kills = length > 0 ? std::max(1, static_cast<int>(std::lround(length / 200))) : 0;
  if (o_.short_run) {
    options.shortest_s = 4;
    options.longest_s = 10;
    options.gap_min_s = 2;
    options.gap_max_s = 5;
  }
  // The RAM-disk filling fault is scheduled only when the soak mounted a tmpfs of its own.
  options.ramdisk_fault = o_.own_ramdisk;
  const std::vector<Episode> episodes = make_schedule(options);
  std::printf("fault stretch: %.0f s, %zu episodes\n", length, episodes.size());
  std::size_t next = 0;
  // One pass per second of the stretch; episode start and end times count from begin.
  while (!g_stop && next_tick_ <= begin + length) {
    const double t = next_tick_;
    // Restores first, so a fault and its successor never overlap.
    for (auto it = active_.begin(); it != active_.end();) {
      if (begin + it->end_s <= t) {
        apply(it->fault.restore, t, "restore");
        if (it->fault.fill_ramdisk) empty_ramdisk(t);
        if (it->fault.source) source_end_s_ = t;
        if (it->fault.may_load_wrong) wrong_end_s_ = t;
        it = active_.erase(it);
      } else {
        ++it;
      }
    }
    while (next < episodes.size() && begin + episodes[next].start_s <= t) {
      const Episode& e = episodes[next++];
      if (e.fault.kill_worker) {
        kill_worker(t);
        // A plain kill is not kept as an active episode; it only restarts the source's quiet time,
        // as the end of a source fault does.
        source_end_s_ = t;
      } else {
        apply(e.fault.apply, t, "fault");
        // A fault that also needs a worker restart kills the worker after the fault is applied.
        if (e.fault.restart_worker) kill_worker(t);
        if (e.fault.fill_ramdisk) fill_ramdisk(t);
        active_.push_back(e);
      }
    }
    tick(fault_state(t));
  }
  // Episodes still active when the stretch ends are restored here, so the clean stretch starts
  // free of faults.
  for (const Episode& e : active_) {
    apply(e.fault.restore, next_tick_, "restore");
    if (e.fault.fill_ramdisk) empty_ramdisk(next_tick_);
    if (e.fault.source) source_end_s_ = next_tick_;
  }
  active_.clear();
  fault_s_ = length;
  // The count subtracts the scheduled kills, so it reports only the fault episodes.
  episodes_ = episodes.size() - static_cast<std::size_t>(options.kills);
}

int Soak::run() {
  const double total = o_.minutes * 60;
  std::printf("fault soak: seed %llu, %.1f minutes, board root %s\n", static_cast<unsigned long long>(o_.seed),
              o_.minutes, root_.c_str());
  if (!start()) {
    std::fprintf(stderr, "solvane-soak: cannot start the daemon\n");
    return 2;
  }
  // Warm-up: the first qualification (the short form only lets it start).
  const double warm_up_end = o_.short_run ? kShortWarmUpS : kQualifyDeadlineS;
  while (!g_stop && next_tick_ <= warm_up_end && !(last_.qualified && !o_.short_run)) tick(fault_state(next_tick_));
  if (!o_.short_run) {
    std::printf("+%4.0f s  %s  %s\n", last_.t, utc_text().c_str(),
                last_.qualified ? "qualified: faults start" : "not qualified within the warm-up");
    if (!last_.qualified) {
      report({Violation{last_.t, "qualified after start",
                        "not qualified within " + std::to_string(static_cast<int>(kQualifyDeadlineS)) + " s"}});
    }
  }
  const double begin = next_tick_;
  // Ticks start at 1, so the warm-up lasted begin - 1 seconds.
  warm_up_s_ = begin - 1;
  // The fault stretch is what remains after the warm-up and the clean stretch, never negative: 15
  // minutes with begin 41 and clean 240 gives 619 s.
  const double length = std::max(0.0, total - begin - o_.clean_s);
  run_faults(begin, length);
  std::printf("+%4.0f s  %s  clean stretch of %.0f s\n", next_tick_, utc_text().c_str(), total - next_tick_);
  while (!g_stop && next_tick_ <= total) tick(fault_state(next_tick_));
  // Settling is checked only on a full run that was not interrupted.
  if (!o_.short_run && !g_stop) report(checker_.check_settled(last_.t, kSettledSamples, kPhaseBoundNs));
  stop_daemon();
  print_summary();
  // An interrupted run fails even when it found no violations.
  if (g_stop) {
    std::printf("stopped early\n");
    return 1;
  }
  return violations_.empty() ? 0 : 1;
}

void Soak::print_summary() const {
  std::printf("\nsummary: seed %llu, %.0f s run: warm-up %.0f s, faults %.0f s (%zu episodes, %d SIGKILLs), "
              "clean %.0f s\n",
              static_cast<unsigned long long>(o_.seed), last_.t, warm_up_s_, fault_s_, episodes_, kills_,
              last_.t - warm_up_s_ - fault_s_);
  std::printf("%-42s %8s %8s %9s %9s\n", "check", "seconds", "failed", "episodes", "first at");
  for (const auto& [name, c] : checker_.tallies()) {
    char first[16] = "-";
    if (c.first_failure_s >= 0) std::snprintf(first, sizeof first, "+%.0f s", c.first_failure_s);
    std::printf("%-42s %8d %8d %9d %9s\n", name.c_str(), c.checked, c.failed, c.episodes, first);
  }
  std::printf("\n%-8s %8s %8s %18s %14s %27s\n", "worker", "from", "to", "descriptors", "threads",
              "resident KiB");
  std::printf("%-8s %8s %8s %18s %14s %27s\n", "", "", "", "base/peak/last", "base/peak/last",
              "base/peak/last");
  for (const WorkerRecord& w : checker_.workers()) {
    char range[3][48];
    // A worker that died before reaching its baseline age shows -1 for each base figure.
    const ProcessFigures base = w.baseline.value_or(ProcessFigures{-1, -1, -1});
    std::snprintf(range[0], sizeof range[0], "%d/%d/%d", base.descriptors, w.peak.descriptors, w.last.descriptors);
    std::snprintf(range[1], sizeof range[1], "%d/%d/%d", base.threads, w.peak.threads, w.last.threads);
    std::snprintf(range[2], sizeof range[2], "%ld/%ld/%ld", base.rss_kib, w.peak.rss_kib, w.last.rss_kib);
    std::printf("%-8d %6.0f s %6.0f s %18s %14s %27s%s\n", w.pid, w.first_seen_s, w.last_seen_s, range[0], range[1],
                range[2], w.killed ? "  (SIGKILL)" : "");
  }
  std::printf("(base: at %.0f s of the worker's age; -1: it did not live that long)\n", limits_.warm_up_s);
  const BoardStatus b = board_->status();
  std::printf("\nworker restarts: %d (%d without a SIGKILL from the soak)\n", checker_.restarts(),
              checker_.unexpected_restarts());
  std::printf("handled seconds: %d of %d pulses; time loads: %d right, %d wrong, %d unconfirmed\n",
              checker_.handled_seconds(), last_.pulses, b.fpga.loads.confirmed, b.fpga.loads.wrong,
              b.fpga.loads.unconfirmed);
  std::printf("processes in the daemon's session: at most %d\n", checker_.peak_session_processes());
  if (checker_.requalified_after_s() >= 0) {
    std::printf("qualified since %.0f s after the last fault of the receiver, tools or bus\n",
                checker_.requalified_after_s());
  } else {
    std::printf("not qualified at the end\n");
  }
  std::printf("last phase measurement: %.0f ns; control word %04x; DAC %d\n", last_.phase_ns, b.fpga.control, b.dac);
  char replay[96];
  // The replay line repeats the seed and the form of the run, so the same schedule can be run
  // again.
  if (o_.short_run) {
    std::snprintf(replay, sizeof replay, "make soak-ci SEED=%llu", static_cast<unsigned long long>(o_.seed));
  } else {
    std::snprintf(replay, sizeof replay, "make soak MINUTES=%g SEED=%llu", o_.minutes,
                  static_cast<unsigned long long>(o_.seed));
  }
  std::printf("\nresult: %s, %zu violation(s); replay: %s\n", violations_.empty() ? "clean" : "VIOLATIONS",
              violations_.size(), replay);
  for (const Violation& v : violations_) {
    std::printf("  +%.0f s  %s: %s\n", v.t, v.check.c_str(), v.detail.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  struct sigaction action {};
  // The handler only sets g_stop, which the loops read once each second.
  action.sa_handler = on_signal;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);

  // Before the board's threads exist.
  std::string no_ramdisk = private_mounts();
  const std::string root = make_temp_dir("solvane-soak");
  CreateOptions create;
  create.bin_dir = options->bin_dir;
  std::string error;
  if (!create_board_root(root, create, &error)) {
    std::fprintf(stderr, "solvane-soak: %s\n", error.c_str());
    return 2;
  }
  // The tmpfs is mounted only if the private namespace was made; otherwise no_ramdisk keeps the
  // reason it was not.
  if (no_ramdisk.empty()) no_ramdisk = mount_ramdisk(root);
  Options run = *options;
  // own_ramdisk decides both whether the filling fault is scheduled and how the root is handled
  // afterwards.
  run.own_ramdisk = no_ramdisk.empty();
  if (run.own_ramdisk) {
    std::printf("RAM disk: a tmpfs of the soak's own (%s)\n", kRamDiskOptions);
  } else {
    std::printf("RAM disk: the host's; no filling fault (%s)\n", no_ramdisk.c_str());
  }
  int result = 0;
  try {
    // Soak lives only in this scope, so its destructor kills the daemon before the tmpfs is copied
    // and unmounted below.
    Soak soak(run, root);
    result = soak.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "solvane-soak: %s\n", e.what());
    result = 2;
  }
  if (run.own_ramdisk) {
    // The tmpfs goes with this process's mount namespace: its files are
    // copied beside it when the root is kept.
    std::error_code ignored;
    // A failed run, or one with --keep, copies the RAM disk out first, since its contents are gone
    // once it is unmounted.
    if (result != 0 || options->keep) {
      fs::copy(root + "/ramcache", root + "/ramcache.kept",
               fs::copy_options::recursive | fs::copy_options::copy_symlinks, ignored);
    }
    ::umount2((root + "/ramcache").c_str(), MNT_DETACH);
  }
  // A clean run without --keep removes the whole root; otherwise the root's path is printed so it
  // can be looked at.
  if (result == 0 && !options->keep) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  } else {
    std::printf("board root kept at %s (board/daemon.out, board/log, board/state, %s/solvane/)\n", root.c_str(),
                run.own_ramdisk ? "ramcache.kept" : "ramcache");
  }
  return result;
}
