#include "e2e_support.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/runner.h"
#include "testing/processes.h"
#include "testing/wait.h"

namespace fs = std::filesystem;

namespace solvane {

std::int64_t modified_ns(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * kNanosPerSecond + info.st_mtim.tv_nsec;
}

DaemonOnBoard::DaemonOnBoard() : root_(make_temp_dir("solvane-e2e")) {
  CreateOptions options;
  options.bin_dir = SOLVANE_BIN_DIR;
  std::string error;
  if (!create_board_root(root_, options, &error)) ADD_FAILURE() << error;
  BoardOptions board;
  board.root = root_;
  board.control_socket = false;
  board_ = std::make_unique<Board>(board, clock_);
}

DaemonOnBoard::~DaemonOnBoard() {
  if (group_ > 0) {
    // The supervisor ignores SIGTERM: the whole group goes with SIGKILL.
    ::kill(-group_, SIGKILL);
    int status = 0;
    ::waitpid(group_, &status, 0);
  }
  board_.reset();
  if (HasFailure()) {
    std::fprintf(stderr, "daemon output:\n%s\n", read("/board/daemon.out").c_str());
  }
  if (std::getenv("SOLVANE_KEEP_ROOTS") != nullptr) {
    std::fprintf(stderr, "board root kept at %s\n", root_.c_str());
  } else if (!root_.empty()) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
}

void DaemonOnBoard::control(const std::string& command) {
  const std::string error = board_->apply(command);
  ASSERT_EQ(error, "") << command;
}

void DaemonOnBoard::start() {
  board_->start();
  const std::string bin = SOLVANE_BIN_DIR;
  // setsid: the daemon leads a process group of its own (its pid is the
  // group's id); the shell only changes folder and hands over with exec.
  const std::string line = "cd " + shell_quote(path("/usr/bin/Solvane")) + " && exec env -i SOLVANE_ROOT=" +
                           shell_quote(root_) + " PATH=" + shell_quote(path("/board/tools")) +
                           " TZ=UTC " + shell_quote(bin + "/solvaned") + " >" +
                           shell_quote(path("/board/daemon.out")) + " 2>&1";
  ProcessRunner runner;
  group_ = runner.spawn({"setsid", "/bin/sh", "-c", line});
  ASSERT_GT(group_, 0) << "cannot start the daemon";
}

std::string DaemonOnBoard::read(const std::string& absolute) const {
  return read_file(path(absolute), 64 << 20).value_or("");
}

void DaemonOnBoard::write(const std::string& absolute, const std::string& content) const {
  ASSERT_TRUE(write_file_whole(path(absolute), content)) << absolute;
}

bool DaemonOnBoard::exists(const std::string& absolute) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path(absolute), ec));
}

std::map<std::string, std::string> DaemonOnBoard::snmp() const {
  std::map<std::string, std::string> values;
  std::istringstream lines(read("/ramcache/solvane/snmp.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    const auto blank = line.find(' ');
    if (blank != std::string::npos) values[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return values;
}

long DaemonOnBoard::snmp_number(const std::string& key) const {
  return std::strtol(snmp()[key].c_str(), nullptr, 10);
}

int DaemonOnBoard::log_entries(const std::string& text) const {
  std::istringstream lines(error_log());
  std::string line;
  int count = 0;
  // Each entry: "dd.mm.yyyy hh:mm:ss " and the message.
  while (std::getline(lines, line)) {
    if (line.size() > 20 && line.substr(20) == text) ++count;
  }
  return count;
}

int DaemonOnBoard::calls(const std::string& name, const std::string& args) const {
  int count = 0;
  for (const LogEntry& entry : read_log(root_)) {
    if (entry.name == name && entry.args == args) ++count;
  }
  return count;
}

std::vector<LogEntry> DaemonOnBoard::calls_of(const std::string& name) const {
  std::vector<LogEntry> result;
  for (const LogEntry& entry : read_log(root_)) {
    if (entry.name == name) result.push_back(entry);
  }
  return result;
}

bool DaemonOnBoard::wait_for(const std::function<bool()>& condition, std::chrono::seconds deadline) const {
  return wait_until(condition, deadline);
}

bool DaemonOnBoard::wait_for_seconds(int count, std::chrono::seconds deadline) const {
  const std::string file = path("/ramcache/solvane/snmp.txt");
  // One rewrite may touch the file more than once within a few
  // milliseconds; changes closer than half a second count as one.
  constexpr std::int64_t kSameRewrite = kNanosPerSecond / 2;
  std::int64_t last = modified_ns(file);
  int seen = 0;
  return wait_for(
      [&] {
        const std::int64_t now = modified_ns(file);
        if (now != 0 && now - last > kSameRewrite) {
          last = now;
          ++seen;
        }
        return seen >= count;
      },
      deadline);
}

pid_t DaemonOnBoard::worker() const { return live_child(group_); }

}  // namespace solvane
