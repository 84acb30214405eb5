/*
 * Simulates a timing board as files under a root folder: the DAC value, numbered lines with
 * levels, a loader record and a state file. Board::step does most of the work. It reads the
 * daemon's files before taking mutex_, then advances the oscillator, follows image loads, leaps
 * and the receiver's shown second, raises the pulse line at each new second and drops it after the
 * pulse width, runs due scenario events and rewrites the state file when anything changed. Control
 * lines (apply) and scenario events both pass through parse_control and act. start runs begin,
 * then a thread that loops step until stop.
 */
#include "board/board.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "board/board_files.h"
#include "board/civil_time.h"
#include "board/tools.h"

namespace solvane {

namespace {

// The top of the range parse_dac accepts; the bottom is zero.
constexpr int kDacMax = 65535;
constexpr int kPpsLine = 19;
constexpr int kLampButton = 79;
constexpr int kSupplyLine = 85;
constexpr int kAntennaStatusLine = 86;
constexpr int kAntennaShortLine = 87;
constexpr int kDefaultsButton = 88;
constexpr int kStatusInputLine = 176;
// LEDs, alarm and normal lines, factory-defaults indicator.
constexpr int kFirstPanelLine = 70;
constexpr int kLastPanelLine = 78;

// Where a line followed with panel_by_lines keeps its level in
// output_levels_; -1 for the other lines.
int followed_index(int line) {
  if (line >= kFirstPanelLine && line <= kLastPanelLine) return line - kFirstPanelLine;
  return line == kSupplyLine ? kLastPanelLine - kFirstPanelLine + 1 : -1;
}

std::string dac_path(const std::string& root) { return root + "/mnt/D/usr/bin/Solvane/dac_voltage"; }

// Six digits of the UTC time of day, for example 13:05:07 gives "130507".
std::string hhmmss(std::int64_t now_ns) {
  const CivilTime t = civil_time(whole_seconds(now_ns));
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d", t.hour, t.minute, t.second);
  return text;
}

}  // namespace

// Skips leading blanks, takes an optional sign and up to ten digits, and ignores what follows: "
// 123abc" gives 123. A sign with no digits, an empty text or a value outside 0 to kDacMax gives
// nullopt; "-5" and "70000" are rejected, "-0" gives 0.
std::optional<int> parse_dac(const std::string& text) {
  std::size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string::npos) return std::nullopt;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  long value = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10; ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  if (negative) value = -value;
  if (value < 0 || value > kDacMax) return std::nullopt;
  return static_cast<int>(value);
}

// One key=value per line; snprintf cuts the text at 1535 characters. qualified and alarm_bit are
// the sync and alarm bits of the control word.
std::string status_text(const BoardStatus& s) {
  char text[1536];
  const TimeLoads& loads = s.fpga.loads;
  std::snprintf(
      text, sizeof text,
      "time_ns=%" PRId64 "\npps=%d\npulses=%d\ngood_seconds=%d\ndac=%d\nphase_ns=%.1f\n"
      "frequency=%.4e\nmeasured_ns=%.1f\nsupply=%d\nimage=%s\nsignature=%d\nimages_loaded=%d\n"
      "control=0x%04x\nqualified=%d\nalarm_bit=%d\nloads_confirmed=%d\nloads_wrong=%d\n"
      "loads_unconfirmed=%d\nloads_right_in_a_row=%d\nloads_last=%" PRIu64 "\nloads_expected=%" PRIu64
      "\nover_conditions=%d\nreset_pulses_1=%d\nreset_pulses_2=%d\nimage_loaded_at=%" PRId64
      "\npanel=%s\ngnss_offset_ns=%.1f\nfpga_seconds_ahead=%" PRId64 "\ntime_error_ns=%.1f\n",
      s.time_ns, s.pps_high ? 1 : 0, s.pulses, s.good_seconds, s.dac, s.phase_ns, s.frequency,
      s.measured_ns, s.supply, s.image.empty() ? "none" : s.image.c_str(), s.fpga.configured ? 1 : 0,
      s.fpga.images_loaded, s.fpga.control, (s.fpga.control & kCtrlSync) != 0 ? 1 : 0,
      (s.fpga.control & kCtrlAlarm) != 0 ? 1 : 0, loads.confirmed, loads.wrong, loads.unconfirmed,
      loads.right_in_a_row, loads.last_loaded, loads.last_expected, s.fpga.over_conditions,
      s.fpga.reset_pulses[0], s.fpga.reset_pulses[1], s.image_loaded_at_ns, s.panel.c_str(), s.gnss_offset_ns,
      loads.seconds_ahead, s.time_error_ns);
  return text;
}

