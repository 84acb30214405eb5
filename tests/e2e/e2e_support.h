// End-to-end tests: the real daemon (build/bin/solvaned) on a simulated
// board of its own in a fresh root. The board runs in the test process; the
// daemon runs as a process group of its own, killed whole at the end of
// each test. Every wait is on a condition with a deadline.
//
// The daemon and the register command may be another build's (the board's
// processor's, run under an emulator), named by the environment:
// SOLVANE_E2E_DAEMON, SOLVANE_E2E_SPIWRITE, and SOLVANE_E2E_EMULATOR, the
// command line put in front of each ("qemu-arm -L /usr/arm-linux-gnueabihf").
// With an emulator every deadline of wait_for and wait_for_seconds is
// kEmulatedDeadlineFactor times as long; the board and its stand-ins stay
// this build's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "board/board.h"
#include "board/board_files.h"

namespace solvane {

using namespace std::chrono_literals;

// How much longer a wait may take when the daemon runs under an emulator:
// its per-second work takes several times the CPU there, and the machine
// may be loaded.
inline constexpr int kEmulatedDeadlineFactor = 3;

// The deadline for a wait on the daemon: as given, or kEmulatedDeadlineFactor
// times as long under an emulator.
std::chrono::seconds daemon_deadline(std::chrono::seconds deadline);

class DaemonOnBoard : public ::testing::Test {
 protected:
  DaemonOnBoard();
  ~DaemonOnBoard() override;

  // Board commands before or after the start.
  void control(const std::string& command);
  // Starts the board, then the daemon in <root>/usr/bin/Solvane.
  void start();

  // Board form of an appliance path, and files under it.
  std::string path(const std::string& absolute) const { return root_ + absolute; }
  std::string read(const std::string& absolute) const;
  void write(const std::string& absolute, const std::string& content) const;
  bool exists(const std::string& absolute) const;
  std::optional<int> line(int number) const { return read_line(root_, number); }

  // snmp.txt as key -> value.
  std::map<std::string, std::string> snmp() const;
  // A number of snmp.txt; 0 when missing or no number.
  long snmp_number(const std::string& key) const;
  std::string html() const { return read("/ramcache/solvane/ntp_data.txt"); }
  std::string error_log() const { return read("/mnt/D/errorlog.log"); }
  // Entries of the error log whose message is exactly text.
  int log_entries(const std::string& text) const;

  // Calls of a board program with exactly these arguments.
  int calls(const std::string& name, const std::string& args) const;
  std::vector<LogEntry> calls_of(const std::string& name) const;

  BoardStatus board_status() const { return board_->status(); }

  // Waits until the condition holds, up to daemon_deadline(deadline).
  bool wait_for(const std::function<bool()>& condition, std::chrono::seconds deadline) const;
  // Waits until the status files have been rewritten count more times, up
  // to daemon_deadline(deadline).
  bool wait_for_seconds(int count, std::chrono::seconds deadline) const;
  // The same count within exactly this time, never lengthened: for a check
  // that the seconds stand still, which a longer wait would make untrue.
  bool seconds_within(int count, std::chrono::seconds time) const;

  pid_t supervisor() const { return group_; }
  // The supervisor's live worker, or 0.
  pid_t worker() const;

  const std::string& root() const { return root_; }

 private:
  std::string root_;
  RealBoardClock clock_;
  std::unique_ptr<Board> board_;
  pid_t group_ = 0;
};

// Modification time of a file in ns, 0 when missing.
std::int64_t modified_ns(const std::string& path);

}  // namespace solvane
