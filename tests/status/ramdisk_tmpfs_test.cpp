// A real RAM disk that fills: a small tmpfs mounted on the board root's
// /ramcache in a mount namespace of this test process's own (skipped where
// the machine refuses one). A write that fails leaves the last whole status
// file, no temporary file and no cut graph line; the room is measured and
// kept with the host's statvfs.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/ramdisk.h"
#include "telemetry/publisher.h"
#include "platform/file_handles.h"
#include "status/status_files.h"
#include "hw/register_command.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/temp_root.h"
#include "timing/discipline.h"
#include "timing/offset_filter.h"

namespace fs = std::filesystem;

namespace solvane {
namespace {

constexpr const char* kFolder = "/ramcache/solvane";
constexpr const char* kLinkedLog = "/mnt/D/errorlog.log";

// Mounts a tmpfs of size bytes and inodes on dir in a private mount
// namespace; the reason when that cannot be done.
std::string mount_small_tmpfs(const std::string& dir, const char* options) {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making / private: ") + std::strerror(errno);
  }
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options) != 0) return std::string("mount tmpfs: ") + std::strerror(errno);
  return "";
}

class TmpfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string refused = mount_small_tmpfs(root.path("/ramcache"), "size=256k,nr_inodes=64,mode=755");
    if (!refused.empty()) GTEST_SKIP() << "no private tmpfs on this machine: " << refused;
    mounted = true;
    fs::create_directories(root.path(kFolder));
    ::chmod(root.path(kFolder).c_str(), 0755);
    root.write(kLinkedLog, "");
    fs::create_symlink(root.path(kLinkedLog), root.path("/ramcache/solvane/errorlog.log"));
    d.Command_Out.Ntp_Date.set("Dec  4 2026 20:41:03");
    d.Command_Out.Offset_Text.set("100");
    d.Command_Out.Ref_Name.set("GPS");
    d.qual.Sync_En = 1;
    clock.set(2026, 12, 4, 20, 41, 3);
    second = take_handled_second(clock);
  }
  void TearDown() override {
    if (mounted) ::umount2(root.path("/ramcache").c_str(), MNT_DETACH);
  }

  // Writes one file of zeros until the disk refuses more; returns its path.
  std::string fill_bytes(const char* name = "filler") {
    const std::string path = root.path(kFolder) + "/" + name;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    EXPECT_TRUE(fd.valid());
    const std::string block(1024, '\0');
    while (::write(fd.get(), block.data(), block.size()) > 0) {
    }
    const std::string byte(1, '\0');
    while (::write(fd.get(), byte.data(), 1) > 0) {
    }
    return path;
  }
  // Makes empty files until no inode is left.
  void fill_inodes() {
    for (int i = 0;; ++i) {
      UniqueFd fd(::open((root.path(kFolder) + "/inode" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC,
                         0644));
      if (!fd.valid()) break;
    }
  }
  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const auto& entry : fs::directory_iterator(root.path(kFolder))) list.push_back(entry.path().filename());
    return list;
  }
  std::vector<std::string> temporaries() const {
    std::vector<std::string> list;
    for (const std::string& name : names()) {
      for (const char* target : {"ntp_data.txt.", "snmp.txt.", "status.json.", "solvane.prom."}) {
        if (name.rfind(target, 0) == 0) list.push_back(name);
      }
    }
    return list;
  }
  std::string read(const std::string& name) const { return root.read(std::string(kFolder) + "/" + name); }

  TempRoot root;
  bool mounted = false;
  FakeClock clock;
  RecordingRunner runner;
  Platform os{root.root(), clock, runner};
  RegisterCommand registers{os.root};
  Daemon d{os, registers};
  HandledSecond second;
  Insight insight;  // the worker's, handed to the PPS thread and the monitor
};