// bus_ is built on fpga_ and the SPI server on bus_, so they depend on those members already being
// constructed; the server exists only when spi_socket is set.
Board::Board(BoardOptions options, BoardClock& clock)
    : options_(std::move(options)),
      clock_(clock),
      fpga_(clock),
      bus_(fpga_),
      spi_(options_.spi_socket ? std::make_unique<SpiServer>(options_.root + "/dev/spidev1.0", bus_) : nullptr),
      oscillator_(options_.oscillator, options_.seed) {}

// Stopping joins the stepping thread, so loop never runs on a destroyed Board.
Board::~Board() { stop(); }

// Runs once, on the first of begin, step or apply, so every entry point starts from a loaded DAC
// and supply level. A missing or unreadable DAC file gives kDacMid, and an unknown supply level
// counts as 1.
void Board::prepare(std::int64_t now) {
  if (prepared_) return;
  prepared_ = true;
  start_ns_ = now;
  last_ns_ = now;
  current_second_ = whole_seconds(now);
  dac_ = parse_dac(read_file(files(), dac_path(options_.root), 64).value_or("")).value_or(kDacMid);
  // In panel_by_lines mode the levels are read from files only here; afterwards follow_line keeps
  // them current.
  if (options_.panel_by_lines) {
    for (int line = kFirstPanelLine; line <= kLastPanelLine; ++line) {
      output_levels_[followed_index(line)] = read_line(files(), options_.root, line);
    }
    output_levels_[followed_index(kSupplyLine)] = read_line(files(), options_.root, kSupplyLine);
  }
  supply_ = output_level(kSupplyLine).value_or(1);
  fpga_.set_tai(fpga_tai());
  fpga_.set_packet_counts(settings_.traffic);
}

// begin runs before the thread starts, so the first step finds the board prepared; clearing
// stopping_ lets a stopped board start again.
void Board::start() {
  begin();
  stopping_ = false;
  thread_ = std::thread([this] { loop(); });
}

void Board::begin() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t now = clock_.now_ns();
    prepare(now);
    settings_.running = true;
    run_due_events(now);
    // Idle levels: pulse low, buttons released at 1 because a pressed button reads 0.
    put_line(kPpsLine, 0);
    put_line(kLampButton, settings_.lamp_pressed ? 0 : 1);
    put_line(kDefaultsButton, settings_.defaults_pressed ? 0 : 1);
    put_line(kStatusInputLine, settings_.status_input);
    update_antenna(supply_);
    write_state(now);
  }
  // Built after the lock is released, since its handler apply takes mutex_.
  if (options_.control_socket) {
    control_ = std::make_unique<ControlServer>(control_socket_path(options_.root),
                                               [this](const std::string& line) { return apply(line); });
  }
}

// Joining happens before taking mutex_ because step takes it; holding it during the join would
// deadlock. A second stop, such as the destructor after an explicit stop, returns early and writes
// nothing.
void Board::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  control_.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!settings_.running) return;
  settings_.running = false;
  pps_high_ = false;
  put_line(kPpsLine, 0);
  write_state(clock_.now_ns());
}

void Board::loop() {
  while (!stopping_) {
    step();
    clock_.sleep_until_ns(next_step_ns());
  }
}

// Wakes at the next tick, second boundary or pulse fall, whichever comes first. With a 10 ms tick
// at 4.995 s it wakes at 5.0 s.
std::int64_t Board::next_step_ns() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::int64_t next = clock_.now_ns() + options_.tick_ns;
  next = std::min(next, (current_second_ + 1) * kNanosPerSecond);
  if (pps_high_) next = std::min(next, pps_fall_ns_);
  return next;
}

