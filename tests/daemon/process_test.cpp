// The real daemon binary on a small board in a temporary root: supervision,
// the RAM-disk tree, and status files once per pulse. The board has only the
// host's file tools on PATH, so every other tool the daemon runs is missing
// and nothing reaches the host.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/processes.h"
#include "testing/temp_root.h"
#include "testing/wait.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace solvane {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The SigIgn mask of a process, from /proc.
unsigned long long ignored_signals(pid_t pid) {
  std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("SigIgn:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

bool ignores(pid_t pid, int sig) { return (ignored_signals(pid) >> (sig - 1)) & 1u; }

std::timespec modified(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return st.st_mtim;
}

bool same_time(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Counts reads of one file in a folder (the daemon keeps the file open and
// reads it again, so reads are counted, not opens).
class ReadWatch {
 public:
  ReadWatch(const std::string& folder, std::string file) : file_(std::move(file)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    fs::create_directories(folder);
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_ACCESS);
  }
  ~ReadWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;

  // Forgets the reads seen so far.
  void drain() {
    collect();
    count_ = 0;
  }
  int count() {
    collect();
    return count_;
  }

 private:
  void collect() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && file_ == event->name) ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  int fd_ = -1;
  std::string file_;
  int count_ = 0;
};

class DaemonProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board.make_gpio({13, 19, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 85, 86, 87, 88, 96, 106, 118, 176, 182});
    tools = board.dir() + "/board/tools";
    fs::create_directories(tools);
    for (const char* tool : {"mkdir", "touch", "ln", "mv", "cp", "rm"}) {
      for (const char* dir : {"/bin/", "/usr/bin/"}) {
        const std::string host = std::string(dir) + tool;
        if (fs::exists(host)) {
          fs::create_symlink(host, tools + "/" + tool);
          break;
        }
      }
    }
    start();
  }

  void TearDown() override {
    if (group > 0) {
      ::kill(-group, SIGKILL);
      int status = 0;
      ::waitpid(group, &status, 0);
    }
  }

  void start() {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string cwd = board.dir() + "/usr/bin/Solvane";
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const std::string log = board.dir() + "/daemon.stderr";
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    const std::string binary = std::string(SOLVANE_BIN_DIR) + "/solvaned";
    std::string root_var = "SOLVANE_ROOT=" + board.dir();
    std::string path_var = "PATH=" + tools;
    std::vector<char*> env = {root_var.data(), path_var.data(), nullptr};
    std::vector<char*> argv = {const_cast<char*>(binary.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, &attr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    supervisor = pid;
    group = pid;
  }

  pid_t worker() { return live_child(supervisor); }

  std::vector<std::string> markers() {
    std::vector<std::string> names;
    const fs::path dir = board.path("/ramcache/solvane");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 5 && name.substr(name.size() - 5) == ".time") names.push_back(name);
    }
    return names;
  }

  // One pulse: raises line 19 until the status file is rewritten, lowers it,
  // and holds it low until the PPS thread has polled it after finishing the
  // second (the lock file is gone and the line's value file was read again),
  // so the thread has seen the low phase that re-arms it.
  bool pulse(const std::string& status_file) {
    const std::timespec before = modified(status_file);
    board.set_gpio(19, 1);
    const bool rewritten =
        wait_until([&] { return !same_time(modified(status_file), before); }, 10s);
    board.set_gpio(19, 0);
    if (!rewritten) return false;
    if (!wait_until([&] { return !board.exists("/ramcache/solvane/lock"); }, 10s)) return false;
    pps_reads.drain();
    return wait_until([&] { return pps_reads.count() >= 2; }, 10s);
  }

  TempRoot board;
  ReadWatch pps_reads{board.path("/sys/class/gpio/gpio19"), "value"};
  std::string tools;
  pid_t supervisor = 0;
  pid_t group = 0;
};

TEST_F(DaemonProcessTest, BuildsTheRamDiskTreeAndItsMarker) {
  ASSERT_TRUE(wait_until([&] { return !markers().empty(); }, 10s));
  EXPECT_TRUE(fs::is_directory(board.path("/ramcache/ntp")));
  EXPECT_TRUE(fs::is_regular_file(board.path("/ramcache/solvane/ntp.drift")));
  EXPECT_TRUE(fs::is_regular_file(board.path("/ramcache/solvane/ptp_data_0000_00_03")));
  const fs::path link = board.path("/ramcache/solvane/errorlog.log");
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link).string(), board.path("/mnt/D/errorlog.log"));
  EXPECT_TRUE(wait_until([&] { return board.read("/usr/bin/Solvane/options_control") ==
                                      "\tALARM_CTRL_ENABLED: 0\n"; },
                         10s));
}

TEST_F(DaemonProcessTest, AKilledWorkerIsReplacedAndOnlyTheFirstEndsOnSigterm) {
  ASSERT_TRUE(wait_until([&] { return worker() != 0; }, 10s));
  const pid_t first = worker();
  EXPECT_FALSE(ignores(first, SIGTERM));
  EXPECT_TRUE(ignores(supervisor, SIGTERM) || wait_until([&] { return ignores(supervisor, SIGTERM); }, 5s));
  EXPECT_TRUE(ignores(first, SIGHUP));
  EXPECT_TRUE(ignores(first, SIGPIPE));

  // SIGTERM ends the first worker (default disposition); a new one follows.
  ASSERT_EQ(::kill(first, SIGTERM), 0);
  ASSERT_TRUE(wait_until([&] { return worker() != 0 && worker() != first; }, 5s));
  const pid_t second = worker();
  EXPECT_TRUE(ignores(second, SIGTERM));
  EXPECT_TRUE(ignores(second, SIGINT));

  // A replacement ignores SIGTERM and goes on handling pulses.
  ASSERT_EQ(::kill(second, SIGTERM), 0);
  ASSERT_EQ(::kill(supervisor, SIGTERM), 0);
  const std::string status = board.path("/ramcache/solvane/snmp.txt");
  ASSERT_TRUE(wait_until([&] { return !markers().empty(); }, 10s));
  EXPECT_TRUE(pulse(status));
  EXPECT_EQ(worker(), second);
  EXPECT_TRUE(process_alive(supervisor));

  // SIGKILL: replaced after about a second, and the dead worker is reaped.
  const auto killed_at = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(second, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return worker() != 0 && worker() != second; }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 3s);
  EXPECT_TRUE(wait_until([&] { return child_processes(supervisor).size() == 1; }, 5s));
}

TEST_F(DaemonProcessTest, RewritesTheStatusFilesOncePerPulse) {
  ASSERT_TRUE(wait_until([&] { return !markers().empty(); }, 10s));
  const std::string html = board.path("/ramcache/solvane/ntp_data.txt");
  for (int second = 0; second < 3; ++second) {
    ASSERT_TRUE(pulse(html)) << "pulse " << second;
    // The sequence has finished when the lock file is gone again.
    ASSERT_TRUE(wait_until([&] { return !board.exists("/ramcache/solvane/lock"); }, 10s));
  }
  EXPECT_NE(board.read("/ramcache/solvane/snmp.txt").find("jitter 10000\n"), std::string::npos);
}

}  // namespace
}  // namespace solvane
