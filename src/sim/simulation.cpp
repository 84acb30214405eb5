#include "sim/simulation.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <unistd.h>

#include "board/board.h"
#include "board/board_files.h"
#include "board/civil_time.h"
#include "daemon/startup.h"
#include "process/command_runner.h"
#include "process/state.h"
#include "hw/register_command.h"
#include "platform/file_handles.h"
#include "platform/platform.h"
#include "sim/board_state_cache.h"
#include "sim/bus_port.h"
#include "sim/file_faults.h"
#include "sim/invariants.h"
#include "sim/memory_root.h"
#include "sim/scheduler.h"
#include "sim/virtual_clock.h"
#include "sim/virtual_line.h"
#include "sim/virtual_outputs.h"
#include "sim/virtual_runner.h"
#include "timing/control_word.h"

namespace fs = std::filesystem;

namespace solvane::sim {

namespace {

constexpr std::int64_t kDay = 86400;
// The log is trimmed before an entry is appended, so it may pass its limit
// by the one entry written since the last trim.
constexpr std::uint64_t kErrorLogLimit = 16777216;
constexpr std::uint64_t kLongestEntry = 1024;
constexpr double kSettledNs = 50;
constexpr std::int64_t kSettleLimitS = 300;
// Seconds of slack for the poll of the reference and the monitor's pass.
constexpr std::int64_t kQualifySlackS = 15;
constexpr std::int64_t kCheckAfterPulseNs = 100 * 1000 * 1000;
constexpr int kDescriptorSlack = 8;
// Held 4 s, released at the next handled second; a new worker may take the
// FPGA image's load first.
constexpr std::int64_t kOverReleaseS = 12;
constexpr const char* kRestart = kWorkerRestart;

// Ranks: the board first at equal times, then the worker's threads in their
// start order.
constexpr int kBoardRank = 0;

// Resident memory in KiB.
std::uint64_t resident_kib() {
  const auto statm = read_file("/proc/self/statm", 256);
  unsigned long long pages = 0;
  unsigned long long resident = 0;
  if (!statm || std::sscanf(statm->c_str(), "%llu %llu", &pages, &resident) != 2) return 0;
  return resident * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)) / 1024;
}

int count_descriptors() {
  std::error_code ec;
  int count = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    ++count;
  }
  return count;
}

std::uint64_t file_size(Files& files, const std::string& path) {
  const auto info = files.look(path, true);
  return info ? info->size : 0;
}

// What the files of a folder take on a RAM disk: whole pages per file.
std::uint64_t ramdisk_bytes(Files& files, const std::string& folder) {
  constexpr std::uint64_t kPage = 4096;
  std::uint64_t total = 0;
  const auto names = files.list(folder);
  if (!names) return 0;
  for (const std::string& name : *names) {
    const std::string path = folder + "/" + name;
    const auto info = files.look(path, false);
    if (!info) continue;
    if (info->kind == FileInfo::Kind::Folder) total += ramdisk_bytes(files, path);
    if (info->kind == FileInfo::Kind::Regular) total += (info->size + kPage - 1) / kPage * kPage;
  }
  return total;
}

bool exists(Files& files, const std::string& path) { return files.look(path, true).has_value(); }

// A status file is whole when it is not empty and ends its last line.
bool whole(Files& files, const std::string& path) {
  const auto text = read_file(files, path, 1 << 20);
  return text && !text->empty() && text->back() == '\n';
}

// The RAM disk's room as the worker sees it with the board root on the
// host's disk (in memory it is the RAM disk mount's own): the whole of a
// 64 MiB tmpfs. The host's real free space would make two runs of one seed
// differ; the report measures the RAM disk's growth from the files
// themselves.
class RoomyRamDisk final : public DiskSpace {
 public:
  std::optional<FreeRoom> free_room(const std::string&) override { return FreeRoom{64U << 20, 16384U}; }
};