std::int64_t Board::next_pps_edge_ns() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pps_high_ ? pps_fall_ns_ : (current_second_ + 1) * kNanosPerSecond;
}

void Board::step() {
  // Files the daemon and its loader write are read before taking the lock.
  const std::optional<int> dac_file =
      options_.dac_by_lines ? std::nullopt : parse_dac(read_file(files(), dac_path(options_.root), 64).value_or(""));
  const std::optional<int> supply_file =
      options_.panel_by_lines ? std::nullopt : read_line(files(), options_.root, kSupplyLine);
  // With loader_by_notice the record is read only after a notice; exchange clears the flag in the
  // same atomic step, so a notice arriving meanwhile is kept for the next step.
  const bool loader_record_new = !options_.loader_by_notice || loader_record_new_.exchange(false);
  const LoadedImage image = loader_record_new ? read_loader_record(files(), options_.root) : LoadedImage{};

  std::lock_guard<std::mutex> lock(mutex_);
  const std::int64_t now = clock_.now_ns();
  prepare(now);
  // A DAC word taken from the serial line is used once and then cleared.
  advance(now, options_.dac_by_lines ? std::exchange(dac_loaded_, std::nullopt) : dac_file);
  // The loader waits for the state file to show its image taken.
  bool changed = follow_loader(image.loaded_at_ns, image.role);
  changed = pass_leap(now) || changed;
  changed = follow_receiver(now) || changed;
  const std::int64_t second = whole_seconds(now);
  // Exactly one pulse per change of second, even when several seconds pass between steps.
  if (second != current_second_) {
    current_second_ = second;
    pulse();
    changed = true;
  }
  // The falling edge of the pulse that pulse() raised.
  if (pps_high_ && now >= pps_fall_ns_) {
    pps_high_ = false;
    put_line(kPpsLine, 0);
  }
  update_antenna(options_.panel_by_lines ? output_level(kSupplyLine) : supply_file);
  const std::size_t events_before = next_event_;
  run_due_events(now);
  // The state file is rewritten only when something changed or a scenario event ran.
  if (changed || next_event_ != events_before) write_state(now);
}

// The oscillator runs the elapsed interval on the previous DAC value, and only then does the new
// value apply. last_ns_ never moves back.
void Board::advance(std::int64_t now, std::optional<int> dac) {
  if (now > last_ns_) oscillator_.advance(static_cast<double>(now - last_ns_) / 1e9, dac_);
  last_ns_ = std::max(last_ns_, now);
  // The last load of the DAC: the word from its serial line, or the DAC
  // file, which the daemon rewrites right after each load (a file caught
  // half written keeps the last value).
  if (dac) dac_ = *dac;
}

// pulses_ counts every new second, but a second without a receiver pulse resets good_seconds_ and
// leaves the line low.
void Board::pulse() {
  ++pulses_;
  const std::int64_t now = clock_.now_ns();
  if (!receiver_.pulses(now)) {
    good_seconds_ = 0;
    return;
  }
  measured_ns_ = oscillator_.measure_ns(receiver_.pulse_offset_ns(now));
  fpga_.set_phase(phase_register(measured_ns_));
  put_line(kPpsLine, 1);
  log_latency(fpga_.mark_pulse(now));
  pps_high_ = true;
  // For example, second 5 with a 100 ms width falls at 5.1 s.
  pps_fall_ns_ = current_second_ * kNanosPerSecond + options_.pps_width_ns;
  // A flywheeling receiver pulses without a fix: its time code is not valid.
  good_seconds_ = settings_.timecode_frozen || !settings_.gnss_locked ? 0 : good_seconds_ + 1;
}

void Board::log_latency(const PulseTiming& t) const {
  if (options_.latency_log.empty() || t.edge_ns < 0) return;
  append_latency(files(), options_.latency_log, t);
}

// Returns whether the level was written, so callers can retry or report failures.
bool Board::put_line(int line, int level) const {
  return settings_.lines_by_rename ? replace_line(files(), options_.root, line, level)
                                  : write_line(files(), options_.root, line, level);
}

