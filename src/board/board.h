// The simulated board: the FPGA behind the SPI bus socket, the oscillator
// steered by the daemon's DAC, the GNSS receiver's PPS on line 19, the front
// panel's buttons and status input, the antenna lines, and the state the
// stand-in tools answer from. Runs in real time on a thread of its own once
// started; tests may instead call step() with a clock of their own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board/board_clock.h"
#include "board/board_state.h"
#include "board/control.h"
#include "board/control_socket.h"
#include "board/dac_serial.h"
#include "board/fpga_model.h"
#include "board/gnss_receiver.h"
#include "board/oscillator.h"
#include "board/scenario.h"
#include "board/spi_server.h"
#include "platform/files.h"

namespace solvane {

struct BoardOptions {
  std::string root;  // absolute; made with create_board_root
  std::uint64_t seed = 1;
  OscillatorParams oscillator;
  std::vector<ScenarioEvent> scenario;
  std::int64_t tick_ns = 20 * 1000 * 1000;
  std::int64_t pps_width_ns = 200 * 1000 * 1000;
  bool control_socket = true;
  // When set: one line per pulse appended here with the times of the
  // pulse's register traffic (for the benchmark).
  std::string latency_log;
  // The SPI bus as a socket at <root>/dev/spidev1.0; without it the bus is
  // reached in process through bus().
  bool spi_socket = true;
  // The DAC follows the words on its serial line, driven through
  // drive_line (the simulation, in one process), instead of the DAC file
  // the daemon writes after each load.
  bool dac_by_lines = false;
  // The loader's record is read only after loader_wrote() (the simulation,
  // whose loader runs in process), instead of at every step.
  bool loader_by_notice = false;
  // The front panel's output lines 70 to 78 and the antenna supply (85) are
  // followed from what follow_line() reports (the simulation, in one
  // process), instead of read from their value files at every step and
  // state write.
  bool panel_by_lines = false;
  // The Files the board root is kept in (the simulation's in memory); null
  // for the host's.
  Files* files = nullptr;
};

// What the board observes, beside its settings.
struct BoardStatus {
  std::int64_t time_ns = 0;
  bool pps_high = false;
  int pulses = 0;
  int good_seconds = 0;  // consecutive pulses with a valid, moving time code
  int dac = kDacMid;
  double phase_ns = 0;     // the local pulse ahead of true time
  double frequency = 0;
  double measured_ns = 0;  // the last phase measurement put into register 25
  int supply = 1;          // line 85 as the daemon drives it
  std::string image;       // role of the loaded FPGA image; "" before any
  std::int64_t image_loaded_at_ns = 0;  // the loader record the board has taken
  // Levels of the front-panel output lines 70 to 78 as the daemon left them,
  // one digit each ("-" for a line that cannot be read).
  std::string panel;
  FpgaSnapshot fpga;
  double gnss_offset_ns = 0;  // the receiver's pulse ahead of true time
  bool gnss_spoofed = false;  // a spoofer moves the receiver off true time
  // The appliance's time against true time: the FPGA's seconds from the
  // last time load it took against the true ones, and its pulse (the
  // oscillator's phase). The pulse alone before the first load.
  double time_error_ns = 0;
};

// key=value lines of a status, as they follow the settings in the state file.
std::string status_text(const BoardStatus& status);

class Board {
 public:
  // Opens the SPI bus socket at <root>/dev/spidev1.0 when asked (throws
  // std::system_error when it cannot).
  Board(BoardOptions options, BoardClock& clock);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Applies the scenario's events at 0, writes the input lines and the
  // state and opens the control socket (when asked).
  void begin();
  // begin(), then the real-time thread.
  void start();
  void stop();

  // One control command; "" on success, else the reason.
  std::string apply(const std::string& command);

  // One pass of the models at the clock's time: oscillator, pulses, antenna
  // lines, the FPGA loader, due scenario events, the state file.
  void step();
  // When the next pass is due (the next pulse edge or tick).
  std::int64_t next_step_ns() const;
  // When line 19 may change next: the fall of a high pulse, else the next
  // second (a pulse when the receiver is locked then).
  std::int64_t next_pps_edge_ns() const;

  // An output line of the daemon driven to level, when the board follows it
  // in memory (the DAC's serial line with dac_by_lines); false for a line
  // that is followed through its value file.
  bool drive_line(int line, int level);
  // The daemon has written the value file of an output line; level is the
  // digit the file now starts with (nullopt: none). Kept for the lines
  // followed in memory (panel_by_lines), ignored for the others.
  void follow_line(int line, std::optional<int> level);

  // The text last written to the state file, when it was written after
  // the write numbered *generation (which is then set to the newest);
  // nothing when the file has not been written since. The simulation reads
  // the board's state here instead of from the file.
  std::optional<std::string> state_since(std::uint64_t* generation) const;