// The worker process: its platform, its register command, its state and its
// threads.
struct Worker {
  Worker(const std::string& root, Clock& clock, BoardClock& board_clock, Board& board, Scheduler& scheduler,
         Files& files, DiskSpace& disk)
      : runner(root, board_clock, bus_opener(board.bus(), root + "/dev/spidev1.0")),
        lines(board, scheduler),
        outputs(board),
        states(board),
        os(BoardRoot(root), clock, runner, lines, files),
        registers(os.root),
        daemon(os, registers) {
    registers.spi.open_port = bus_opener(board.bus(), root + "/dev/spidev1.0");
    os.disk = &disk;
    os.outputs = &outputs;
    runner.link_board(
        {[this] { return states.settings(); }, [&board] { board.loader_wrote(); }, &board.files()});
  }
  VirtualRunner runner;
  VirtualLineOpener lines;
  VirtualLineOutputs outputs;
  BoardStateCache states;
  Platform os;
  RegisterCommand registers;
  Daemon daemon;
  Insight insight;  // the worker's machine-readable status
};

class Run {
 public:
  explicit Run(const SimOptions& options)
      : options_(options),
        scheduler_(options.start_s * kNanosPerSecond, options.order_seed),
        clock_(scheduler_),
        board_clock_(scheduler_) {}

  SimReport go();

 private:
  void make_root();
  // The files the board root is kept in: the memory's or the host's.
  Files& root_files() { return memory_ ? static_cast<Files&>(*memory_) : host_files(); }
  void start_worker();
  void stop_worker();
  void apply_due_events(std::int64_t now_ns);
  // Whether a confirmation in this second took the transfer number after
  // the last one; counts the wraps.
  bool check_transfer_number(int number, int confirmations);
  void check_second(std::int64_t second);
  bool disturbed(const BoardSettings& settings) const;
  // The invariants the faults of this second (and those ended lately) excuse.
  unsigned excused_now(std::int64_t second, const BoardSettings& settings, bool spoofed);
  void breach(std::int64_t second, const std::string& what);
  DayFigures& day_of(std::int64_t second);
  void trace(const std::string& line);

  SimOptions options_;
  std::unique_ptr<ProcessZone> zone_;  // for the run, before its threads
  Scheduler scheduler_;
  VirtualClock clock_;
  VirtualBoardClock board_clock_;
  std::unique_ptr<Board> board_;
  std::unique_ptr<MemoryFiles> memory_;  // the board root, when kept in memory
  std::vector<std::string> loaded_;       // what the root held when taken into memory
  RoomyRamDisk roomy_ramdisk_;            // the RAM disk's room with the root on disk
  std::unique_ptr<FileFaults> faults_;    // a scenario's, in memory only; kept across restarts
  std::unique_ptr<Worker> worker_;
  std::size_t next_event_ = 0;
  SimReport report_;
  FilePtr trace_;

  std::int64_t checked_second_ = 0;
  std::int64_t disturbed_at_ = 0;  // last second with a fault or a change
  bool qualify_reported_ = false;  // for the current disturbance
  bool settle_reported_ = false;
  bool qualified_since_ = false;
  bool settled_since_ = false;
  TimeLoads last_loads_;
  int last_number_ = 0;  // transfer number of the last confirmation; 0: none since the worker started
  std::int64_t over_since_ = 0;  // first second of a raised over-condition
  int base_descriptors_ = 0;
  Excuses excuses_;
  bool offset_known_ = false;  // the NTP daemon has told a worker the TAI offset in force
  bool status_json_seen_ = false;  // a whole status.json was there in a checked second
  std::int64_t unsteady_at_ = 0;  // last second unqualified or with the phase bound excused
  std::uint64_t lines_before_ = 0;
};

void Run::make_root() {
  std::error_code ec;
  if (fs::exists(options_.root + "/board", ec)) fs::remove_all(options_.root, ec);
  CreateOptions create;
  create.bin_dir = options_.root + "/board";  // the programs are never started
  create.dac = options_.dac;
  std::string error;
  if (!create_board_root(options_.root, create, &error)) throw std::runtime_error(error);
  error = prepare_flash(options_.root, options_.flash_dir, options_.dac, options_.boot_cfg);
  if (!error.empty()) throw std::runtime_error(error);
  if (options_.prepare) options_.prepare(options_.root);
  if (!options_.root_in_memory) return;
  // Its relative names are those of the daemon's working directory.
  memory_ = std::make_unique<MemoryFiles>(options_.root + "/usr/bin/Solvane", host_files().user());
  MemoryRootSize size;
  size.ramdisk_bytes = options_.ramdisk_mib << 20;
  error = load_root(*memory_, options_.root, size, &loaded_);
  if (!error.empty()) throw std::runtime_error(error);
  faults_ = std::make_unique<FileFaults>(*memory_, options_.root);
}