// Both antenna lines are active low: status 0 means open, no_short 0 means short. A cached level
// changes only after a successful write, so a failed write is retried on the next call.
void Board::update_antenna(std::optional<int> supply) {
  if (supply) supply_ = *supply;
  const int status = settings_.antenna_open ? 0 : 1;
  // A short shows only while the supply feeds the antenna.
  const int no_short = settings_.antenna_short && supply_ != 0 ? 0 : 1;
  if (status != line86_ && put_line(kAntennaStatusLine, status)) line86_ = status;
  if (no_short != line87_ && put_line(kAntennaShortLine, no_short)) line87_ = no_short;
}

// Zero means no record, and an already seen load time is ignored. The image counts as right when
// its role matches the configured PTP role.
bool Board::follow_loader(std::int64_t loaded_at_ns, const std::string& role) {
  if (loaded_at_ns == 0 || loaded_at_ns == image_loaded_at_) return false;
  image_loaded_at_ = loaded_at_ns;
  image_role_ = role;
  const std::string fitting = settings_.ptp_slaveonly ? "slave" : "master";
  fpga_.load_image(role == fitting);
  return true;
}

// Events run in list order, and the first one not yet due holds back all those after it. A failing
// event is reported by its scenario line and does not stop the rest.
void Board::run_due_events(std::int64_t now) {
  const double elapsed = static_cast<double>(now - start_ns_) / 1e9;
  while (next_event_ < options_.scenario.size() && options_.scenario[next_event_].at_s <= elapsed) {
    const ScenarioEvent& event = options_.scenario[next_event_++];
    ControlCommand command;
    std::string error = parse_control(event.command, &command);
    if (error.empty()) error = act(command, now);
    if (!error.empty()) {
      std::fprintf(stderr, "solvane-board: scenario line %d: %s\n", event.line, error.c_str());
    }
  }
}

// Parsing happens outside the lock. The state is written after every parsed command, even when act
// reports an error.
std::string Board::apply(const std::string& line) {
  ControlCommand command;
  const std::string error = parse_control(line, &command);
  if (!error.empty()) return error;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::int64_t now = clock_.now_ns();
  prepare(now);
  const std::string result = act(command, now);
  write_state(now);
  return result;
}