  // The loader has written its record (with loader_by_notice).
  void loader_wrote() { loader_record_new_ = true; }

  BoardSettings settings() const;
  BoardStatus status() const;
  // The board's timeline against UTC and the system clock (the scheduled
  // leap seconds, a wrong system clock).
  Timeline time_scale() const {
    return Timeline(TimeScale{leap_at_s_.load(), leap_step_.load()}, leap_shift_.load(), clock_error_s_.load());
  }
  FpgaModel& fpga() { return fpga_; }
  SpiBus& bus() { return bus_; }
  const std::string& root() const { return options_.root; }
  // The Files the board root is kept in.
  Files& files() const { return options_.files != nullptr ? *options_.files : host_files(); }

 private:
  void prepare(std::int64_t now);
  void advance(std::int64_t now, std::optional<int> dac);
  void pulse();
  void log_latency(const PulseTiming& timing) const;
  void update_antenna(std::optional<int> supply);
  // A front-panel line's or the supply's level as the board takes it: from
  // memory with panel_by_lines, else from its value file.
  std::optional<int> output_level(int line) const;
  // Writes an input line the way the board is set to: in place or by rename.
  bool put_line(int line, int level) const;
  // True when the record names a new image.
  bool follow_loader(std::int64_t loaded_at_ns, const std::string& role);
  void run_due_events(std::int64_t now);
  std::string act(const ControlCommand& command, std::int64_t now);
  std::string set_tool(const std::string& name, ToolMode mode, int delay_s);
  // The receiver commands; "" or the reason one is refused.
  std::string act_on_receiver(const ControlCommand& command, std::int64_t now);
  // The whole seconds the NTP tools shift by; true when they changed.
  bool follow_receiver(std::int64_t now);
  // step +1: an inserted second, -1: a deleted one.
  std::string schedule_leap(const std::string& day, int step, std::int64_t now);
  // Counts the leap second into tai once the board has reached it; puts the
  // next scheduled leap in its place once its wait is over.
  bool pass_leap(std::int64_t now);
  // Makes the leap the current one (leapsec names it).
  void make_current(const ScheduledLeap& leap);
  // The timeline of the settings into the atomics time_scale() reads.
  void publish_time_scale();
  // TAI minus the board's time: the FPGA's time loads follow the board's
  // timeline, which a leap second neither repeats nor skips.
  int fpga_tai() const {
    return settings_.tai - settings_.leap_shift - (settings_.leap_inserted ? 1 : 0) +
           (settings_.leap_deleted ? 1 : 0);
  }
  void write_state(std::int64_t now);
  BoardStatus status_locked(std::int64_t now) const;
  void loop();

  BoardOptions options_;
  BoardClock& clock_;
  FpgaModel fpga_;
  SpiBus bus_;
  std::unique_ptr<SpiServer> spi_;  // null without the socket

  mutable std::mutex mutex_;  // guards everything below
  BoardSettings settings_;
  Oscillator oscillator_;
  GnssReceiver receiver_;
  bool prepared_ = false;
  std::int64_t start_ns_ = 0;
  std::int64_t last_ns_ = 0;
  std::int64_t current_second_ = 0;
  bool pps_high_ = false;
  std::int64_t pps_fall_ns_ = 0;
  int pulses_ = 0;
  int good_seconds_ = 0;
  int dac_ = kDacMid;
  DacSerial dac_serial_;
  std::optional<int> dac_loaded_;  // a word loaded since the last step
  double measured_ns_ = 0;
  int supply_ = 1;
  // With panel_by_lines: the levels of lines 70 to 78, then 85.
  std::array<std::optional<int>, 10> output_levels_;
  int line86_ = -1;  // levels last written to the antenna lines
  int line87_ = -1;
  std::int64_t image_loaded_at_ = 0;
  std::string image_role_;
  std::size_t next_event_ = 0;
  std::string state_text_;           // as last written to the state file
  std::uint64_t state_generation_ = 0;  // state files written

  std::atomic<std::int64_t> leap_at_s_{0};  // TimeScale::leap_s of the settings
  std::atomic<int> leap_step_{1};            // TimeScale::step of the settings
  std::atomic<int> leap_shift_{0};           // Timeline::shift of the settings
  std::atomic<std::int64_t> clock_error_s_{0};  // Timeline::clock_error_s of the settings
  std::atomic<bool> stopping_{false};
  std::atomic<bool> loader_record_new_{true};  // read at the first step
  std::unique_ptr<ControlServer> control_;
  std::thread thread_;
};

// The DAC value in the DAC file's text ("%d", 0 to 65535), or nullopt.
std::optional<int> parse_dac(const std::string& text);

}  // namespace solvane