void Run::start_worker() {
  // In memory the RAM disk's room is its mount's; on the host's disk, a
  // fixed one.
  DiskSpace& disk = memory_ ? static_cast<DiskSpace&>(*memory_) : roomy_ramdisk_;
  worker_ = std::make_unique<Worker>(options_.root, clock_, board_clock_, *board_, scheduler_, root_files(), disk);
  last_number_ = 0;  // a fresh worker numbers its transfers from 1 again
  Daemon& d = worker_->daemon;
  Insight& in = worker_->insight;
  // As the worker's start: a command killed at its deadline is logged.
  log_command_timeouts(d);
  CreateRAMDisk(d);
  int rank = kBoardRank + 1;
  for (const WorkerThread& thread : worker_threads()) {
    scheduler_.spawn(thread.name, rank++, [&d, &in, &thread] { thread.body(d, in); });
  }
}

void Run::stop_worker() {
  if (!worker_) return;
  worker_->daemon.stop_requested = true;
  // The threads end at their next wake-up; the board goes on meanwhile.
  while (scheduler_.running_participants() > 0) {
    board_->step();
    scheduler_.sleep_until(std::min(board_->next_step_ns(), scheduler_.now_ns() + 1000 * 1000));
  }
  scheduler_.reap();
  report_.lines_run += worker_->runner.lines_run();
  worker_.reset();
}

void Run::apply_due_events(std::int64_t now_ns) {
  const double elapsed = static_cast<double>(now_ns - options_.start_s * kNanosPerSecond) / 1e9;
  while (next_event_ < options_.scenario.size() && options_.scenario[next_event_].at_s <= elapsed) {
    const ScenarioEvent& event = options_.scenario[next_event_++];
    disturbed_at_ = whole_seconds(now_ns);
    qualify_reported_ = settle_reported_ = qualified_since_ = settled_since_ = false;
    const std::string change = change_kind(event.command);
    if (!change.empty()) excuses_.note(change, disturbed_at_);
    if (change == "tai") offset_known_ = false;
    if (event.command == kRestart) {
      stop_worker();
      start_worker();
      continue;
    }
    // File faults act on the root in memory; with the root on disk the
    // board refuses their lines as commands it does not know.
    if (faults_ && faults_->apply(event.command)) continue;
    const std::string error = board_->apply(event.command);
    if (!error.empty()) std::fprintf(stderr, "solvane-sim: scenario line %d: %s\n", event.line, error.c_str());
  }
}

bool Run::disturbed(const BoardSettings& s) const {
  const BoardSettings normal;
  return !s.gnss_locked || s.timecode_frozen || s.ntp != NtpPeer::kAuto || !s.tools.empty() ||
         s.navigation != normal.navigation || s.ptp_slaveonly || s.antenna_short || s.antenna_open ||
         s.defaults_pressed || s.lamp_pressed || s.clock_unsynced || board_->bus().faults_armed();
}

unsigned Run::excused_now(std::int64_t second, const BoardSettings& s, bool spoofed) {
  const ToolMode ntpq = s.tool_mode("ntpq");
  if (s.ntp != NtpPeer::kDown && (ntpq == ToolMode::kOk || ntpq == ToolMode::kSlow)) offset_known_ = true;
  for (const std::string& fault : active_faults(s, board_->bus().faults_armed(), offset_known_, spoofed)) {
    excuses_.note(fault, second);
  }
  return excuses_.excused(second);
}

void Run::breach(std::int64_t board_second, const std::string& what) {
  for (Breach& known : report_.breaches) {
    if (known.what == what) {
      ++known.count;
      return;
    }
  }
  // Named by UTC as a right clock shows it (after a leap second the board's
  // timeline is one second ahead; a wrong system clock does not count).
  const std::int64_t second = whole_seconds(board_->time_scale().utc_ns(board_second * kNanosPerSecond));
  report_.breaches.push_back({second, what, 1});
  const CivilTime t = civil_time(second);
  const std::string order =
      options_.order_seed != 0 ? " order seed " + std::to_string(options_.order_seed) : std::string();
  std::fprintf(stderr, "solvane-sim: seed %" PRIu64 "%s at %04d-%02d-%02d %02d:%02d:%02d UTC: %s\n", options_.seed,
               order.c_str(), t.year, t.month, t.day, t.hour, t.minute, t.second, what.c_str());
}