// Returns an error text, or an empty string on success.
std::string Board::act(const ControlCommand& c, std::int64_t now) {
  BoardSettings& s = settings_;
  switch (c.kind) {
    case ControlKind::kGnss:
    case ControlKind::kGnssSpoofDrag:
    case ControlKind::kGnssSpoofStep:
    case ControlKind::kGnssSpoofSeconds:
    case ControlKind::kGnssSpoofOff:
    case ControlKind::kGnssFlywheel:
      return act_on_receiver(c, now);
    case ControlKind::kTimecodeFrozen:
      // The time code stops at the receiver's second.
      if (c.on && !s.timecode_frozen) {
        s.frozen_time = hhmmss(time_scale().utc_ns(now + s.gnss_seconds * kNanosPerSecond));
      }
      s.timecode_frozen = c.on;
      break;
    case ControlKind::kTimecodeDecimals:
      s.timecode_decimals = c.number;
      break;
    case ControlKind::kNavigation:
      s.navigation = c.text;
      break;
    case ControlKind::kNtp:
      s.ntp = c.peer;
      break;
    case ControlKind::kNtpReselect:
      s.ntp_reselect_s = c.number;
      break;
    case ControlKind::kTai:
      s.tai = c.number;
      fpga_.set_tai(fpga_tai());
      break;
    case ControlKind::kLeapsec:
      s.leapsec = c.text;
      break;
    case ControlKind::kLeapInsert:
      return schedule_leap(c.text, 1, now);
    case ControlKind::kLeapDelete:
      return schedule_leap(c.text, -1, now);
    case ControlKind::kLeapReport:
      s.kernel_report = c.report;
      break;
    case ControlKind::kClockWrong:
      s.clock_error_s = c.number;
      s.clock_unsynced = true;
      publish_time_scale();
      break;
    case ControlKind::kClockStep:
      // Stepped, the NTP daemon takes a while to select the reference again.
      if (s.clock_unsynced) s.ntp_selected_from = whole_seconds(now) + s.ntp_reselect_s;
      s.clock_error_s = 0;
      s.clock_unsynced = false;
      publish_time_scale();
      break;
    case ControlKind::kPtpRole:
      s.ptp_slaveonly = c.on;
      break;
    case ControlKind::kPtpOneStep:
      s.ptp_onestep = c.on;
      break;
    case ControlKind::kPtpSync:
      s.ptp_synchronised = c.on;
      break;
    case ControlKind::kAntennaShort:
      s.antenna_short = c.on;
      update_antenna(std::nullopt);
      break;
    case ControlKind::kAntennaOpen:
      s.antenna_open = c.on;
      update_antenna(std::nullopt);
      break;
    case ControlKind::kButtonDefaults:
      s.defaults_pressed = c.on;
      if (!put_line(kDefaultsButton, c.on ? 0 : 1)) return "cannot write line 88";
      break;
    case ControlKind::kButtonLamp:
      s.lamp_pressed = c.on;
      if (!put_line(kLampButton, c.on ? 0 : 1)) return "cannot write line 79";
      break;
    case ControlKind::kStatusInput:
      s.status_input = c.number;
      if (!put_line(kStatusInputLine, c.number)) return "cannot write line 176";
      break;
    case ControlKind::kLineWrites:
      s.lines_by_rename = c.on;
      break;
    case ControlKind::kTraffic:
      if (c.ntp_protocol) {
        s.traffic.ntp_requests = c.traffic.ntp_requests;
        s.traffic.ntp_responses = c.traffic.ntp_responses;
      } else {
        s.traffic.ptp_requests = c.traffic.ptp_requests;
        s.traffic.ptp_responses = c.traffic.ptp_responses;
      }
      fpga_.set_packet_counts(s.traffic);
      break;
    case ControlKind::kOverCondition:
      fpga_.raise_over_condition(c.number);
      break;
    case ControlKind::kSpiFail:
      bus_.fail(c.request, c.fault, c.number, c.fault_status);
      break;
    case ControlKind::kSpiOk:
      bus_.clear_faults();
      break;
    case ControlKind::kTool:
      return set_tool(c.text, c.mode, c.number);
    case ControlKind::kOscillator: {
      OscillatorParams& p = oscillator_.params();
      // The array order must match the numbering of the parameter kinds, because the parameter's
      // integer value indexes it.
      double* const targets[] = {&p.frequency_offset, &p.ageing_per_day, &p.random_walk, &p.gain_per_step,
                                 &p.pps_jitter_ns};
      *targets[static_cast<int>(c.parameter)] = c.value;
      break;
    }
    case ControlKind::kOscillatorPhase:
      oscillator_.step_phase(c.value);
      break;
  }
  return "";
}

// Reached from act only for the receiver kinds. follow_receiver runs afterwards so gnss_seconds
// reflects the change at once.
std::string Board::act_on_receiver(const ControlCommand& c, std::int64_t now) {
  BoardSettings& s = settings_;
  std::string error;
  switch (c.kind) {
    case ControlKind::kGnss:
      // After a new fix the NTP daemon takes a while to select the clock again.
      if (c.on && !s.gnss_locked) s.ntp_selected_from = whole_seconds(now) + s.ntp_reselect_s;
      if (c.on) {
        receiver_.regain_fix();
      } else {
        receiver_.lose_fix(now);
      }
      s.gnss_locked = c.on;
      break;
    case ControlKind::kGnssSpoofDrag:
      receiver_.spoof_drag(c.value, now);
      break;
    case ControlKind::kGnssSpoofStep:
      receiver_.spoof_step(c.value, now);
      break;
    case ControlKind::kGnssSpoofSeconds:
      error = receiver_.spoof_seconds(c.number);
      break;
    case ControlKind::kGnssSpoofOff:
      receiver_.spoof_off(now);
      break;
    case ControlKind::kGnssFlywheel:
      receiver_.set_flywheel(c.number, c.value);
      break;
    default:
      break;
  }
  follow_receiver(now);
  return error;
}