// Full in bytes and then in inodes: each status file keeps its last whole
// version, no temporary file is left, and the failure is counted and said.
TEST_F(TmpfsTest, FullDiskKeepsTheLastWholeStatusFiles) {
  filter_offset(d);
  if (const auto shown = FileWrite(d, 1, second)) note_status_figures(insight, *shown);
  insight_pass(d, insight);
  const std::string html = read("ntp_data.txt");
  const std::string snmp = read("snmp.txt");
  const std::string status = read("status.json");
  const std::string metrics = read("solvane.prom");
  ASSERT_NE(html.find("</tr></table><br></div>\n"), std::string::npos);
  ASSERT_NE(status.find("\"ramdisk\""), std::string::npos);

  const std::string filler = fill_bytes();
  d.Command_Out.Offset_Text.set("-250");
  clock.advance_seconds(1);
  filter_offset(d);
  if (const auto shown = FileWrite(d, 1, second)) note_status_figures(insight, *shown);
  insight_pass(d, insight);
  EXPECT_EQ(read("ntp_data.txt"), html);
  EXPECT_EQ(read("snmp.txt"), snmp);
  EXPECT_EQ(read("status.json"), status);
  EXPECT_EQ(read("solvane.prom"), metrics);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  EXPECT_GE(d.ramdisk.write_failures.load(), 1U);
  EXPECT_NE(root.read(kLinkedLog).find("RAM disk: writing "), std::string::npos);

  fs::remove(filler);
  fill_inodes();
  filter_offset(d);
  if (const auto shown = FileWrite(d, 1, second)) note_status_figures(insight, *shown);
  insight_pass(d, insight);
  EXPECT_EQ(read("ntp_data.txt"), html);
  EXPECT_EQ(read("status.json"), status);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// A graph line that does not fit leaves no part of itself; a graph file
// that cannot get its first line is not left behind empty.
TEST_F(TmpfsTest, GraphLineIsAppendedWholeOrNotAtAll) {
  const std::string graph = "ptp_data_2026~12~04_20-41";
  // A line of 45 characters crosses the page boundary 20 bytes on.
  const std::string earlier(4096 - 20, 'x');
  root.write(std::string(kFolder) + "/" + graph, earlier);
  const std::string filler = fill_bytes();
  Calculate_offset(d, second);
  EXPECT_EQ(read(graph), earlier);
  EXPECT_GE(d.ramdisk.write_failures.load(), 1U);

  clock.advance_seconds(60);
  second = take_handled_second(clock);
  Calculate_offset(d, second);
  EXPECT_FALSE(fs::exists(root.path(kFolder) + "/ptp_data_2026~12~04_20-42"));

  fs::remove(filler);
  Calculate_offset(d, second);
  EXPECT_EQ(read("ptp_data_2026~12~04_20-42"), "[new Date(\"12/04/2026 20:42:03\"), 100],\n");
}

// The monitor's pass makes room on the real disk: the oldest graph files go
// and the status files can be written again.
TEST_F(TmpfsTest, PassMakesRoomForTheStatusFiles) {
  d.settings.RAMDISK_MIN_FREE_KB = 8;
  d.settings.RAMDISK_MIN_FREE_INODES = 4;
  for (int minute = 0; minute < 40; ++minute) {
    char name[64];
    std::snprintf(name, sizeof name, "ptp_data_2026~12~04_19-%02d", minute);
    root.write(std::string(kFolder) + "/" + name, std::string(100, 'g'));
  }
  // The fillers are someone else's; only graph files go.
  fill_bytes("zz-filler");
  fill_inodes();
  ramdisk_pass(d);
  EXPECT_GT(d.ramdisk.graph_files_removed.load(), 0U);
  EXPECT_FALSE(fs::exists(root.path(kFolder) + "/ptp_data_2026~12~04_19-00"));
  EXPECT_TRUE(fs::exists(root.path(kFolder) + "/ptp_data_2026~12~04_19-39"));
  EXPECT_GE(d.ramdisk.free_inodes.load(), 4);
  filter_offset(d);
  FileWrite(d, 1, second);
  EXPECT_NE(read("snmp.txt").find("offset 100\n"), std::string::npos);
}

}  // namespace
}  // namespace solvane