DayFigures& Run::day_of(std::int64_t second) {
  const std::size_t index = static_cast<std::size_t>((second - options_.start_s) / kDay);
  if (report_.days.size() <= index) report_.days.resize(index + 1);
  return report_.days[index];
}

void Run::trace(const std::string& line) {
  if (trace_) std::fputs(line.c_str(), trace_.get());
}

bool Run::check_transfer_number(int number, int confirmations) {
  if (confirmations == 0) return true;
  // Two confirmations between checks hide the first number.
  if (confirmations > 1) {
    last_number_ = 0;
    return true;
  }
  // Each confirmation takes the next number of 1 to 255; 0 is skipped.
  const bool in_order = number >= 1 && number <= 255 && (last_number_ == 0 || number == last_number_ % 255 + 1);
  if (last_number_ == 255 && number == 1) ++report_.transfer_number_wraps;
  last_number_ = number;
  return in_order;
}

void Run::check_second(std::int64_t second) {
  if (options_.tamper) options_.tamper(*board_, second - options_.start_s);
  const BoardStatus status = board_->status();
  const BoardSettings settings = board_->settings();
  Daemon& d = worker_->daemon;
  const bool qualified = d.qual.Sync_En.load() != 0;
  const bool faulty = disturbed(settings) || status.gnss_spoofed;
  if (faulty) {
    disturbed_at_ = second;
    qualify_reported_ = settle_reported_ = qualified_since_ = settled_since_ = false;
  }
  const unsigned excused = excused_now(second, settings, status.gnss_spoofed);
  DayFigures& day = day_of(second);
  ++day.seconds;

  const TimeLoads& loads = status.fpga.loads;
  const int right = std::max(0, loads.confirmed - last_loads_.confirmed);
  const int wrong = std::max(0, loads.wrong - last_loads_.wrong);
  last_loads_ = loads;
  day.loads_right += right;
  day.loads_wrong += wrong;
  const bool numbered_in_order = check_transfer_number(loads.last_number, right + wrong);
  if (qualified) {
    ++day.qualified;
    day.phase_sum_sq += status.measured_ns * status.measured_ns;
    day.phase_peak = std::max(day.phase_peak, std::fabs(status.measured_ns));
    day.true_sum_sq += status.time_error_ns * status.time_error_ns;
    day.true_peak = std::max(day.true_peak, std::fabs(status.time_error_ns));
    if (right == 0) ++day.loads_missed;
  }
  if (day.dac_first < 0) day.dac_first = status.dac;
  day.dac_last = status.dac;

  const std::string root = options_.root;
  // Until the worker has written its first status files it has handled no
  // second yet.
  Files& files = root_files();
  const bool handled = exists(files, root + "/ramcache/solvane/snmp.txt");
  // Each invariant is checked unless a fault of the table excuses it (a
  // change shows in the control word once the worker has handled the next
  // pulse; a receiver without pulses stops the loads).
  if (handled) {
    const auto holds = [excused](unsigned invariant) { return (excused & invariant) == 0; };
    if (wrong > 0 && holds(kLoadsRight)) breach(second, "a time load confirmed with the wrong second");
    if (!numbered_in_order && holds(kNumbersInOrder)) {
      breach(second, "a time load confirmed with a transfer number out of order");
    }
    if (qualified && right == 0 && holds(kLoadEachSecond)) {
      breach(second, "a qualified second without a confirmed time load");
    }
    const bool sync_bit = (status.fpga.control & CTRL_SYNC) != 0;
    if (sync_bit != qualified && holds(kSyncBit)) {
      breach(second, "the control word's sync bit disagrees with qualification");
    }
    if (d.settings.ALARM_CTRL_ENABLED.load() == 0 && holds(kQualityBits) &&
        (status.fpga.control & (CTRL_QUAL_A | CTRL_QUAL_B)) != (CTRL_QUAL_A | CTRL_QUAL_B)) {
      breach(second, "quality bits cleared while the alarm control is off");
    }
  }
  // The phase bound holds in every qualified second once the discipline has
  // run qualified for the settling time with nothing moving the phase.
  if (!qualified || (excused & kPhaseBound) != 0) unsteady_at_ = second;
  if (second - unsteady_at_ > kSettleLimitS && std::fabs(status.measured_ns) > kSettledNs) {
    breach(second, "phase beyond 50 ns in a steady second");
  }
  if (handled && !exists(files, root + "/ramcache/solvane/lock") &&
      (!whole(files, root + "/ramcache/solvane/ntp_data.txt") ||
       !whole(files, root + "/ramcache/solvane/snmp.txt"))) {
    breach(second, "a status file is not whole");
  }
  // status.json is replaced whole or not at all: once written it stays, a
  // failed write leaves the last one.
  const bool status_json_whole = whole(files, root + "/ramcache/solvane/status.json");
  if (status_json_seen_ && !status_json_whole) breach(second, "status.json is gone or not whole");
  status_json_seen_ = status_json_seen_ || status_json_whole;
  const std::uint64_t log_bytes = file_size(files, root + "/mnt/D/errorlog.log");
  if (log_bytes > kErrorLogLimit + kLongestEntry) breach(second, "the error log passed 16 MiB by more than an entry");
  day.errorlog_bytes = log_bytes;
  const auto dac_text = read_file(files, root + "/mnt/D/usr/bin/Solvane/dac_voltage", 64);
  if (dac_text && !parse_dac(*dac_text)) breach(second, "the DAC file holds no value of 0 to 65535");

  // A raised over-condition is reset by the worker after its hold time.
  if (status.fpga.over_conditions == 0) {
    over_since_ = 0;
  } else if (over_since_ == 0 || (excused & kOverReset) != 0) {
    over_since_ = second;
  } else if (second - over_since_ > kOverReleaseS) {
    breach(second, "an over-condition was not reset");
  }

  // Recovery once every fault has cleared.
  const std::int64_t clean_for = second - disturbed_at_;
  if (!faulty) {
    if (qualified && !qualified_since_) {
      qualified_since_ = true;
      report_.worst_qualify_s = std::max(report_.worst_qualify_s, clean_for);
    }
    if (qualified && std::fabs(status.measured_ns) <= kSettledNs && !settled_since_) {
      settled_since_ = true;
      report_.worst_settle_s = std::max(report_.worst_settle_s, clean_for);
    }
    const std::int64_t qualify_limit = 60 + settings.ntp_reselect_s + kQualifySlackS;
    if (!qualified_since_ && !qualify_reported_ && clean_for > qualify_limit) {
      qualify_reported_ = true;
      breach(second, "not qualified within " + std::to_string(qualify_limit) + " s after the faults cleared");
    }
    if (!settled_since_ && !settle_reported_ && clean_for > kSettleLimitS) {
      settle_reported_ = true;
      breach(second, "phase not within 50 ns 300 s after the faults cleared");
    }
  }
  if ((second - options_.start_s) % 3600 == 3599) {
    if (report_.resident_first_hour_kib == 0) report_.resident_first_hour_kib = resident_kib();
    report_.resident_end_kib = resident_kib();
    if (count_descriptors() > base_descriptors_ + kDescriptorSlack) breach(second, "descriptors grow");
    if (scheduler_.running_participants() > static_cast<int>(worker_threads().size())) {
      breach(second, "threads grow");
    }
  }
  if ((second - options_.start_s + 1) % kDay == 0) day.ramdisk_bytes = ramdisk_bytes(files, root + "/ramcache");

  // The time the worker last read from ntptime for this second.
  const auto ntp_date = d.Command_Out.Ntp_Date.get();
  char line[320];
  std::snprintf(line, sizeof line, "%" PRId64 " q=%d phase=%.1f dac=%d ctrl=0x%04x loads=%d/%d/%d ntp=%s true=%.1f\n",
                second, qualified ? 1 : 0, status.measured_ns, status.dac, status.fpga.control, loads.confirmed,
                loads.wrong, loads.unconfirmed, ntp_date.data(), status.time_error_ns);
  trace(line);
}