// Returns true when the receiver's shown second moved, which marks the state as changed.
bool Board::follow_receiver(std::int64_t now) {
  const std::int64_t seconds = receiver_.shown_seconds(now);
  if (seconds == settings_.gnss_seconds) return false;
  settings_.gnss_seconds = seconds;
  return true;
}

// An insertion may still be scheduled up to midnight itself, but a deletion must come before the
// day's last second. With midnight at M, a deletion is refused from M-1 on.
std::string Board::schedule_leap(const std::string& day, int step, std::int64_t now) {
  const std::optional<std::int64_t> midnight = midnight_after(day);
  if (!midnight) return "not a date: " + day;
  if (whole_seconds(time_scale().utc_ns(now)) >= *midnight - (step > 0 ? 0 : 1)) {
    return "the end of " + day + " has passed";
  }
  // The leaps still to come in order, this one among them; one of another
  // kind on the same day gives way to it. The kernel keeps one leap armed
  // at a time: the next takes the place of the last after its wait.
  const bool current_passed = settings_.leap_inserted || settings_.leap_deleted;
  const std::string current_day = !settings_.leap_insert.empty() ? settings_.leap_insert : settings_.leap_delete;
  std::vector<ScheduledLeap> coming;
  if (!current_day.empty() && !current_passed) coming.push_back({current_day, settings_.leap_insert.empty() ? -1 : 1});
  coming.insert(coming.end(), settings_.leap_queue.begin(), settings_.leap_queue.end());
  // Only one leap per day: a new one replaces any other on the same day, including the armed one.
  std::erase_if(coming, [&day](const ScheduledLeap& l) { return l.day == day; });
  coming.push_back({day, step});
  std::sort(coming.begin(), coming.end(),
            [](const ScheduledLeap& a, const ScheduledLeap& b) { return a.day < b.day; });
  // The earliest leap is armed when nothing is armed or the armed leap has not passed yet.
  // Otherwise every leap waits in the queue until pass_leap has settled the passed one.
  if (!current_passed || current_day.empty()) {
    make_current(coming.front());
    coming.erase(coming.begin());
  }
  settings_.leap_queue = coming;
  return "";
}

// Arms one leap and clears both done flags, so pass_leap watches this leap.
void Board::make_current(const ScheduledLeap& leap) {
  settings_.leap_insert = leap.step > 0 ? leap.day : "";
  settings_.leap_delete = leap.step > 0 ? "" : leap.day;
  settings_.leap_inserted = false;
  settings_.leap_deleted = false;
  // The NTP daemon names the leap by the midnight it ends at.
  settings_.leapsec = leapsec_name(leap.day);
  publish_time_scale();
}

// Copies the step, leap second, shift and clock error out of settings_ into members, so each
// change of settings_ that affects the time scale must call this again.
void Board::publish_time_scale() {
  const Timeline line = settings_.time_scale();
  leap_step_ = line.leap.step;
  leap_at_s_ = line.leap.leap_s;
  leap_shift_ = line.shift;
  clock_error_s_ = line.clock_error_s;
}

// Runs in two phases. Before the leap, tai_step turns nonzero at the leap; TAI moves by that step
// and the done flag is set. After the leap, once settled_s is reached and a leap is queued, the
// step is folded into leap_shift and the next leap is armed.
bool Board::pass_leap(std::int64_t now) {
  const Timeline line = time_scale();
  if (settings_.leap_inserted || settings_.leap_deleted) {
    // The next leap takes the place of one whose wait is over.
    if (settings_.leap_queue.empty() || whole_seconds(now) < settled_s(line.leap)) return false;
    settings_.leap_shift += line.leap.step;
    const ScheduledLeap next = settings_.leap_queue.front();
    settings_.leap_queue.erase(settings_.leap_queue.begin());
    make_current(next);
    return true;
  }
  const int step = line.leap.tai_step(now);
  if (step == 0) return false;
  settings_.tai += step;
  (step > 0 ? settings_.leap_inserted : settings_.leap_deleted) = true;
  return true;
}

