// No descriptor of the daemon leaks into the programs it starts: while
// another thread has the daemon's files open, a child sees only its
// standard streams.
#include <atomic>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>

#include <gtest/gtest.h>

#include "storage/fileutil.h"
#include "platform/files.h"
#include "process/state.h"
#include "hw/gpio.h"
#include "hw/register_command.h"
#include "platform/errorlog.h"
#include "platform/file_handles.h"
#include "platform/runner.h"
#include "status/status_files.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/temp_root.h"
#include "timing/offset_filter.h"

namespace solvane {
namespace {

// Descriptors this test program was given open and inheritable by whatever
// started it; a child inherits them whatever the daemon does.
std::set<int> inherited_descriptors() {
  std::set<int> fds = {0, 1, 2};
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == own) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.insert(fd);
  }
  ::closedir(dir);
  return fds;
}

// The shell's own descriptors above 2, listed without opening any (a
// redirection or a listing program would add its own).
constexpr const char* kProbe =
    "l=; n=3; while [ $n -lt 64 ]; do [ -e /proc/$$/fd/$n ] && l=\"$l $n\"; n=$((n+1)); done; echo $l";

std::set<int> parse_descriptors(const std::string& listing) {
  std::set<int> fds;
  std::istringstream words(listing);
  for (std::string word; words >> word;) fds.insert(std::atoi(word.c_str()));
  return fds;
}

class DescriptorTest : public ::testing::Test {
 protected:
  DescriptorTest() {
    board.make_gpio({19, 96});
    board.write("/mnt/D/usr/bin/Solvane/boot.cfg", "[NMEA]\n1\n");
    board.write("/mnt/D/etc/ntp.conf", "server 127.127.20.0\n# fudge\n");
  }

  // One round of the daemon's own file work: GPIO lines, the error log,
  // settings, a line editor's temporary file, the status files.
  void open_daemon_files() {
    PinGetInput(host_files(), board.root(), "19");
    PinSetOutput(os, "96", 1);
    GpioSetEdge(host_files(), board.root(), 19, "rising");
    log_printf(clock, host_files(), board.path(kErrorLogPath).c_str(), kMaxLogSize, "entry");
    char line[64];
    get_cfg_option(host_files(), "[NMEA]", board.path("/mnt/D/usr/bin/Solvane/boot.cfg").c_str(), line, sizeof line);
    echo(host_files(), "1", board.path("/sys/class/gpio/gpio96/value").c_str());
    switch_comment(host_files(), 1, 1, board.path("/mnt/D/etc/ntp.conf").c_str());
    filter_offset(d);
    FileWrite(d, 1, HandledSecond{});
  }

  // The descriptors of the shell of each way the runner starts a command.
  std::set<int> seen_by_pipe() {
    auto pipe = processes.open_read(kProbe);
    std::string listing;
    char line[32];
    while (pipe && pipe->gets(line, sizeof line) != nullptr) listing += line;
    return parse_descriptors(listing);
  }
  std::set<int> seen_by_shell() {
    processes.shell(std::string(kProbe) + " > " + board.path("/fds"));
    return parse_descriptors(board.read("/fds"));
  }

  TempRoot board;
  FakeClock clock;
  RecordingRunner recorder;
  Platform os{board.root(), clock, recorder};
  RegisterCommand registers{os.root};
  Daemon d{os, registers};
  ProcessRunner processes;
};

TEST_F(DescriptorTest, ChildSeesOnlyItsStandardStreams) {
  const std::set<int> allowed = inherited_descriptors();
  // Held open for the whole test: a settings file and another command's pipe.
  const FilePtr settings = open_file(board.path("/mnt/D/usr/bin/Solvane/boot.cfg").c_str(), "r");
  ASSERT_TRUE(settings);
  const auto other_pipe = processes.open_read("sleep 0.5");
  ASSERT_NE(nullptr, other_pipe);

  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop) open_daemon_files();
  });
  // Many runs, since the busy thread's files are open only part of the time.
  std::set<int> leaked;
  for (int run = 0; run < 100; ++run) {
    for (const std::set<int>& seen : {seen_by_pipe(), seen_by_shell()}) {
      for (int fd : seen) {
        if (allowed.count(fd) == 0) leaked.insert(fd);
      }
    }
  }
  stop = true;
  busy.join();
  EXPECT_TRUE(leaked.empty()) << "descriptors handed to children: " << ::testing::PrintToString(leaked);
}

}  // namespace
}  // namespace solvane