SimReport Run::go() {
  const auto wall_start = std::chrono::steady_clock::now();
  report_.seed = options_.seed;
  report_.start_s = options_.start_s;
  if (!options_.tz.empty()) {
    const std::string problem = check_zone(options_.tz);
    if (!problem.empty()) throw std::runtime_error(problem);
    zone_ = std::make_unique<ProcessZone>(options_.tz);
    clock_.use_process_zone(true);
  }
  make_root();
  if (!options_.trace_path.empty()) trace_ = FilePtr(std::fopen(options_.trace_path.c_str(), "w"));
  // The daemon's relative names (./spiWrite, options_control) are in its
  // working directory.
  if (::chdir((options_.root + "/usr/bin/Solvane").c_str()) != 0) throw std::runtime_error("cannot enter the root");

  scheduler_.adopt("board", kBoardRank);
  BoardOptions board_options;
  board_options.root = options_.root;
  board_options.seed = options_.seed;
  board_options.oscillator = options_.oscillator;
  board_options.tick_ns = options_.board_tick_ns;
  board_options.control_socket = false;
  board_options.spi_socket = false;
  board_options.dac_by_lines = true;
  board_options.panel_by_lines = true;
  board_options.loader_by_notice = true;
  board_options.files = &root_files();
  board_ = std::make_unique<Board>(board_options, board_clock_);
  clock_.follow(board_.get());
  board_->begin();
  base_descriptors_ = count_descriptors();
  disturbed_at_ = unsteady_at_ = options_.start_s;
  apply_due_events(scheduler_.now_ns());
  start_worker();
  report_.ramdisk_start_bytes = ramdisk_bytes(root_files(), options_.root + "/ramcache");
  report_.ramdisk_mib = options_.ramdisk_mib;

  const std::int64_t end_ns = (options_.start_s + options_.duration_s) * kNanosPerSecond;
  checked_second_ = options_.start_s - 1;
  while (scheduler_.now_ns() < end_ns) {
    board_->step();
    const std::int64_t now = scheduler_.now_ns();
    const std::int64_t second = whole_seconds(now);
    if (second > checked_second_ && now - second * kNanosPerSecond >= kCheckAfterPulseNs) {
      checked_second_ = second;
      check_second(second);
      if (options_.progress) options_.progress(second - options_.start_s + 1);
    }
    apply_due_events(now);
    std::int64_t next = std::min(board_->next_step_ns(), end_ns);
    if (next_event_ < options_.scenario.size()) {
      const auto at = options_.start_s * kNanosPerSecond +
                      static_cast<std::int64_t>(options_.scenario[next_event_].at_s * 1e9);
      next = std::min(next, std::max(at, now));
    }
    scheduler_.sleep_until(std::max(next, now + 1));
  }
  if (!report_.days.empty()) {
    report_.days.back().ramdisk_bytes = ramdisk_bytes(root_files(), options_.root + "/ramcache");
  }
  report_.duration_s = options_.duration_s;
  stop_worker();
  board_->stop();
  clock_.follow(nullptr);
  board_.reset();
  if (memory_) {
    const std::string error = save_root(*memory_, options_.root, loaded_);
    if (!error.empty()) throw std::runtime_error(error);
  }
  report_.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  return report_;
}

}  // namespace