// kMissing moves the program to the parked path, creating its folder first; every other mode moves
// a parked program back. Only kSlow keeps a delay, and kOk drops the tool's entry.
std::string Board::set_tool(const std::string& name, ToolMode mode, int delay_s) {
  const std::string program = program_path(options_.root, name);
  const std::string parked = parked_program_path(options_.root, name);
  Files& files = this->files();
  if (mode == ToolMode::kMissing) {
    if (files.look(program, false)) {
      files.make_folder(parked.substr(0, parked.rfind('/')), 0755);
      if (files.rename(program, parked) != 0) return "cannot move " + program + " aside: " + std::strerror(errno);
    }
  } else if (files.look(parked, false)) {
    if (files.rename(parked, program) != 0) return "cannot put " + program + " back: " + std::strerror(errno);
  }
  if (mode == ToolMode::kOk) {
    settings_.tools.erase(name);
  } else {
    settings_.tools[name] = mode;
  }
  if (mode == ToolMode::kSlow) {
    settings_.tool_delays_s[name] = delay_s;
  } else {
    settings_.tool_delays_s.erase(name);
  }
  return "";
}

void Board::write_state(std::int64_t now) {
  std::string text = settings_text(settings_) + receiver_.settings_text() + status_text(status_locked(now));
  // state_text_ and the generation change only after the whole file is written, so state_since
  // never hands out text that failed to reach the file.
  if (!write_file_whole(files(), state_path(options_.root), text)) return;
  state_text_ = std::move(text);
  ++state_generation_;
}

// The caller keeps the generation it last saw. Returns nullopt when nothing was written since
// then, otherwise the text, and updates the caller's generation.
std::optional<std::string> Board::state_since(std::uint64_t* generation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (*generation == state_generation_) return std::nullopt;
  *generation = state_generation_;
  return state_text_;
}

// The caller holds mutex_. The panel text has one character per line from 70 to 78, with '-' for
// an unknown level.
BoardStatus Board::status_locked(std::int64_t now) const {
  BoardStatus s;
  s.time_ns = now;
  s.pps_high = pps_high_;
  s.pulses = pulses_;
  s.good_seconds = good_seconds_;
  s.dac = dac_;
  s.phase_ns = oscillator_.phase_ns();
  s.frequency = oscillator_.frequency(dac_);
  s.measured_ns = measured_ns_;
  s.supply = supply_;
  s.image = image_role_;
  s.image_loaded_at_ns = image_loaded_at_;
  for (int line = kFirstPanelLine; line <= kLastPanelLine; ++line) {
    const std::optional<int> level = output_level(line);
    s.panel += level ? static_cast<char>('0' + *level) : '-';
  }
  s.fpga = fpga_.snapshot();
  s.gnss_offset_ns = receiver_.pulse_offset_ns(now);
  s.gnss_spoofed = receiver_.spoofed();
  // A whole second ahead counts as 1e9 ns: a phase of 120 ns with one second ahead gives
  // 1000000120.
  s.time_error_ns = s.phase_ns + static_cast<double>(s.fpga.loads.seconds_ahead) * 1e9;
  return s;
}

// Returns false for lines outside the DAC's serial set, so the caller handles them otherwise.
// Returns true even when no word has been completed yet.
bool Board::drive_line(int line, int level) {
  if (!options_.dac_by_lines || !DacSerial::serves(line)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::optional<int> loaded = dac_serial_.drive(line, level);
  if (loaded) dac_loaded_ = loaded;
  return true;
}

void Board::follow_line(int line, std::optional<int> level) {
  const int index = followed_index(line);
  // Ignores lines that have no slot and any change when levels come from files.
  if (!options_.panel_by_lines || index < 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  output_levels_[index] = level;
}

std::optional<int> Board::output_level(int line) const {
  // In file mode each call reads the line's file again, so an unreadable file gives nullopt.
  if (!options_.panel_by_lines) return read_line(files(), options_.root, line);
  return output_levels_[followed_index(line)];
}

BoardSettings Board::settings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

BoardStatus Board::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_locked(clock_.now_ns());
}

}  // namespace solvane
