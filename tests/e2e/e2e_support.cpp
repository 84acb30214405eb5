#include "e2e_support.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/runner.h"
#include "testing/processes.h"
#include "testing/wait.h"

namespace fs = std::filesystem;

namespace solvane {

namespace {

// The daemon and register command under test, and the emulator in front of
// them (e2e_support.h).
struct ProgramsUnderTest {
  std::string daemon;
  std::string spiwrite;
  bool own_spiwrite = true;           // the board's link to this build's spiWrite serves
  std::vector<std::string> emulator;  // its words; empty: run natively
  std::string error;                  // why they cannot run; empty when they can
};

std::string from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The daemon and the register command run with PATH on the board's
// stand-ins, so the emulator is looked up along the test's own PATH.
std::string on_path(const std::string& word) {
  if (word.find('/') != std::string::npos) return word;
  std::istringstream folders(from_environment("PATH"));
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + word;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

ProgramsUnderTest read_programs() {
  const std::string bin = SOLVANE_BIN_DIR;
  ProgramsUnderTest p;
  p.daemon = from_environment("SOLVANE_E2E_DAEMON");
  if (p.daemon.empty()) p.daemon = bin + "/solvaned";
  p.spiwrite = from_environment("SOLVANE_E2E_SPIWRITE");
  p.own_spiwrite = p.spiwrite.empty();
  if (p.own_spiwrite) p.spiwrite = bin + "/spiWrite";
  std::istringstream words(from_environment("SOLVANE_E2E_EMULATOR"));
  std::string word;
  while (words >> word) p.emulator.push_back(word);
  if (!p.emulator.empty()) {
    const std::string program = on_path(p.emulator.front());
    if (program.empty()) p.error = "no emulator " + p.emulator.front() + " on PATH";
    p.emulator.front() = program;
  }
  for (const std::string& file : {p.daemon, p.spiwrite}) {
    if (::access(file.c_str(), X_OK) != 0) p.error = "cannot run " + file;
  }
  return p;
}

const ProgramsUnderTest& programs() {
  static const ProgramsUnderTest p = read_programs();
  return p;
}

bool emulated() { return !programs().emulator.empty(); }

// The program behind the emulator's words, each quoted for the shell.
std::string command_line(const std::string& program) {
  std::string line;
  for (const std::string& word : programs().emulator) line += shell_quote(word) + " ";
  return line + shell_quote(program);
}

// The register command's program is "./spiWrite" in the daemon's working
// directory, where the board links this build's. Another one takes the
// link's place. Under an emulator a script of that name starts it under the
// same emulator: a target program started from there (by the emulated
// daemon, its shell or a test) goes to the host's kernel, which cannot run
// it without a binfmt_misc handler, and none is registered or assumed.
std::string place_register_command(const std::string& root) {
  const ProgramsUnderTest& p = programs();
  if (p.own_spiwrite && !emulated()) return "";
  const std::string file = program_path(root, "spiWrite");
  std::error_code ec;
  fs::remove(file, ec);
  if (!emulated()) {
    fs::create_symlink(p.spiwrite, file, ec);
    return ec ? "cannot link " + file : "";
  }
  const std::string script = "#!/bin/sh\n# The register command of the emulated daemon.\nexec " +
                             command_line(p.spiwrite) + " \"$@\"\n";
  if (!write_file_whole(file, script)) return "cannot write " + file;
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                  ec);
  return ec ? "cannot make " + file + " executable" : "";
}

}  // namespace

std::chrono::seconds daemon_deadline(std::chrono::seconds deadline) {
  return emulated() ? deadline * kEmulatedDeadlineFactor : deadline;
}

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
  if (!programs().error.empty()) ADD_FAILURE() << programs().error;
  error = place_register_command(root_);
  if (!error.empty()) ADD_FAILURE() << error;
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
  // setsid: the daemon leads a process group of its own (its pid is the
  // group's id; under an emulator the emulator's, which is the daemon's);
  // the shell only changes folder and hands over with exec.
  const std::string line = "cd " + shell_quote(path("/usr/bin/Solvane")) + " && exec env -i SOLVANE_ROOT=" +
                           shell_quote(root_) + " PATH=" + shell_quote(path("/board/tools")) +
                           " TZ=UTC " + command_line(programs().daemon) + " >" +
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
  return wait_until(condition, daemon_deadline(deadline));
}

bool DaemonOnBoard::wait_for_seconds(int count, std::chrono::seconds deadline) const {
  return seconds_within(count, daemon_deadline(deadline));
}

bool DaemonOnBoard::seconds_within(int count, std::chrono::seconds time) const {
  const std::string file = path("/ramcache/solvane/snmp.txt");
  // One rewrite may touch the file more than once within a few
  // milliseconds; changes closer than half a second count as one.
  constexpr std::int64_t kSameRewrite = kNanosPerSecond / 2;
  std::int64_t last = modified_ns(file);
  int seen = 0;
  return wait_until(
      [&] {
        const std::int64_t now = modified_ns(file);
        if (now != 0 && now - last > kSameRewrite) {
          last = now;
          ++seen;
        }
        return seen >= count;
      },
      time);
}

pid_t DaemonOnBoard::worker() const { return live_child(group_); }

}  // namespace solvane