SimReport simulate(const SimOptions& options) { return Run(options).go(); }

std::string report_text(const SimReport& r) {
  std::string text;
  char line[256];
  std::snprintf(line, sizeof line, "seed %" PRIu64 ", start %" PRId64 ", %zu day(s), %.1f s wall, %" PRIu64
                " command lines\n\n", r.seed, r.start_s, r.days.size(), r.wall_s, r.lines_run);
  text += line;
  text += "day  seconds  qualified  phase RMS ns  peak ns  DAC first  DAC last  loads right  wrong  missed  "
          "RAM disk KiB  error log B  true RMS ns  true peak ns\n";
  for (std::size_t i = 0; i < r.days.size(); ++i) {
    const DayFigures& d = r.days[i];
    const double rms = d.qualified > 0 ? std::sqrt(d.phase_sum_sq / d.qualified) : 0;
    const double true_rms = d.qualified > 0 ? std::sqrt(d.true_sum_sq / d.qualified) : 0;
    const double share = d.seconds > 0 ? 100.0 * d.qualified / d.seconds : 0;
    std::snprintf(line, sizeof line, "%3zu  %7d  %8.2f%%  %12.1f  %7.1f  %9d  %8d  %11d  %5d  %6d  %12" PRIu64
                  "  %11" PRIu64 "  %11.1f  %12.1f\n", i + 1, d.seconds, share, rms, d.phase_peak, d.dac_first,
                  d.dac_last, d.loads_right, d.loads_wrong, d.loads_missed, d.ramdisk_bytes / 1024, d.errorlog_bytes,
                  true_rms, d.true_peak);
    text += line;
  }
  std::snprintf(line, sizeof line, "\nworst recovery: qualified after %" PRId64 " s, phase within 50 ns after %" PRId64
                " s\n", r.worst_qualify_s, r.worst_settle_s);
  text += line;
  if (!r.days.empty() && r.days.back().ramdisk_bytes > 0) {
    const double days = static_cast<double>(r.duration_s) / kDay;
    const double growth = (static_cast<double>(r.days.back().ramdisk_bytes) - r.ramdisk_start_bytes) / days;
    const double size = static_cast<double>(r.ramdisk_mib) * 1048576;
    std::snprintf(line, sizeof line, "RAM disk growth: %.0f KiB per day; a %" PRIu64 " MiB RAM disk would be full "
                  "after %.0f days without the removal of the oldest graph files\n", growth / 1024, r.ramdisk_mib,
                  growth > 0 ? size / growth : 0);
    text += line;
  }
  if (r.resident_first_hour_kib > 0) {
    std::snprintf(line, sizeof line, "resident memory: %" PRIu64 " KiB after the first hour, %" PRIu64
                  " KiB after the last\n", r.resident_first_hour_kib, r.resident_end_kib);
    text += line;
  }
  std::snprintf(line, sizeof line, "transfer number wrapped from 255 to 1: %d time(s)\n", r.transfer_number_wraps);
  text += line;
  std::snprintf(line, sizeof line, "invariants broken: %zu\n", r.breaches.size());
  text += line;
  for (const Breach& b : r.breaches) {
    const CivilTime t = civil_time(b.at_s);
    std::snprintf(line, sizeof line, "  first at %04d-%02d-%02d %02d:%02d:%02d UTC, %d time(s): %s\n", t.year,
                  t.month, t.day, t.hour, t.minute, t.second, b.count, b.what.c_str());
    text += line;
  }
  return text;
}

