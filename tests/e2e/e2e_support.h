// End-to-end tests: the real daemon (build/bin/solvaned) on a simulated
// board of its own in a fresh root. The board runs in the test process; the
// daemon runs as a process group of its own, killed whole at the end of
// each test. Every wait is on a condition with a deadline.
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

  bool wait_for(const std::function<bool()>& condition, std::chrono::seconds deadline) const;
  // Waits until the status files have been rewritten count more times.
  bool wait_for_seconds(int count, std::chrono::seconds deadline) const;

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