std::vector<ScenarioEvent> swarm_scenario(std::uint64_t seed, std::int64_t duration_s) {
  // Each fault with the command that undoes it.
  static const std::pair<const char*, const char*> kFaults[] = {
      {"gnss lost", "gnss locked"},
      {"timecode frozen", "timecode live"},
      {"ntp down", "ntp auto"},
      {"ntp candidate", "ntp auto"},
      {"nav none", "nav GPS+GLONASS"},
      {"antenna short on", "antenna short off"},
      {"antenna open on", "antenna open off"},
      {"tool ntpq garbage", "tool ntpq ok"},
      {"tool ntptime hang", "tool ntptime ok"},
      {"tool gnssconf missing", "tool gnssconf ok"},
      {"tool ptpstat garbage", "tool ptpstat ok"},
      {"spi fail transfer 5", "spi ok"},
      {"spi fail mode-write 3 hangup", "spi ok"},
      {"spi fail bits-read 2 malformed", "spi ok"},
      {"over 1", "over 2"},
      {"osc phase 2000", "osc phase 0"},
      {"traffic ntp invalid", "traffic ntp 0 0"},
      {"button lamp press", "button lamp release"},
      {"button defaults press", "button defaults release"},
      {"status-input 0", "status-input 1"},
      {"timecode decimals 3", "timecode decimals 2"},
      {"tool fpgaload hang", "tool fpgaload ok"},
      {"tool hwclock missing", "tool hwclock ok"},
      {kRestart, kRestart},
  };
  std::mt19937_64 random(seed);
  std::vector<ScenarioEvent> events;
  const std::int64_t quiet_end = duration_s > 1200 ? duration_s - 900 : duration_s;
  for (std::int64_t t = 300; t < quiet_end;) {
    const auto& fault = kFaults[random() % std::size(kFaults)];
    const std::int64_t hold = 5 + static_cast<std::int64_t>(random() % 600);
    events.push_back({static_cast<double>(t), fault.first, 0});
    if (std::string(fault.first) != kRestart) {
      events.push_back({static_cast<double>(std::min(t + hold, quiet_end)), fault.second, 0});
    }
    // Sometimes the next fault comes while this one holds.
    t += random() % 3 == 0 ? 1 + static_cast<std::int64_t>(random() % hold) : hold + 60 + random() % 1800;
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.at_s < b.at_s; });
  for (std::size_t i = 0; i < events.size(); ++i) events[i].line = static_cast<int>(i + 1);
  return events;
}

}  // namespace solvane::sim
