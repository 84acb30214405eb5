// The RAM disk: its folder checked before anything is written into it, the
// free room measured and kept by removing the oldest graph files, and what
// writes into it came to, shown in status.json and the metrics. The free
// room here comes from a model of a small disk; tests/status/
// ramdisk_tmpfs_test.cpp fills a real one.
#include "storage/ramdisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "settings/settings.h"
#include "hw/register_command.h"
#include "telemetry/publisher.h"
#include "status/status_files.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/temp_root.h"
#include "timing/offset_filter.h"

namespace fs = std::filesystem;

namespace solvane {
namespace {

constexpr const char* kFolder = "/ramcache/solvane";
constexpr const char* kLinkedLog = "/mnt/D/errorlog.log";
constexpr std::uint64_t kPage = 4096;

// A small disk holding only the folder: every regular file takes whole
// pages and one inode; filler bytes stand for someone else's file.
class ModelDisk final : public DiskSpace {
 public:
  ModelDisk(std::uint64_t bytes, std::uint64_t inodes) : bytes_(bytes), inodes_(inodes) {}

  std::optional<FreeRoom> free_room(const std::string& path) override {
    ++asked;
    std::error_code error;
    std::uint64_t used = filler;
    std::uint64_t files = 0;
    for (const auto& entry : fs::directory_iterator(path, error)) {
      ++files;
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      used += (entry.file_size() + kPage - 1) / kPage * kPage;
    }
    if (error) return std::nullopt;
    FreeRoom room;
    room.bytes = used < bytes_ ? bytes_ - used : 0;
    room.inodes = files < inodes_ ? inodes_ - files : 0;
    return room;
  }

  std::uint64_t filler = 0;
  int asked = 0;

 private:
  std::uint64_t bytes_;
  std::uint64_t inodes_;
};

std::string graph_name(int day, int hour, int minute) {
  char name[64];
  std::snprintf(name, sizeof name, "ptp_data_2026~12~%02d_%02d-%02d", day, hour, minute);
  return name;
}

// A RAM-disk folder with the start-up files and the status files in it, on
// a model disk of 100 pages and 60 inodes.
class Scene {
 public:
  Scene() {
    fs::create_directories(root.path(kFolder));
    ::chmod(root.path(kFolder).c_str(), 0755);
    root.write(kLinkedLog, "");
    fs::create_symlink(root.path(kLinkedLog), root.path("/ramcache/solvane/errorlog.log"));
    for (const char* name : {"ptp_data_0000_00_01", "ptp_data_0000_00_02", "ptp_data_0000_00_03",
                             "09_05_2026-12-04.time", "ntp.drift"}) {
      in_folder(name, "");
    }
    in_folder("ntp_data.txt", std::string(1500, 'h'));
    in_folder("snmp.txt", std::string(300, 's'));
    os.disk = &disk;
    d.settings.RAMDISK_MIN_FREE_KB = 64;     // 16 pages
    d.settings.RAMDISK_MIN_FREE_INODES = 8;
  }

  void in_folder(const std::string& name, const std::string& content) {
    root.write(std::string(kFolder) + "/" + name, content);
  }
  // Graph files of consecutive minutes from 4 December 00:00, one page each.
  void graph_files(int count) {
    for (int i = 0; i < count; ++i) in_folder(graph_name(4 + i / 1440, i / 60 % 24, i % 60), std::string(2700, 'g'));
  }
  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const auto& entry : fs::directory_iterator(root.path(kFolder))) list.push_back(entry.path().filename());
    std::sort(list.begin(), list.end());
    return list;
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(root.read(kLinkedLog));
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(20));
    return lines;
  }

  TempRoot root;
  FakeClock clock;
  RecordingRunner runner;
  ModelDisk disk{100 * kPage, 60};
  Platform os{root.root(), clock, runner};
  RegisterCommand registers{os.root};
  Daemon d{os, registers};
  Insight insight;  // the worker's, handed to the PPS thread and the monitor
};

class RamDiskTest : public ::testing::Test, public Scene {};

TEST_F(RamDiskTest, RoomyDiskLosesNothingAndLogsNothing) {
  graph_files(20);
  const std::vector<std::string> before = names();
  ramdisk_pass(d);
  EXPECT_EQ(names(), before);
  EXPECT_EQ(d.ramdisk.graph_files_removed.load(), 0U);
  EXPECT_FALSE(d.ramdisk.low.load());
  EXPECT_TRUE(log_lines().empty());
  const auto room = disk.free_room(root.path(kFolder));
  EXPECT_EQ(d.ramdisk.free_bytes.load(), static_cast<std::int64_t>(room->bytes));
  EXPECT_EQ(d.ramdisk.free_inodes.load(), static_cast<std::int64_t>(room->inodes));
}

// Under either minimum the oldest graph files go until both are a quarter
// above it again; nothing else in the folder is touched, and a disk that
// pruning set right needs no warning.
TEST_F(RamDiskTest, ShortDiskLosesTheOldestGraphFilesOnly) {
  struct Case {
    const char* description;
    std::uint64_t pages, inodes;
    int graph_files;
    std::uint64_t removed;
  };
  const Case cases[] = {
      // The status files take 2 pages; 20 pages are the 64 KiB minimum plus
      // a quarter.
      {"bytes: 85 files leave 13 of 100 pages", 100, 1000, 85, 7},
      // 8 other entries; 10 inodes are the 8-inode minimum plus a quarter.
      {"inodes: 45 files leave 7 of 60 inodes", 1000, 60, 45, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    Scene t;
    t.disk = ModelDisk(c.pages * kPage, c.inodes);
    t.graph_files(c.graph_files);
    std::vector<std::string> expected = t.names();
    for (std::uint64_t i = 0; i < c.removed; ++i) {
      expected.erase(std::find(expected.begin(), expected.end(),
                               graph_name(4, static_cast<int>(i) / 60, static_cast<int>(i) % 60)));
    }

    ramdisk_pass(t.d);

    EXPECT_EQ(t.names(), expected);
    EXPECT_EQ(t.d.ramdisk.graph_files_removed.load(), c.removed);
    EXPECT_FALSE(t.d.ramdisk.low.load());
    EXPECT_TRUE(t.log_lines().empty());
  }
}

// Someone else's file fills the disk: every graph file but the newest goes,
// the room stays short, and that is said once; once the file is gone the
// recovery is said once.
TEST_F(RamDiskTest, RoomThatStaysShortIsLoggedOnceAndItsRecoveryOnce) {
  graph_files(10);
  disk.filler = 90 * kPage;
  ramdisk_pass(d);
  ramdisk_pass(d);
  EXPECT_TRUE(d.ramdisk.low.load());
  EXPECT_EQ(d.ramdisk.graph_files_removed.load(), 9U);
  const std::vector<std::string> left = names();
  EXPECT_EQ(std::count_if(left.begin(), left.end(), is_graph_file_name), 1);
  EXPECT_NE(std::find(left.begin(), left.end(), graph_name(4, 0, 9)), left.end());
  EXPECT_NE(std::find(left.begin(), left.end(), "ptp_data_0000_00_01"), left.end());
  EXPECT_NE(std::find(left.begin(), left.end(), "09_05_2026-12-04.time"), left.end());
  EXPECT_NE(std::find(left.begin(), left.end(), "errorlog.log"), left.end());
  ASSERT_EQ(log_lines().size(), 1U);
  EXPECT_EQ(log_lines()[0], "RAM disk low: 28 KiB and 51 inodes free (minimum 64 KiB and 8 inodes)");

  disk.filler = 0;
  ramdisk_pass(d);
  ramdisk_pass(d);
  EXPECT_FALSE(d.ramdisk.low.load());
  ASSERT_EQ(log_lines().size(), 2U);
  EXPECT_EQ(log_lines()[1], "RAM disk recovered: 388 KiB and 51 inodes free (minimum 64 KiB and 8 inodes)");
}

TEST_F(RamDiskTest, MinimumOfZeroRemovesNothing) {
  d.settings.RAMDISK_MIN_FREE_KB = 0;
  d.settings.RAMDISK_MIN_FREE_INODES = 0;
  graph_files(45);
  disk.filler = 90 * kPage;
  ramdisk_pass(d);
  EXPECT_EQ(d.ramdisk.graph_files_removed.load(), 0U);
  EXPECT_FALSE(d.ramdisk.low.load());
}

TEST_F(RamDiskTest, GraphFileNames) {
  EXPECT_TRUE(is_graph_file_name("ptp_data_2026~12~04_20-41"));
  for (const char* name : {"ptp_data_0000_00_01", "ptp_data_2026~12~04_20-41.XXXXXX", "ptp_data_2026~12~04_20-4",
                           "ptp_data_2026~12~04_20-4x", "ptp_data_226~12~04_20-41", "ntp_data.txt", "status.json",
                           "09_05_2026-12-04.time", "errorlog.log", "ptp_data_+026~12~04_20-41"}) {
    EXPECT_FALSE(is_graph_file_name(name)) << name;
  }
}

// A failed write is counted each time and said once, until a write succeeds.
TEST_F(RamDiskTest, FailedWritesAreCountedAndSaidOncePerRun) {
  note_ramdisk_write(d, "status.json", ENOSPC);
  note_ramdisk_write(d, "snmp.txt", ENOSPC);
  note_ramdisk_write(d, "status.json", 0);
  note_ramdisk_write(d, "a graph file", EDQUOT);
  EXPECT_EQ(d.ramdisk.write_failures.load(), 3U);
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], "RAM disk: writing status.json failed: " + std::string(std::strerror(ENOSPC)));
  EXPECT_EQ(lines[1], "RAM disk: writing a graph file failed: " + std::string(std::strerror(EDQUOT)));
}

// On a full RAM disk appends to the graph file still fit while every
// replaced file fails: their successes do not end the fault, so the log gets
// one line, not one a second. The failing write's own success ends it.
TEST_F(RamDiskTest, OtherWritesSucceedingDoNotSayAFailureAgain) {
  for (int second = 0; second < 5; ++second) {
    note_ramdisk_write(d, "status.json", ENOSPC);
    note_ramdisk_write(d, "a graph file", 0);
    note_ramdisk_write(d, "snmp.txt", ENOSPC);
  }
  EXPECT_EQ(d.ramdisk.write_failures.load(), 10U);
  EXPECT_EQ(log_lines().size(), 1U);
  note_ramdisk_write(d, "status.json", 0);
  note_ramdisk_write(d, "snmp.txt", ENOSPC);
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[1], "RAM disk: writing snmp.txt failed: " + std::string(std::strerror(ENOSPC)));
}

TEST_F(RamDiskTest, StatusJsonAndMetricsShowTheRoom) {
  disk = ModelDisk(100 * kPage, 1000);
  graph_files(85);
  ramdisk_pass(d);
  note_ramdisk_write(d, "snmp.txt", ENOSPC);
  insight_pass(d, insight);

  const auto doc = nlohmann::json::parse(root.read("/ramcache/solvane/status.json"));
  const auto& r = doc["ramdisk"];
  EXPECT_EQ(r["free_bytes"], d.ramdisk.free_bytes.load());
  EXPECT_EQ(r["free_inodes"], d.ramdisk.free_inodes.load());
  EXPECT_EQ(r["min_free_bytes"], 65536);
  EXPECT_EQ(r["min_free_inodes"], 8);
  EXPECT_EQ(r["low"], false);
  EXPECT_EQ(r["write_failures"], 1);
  EXPECT_EQ(r["graph_files_removed"], 7);

  const std::string metrics = root.read("/ramcache/solvane/solvane.prom");
  for (const std::string& line : {"solvane_ramdisk_free_bytes " + std::to_string(d.ramdisk.free_bytes.load()),
                                 "solvane_ramdisk_free_inodes " + std::to_string(d.ramdisk.free_inodes.load()),
                                 std::string("# TYPE solvane_ramdisk_write_failures_total counter"),
                                 std::string("solvane_ramdisk_write_failures_total 1"),
                                 std::string("# TYPE solvane_ramdisk_graph_files_removed_total counter"),
                                 std::string("solvane_ramdisk_graph_files_removed_total 7"),
                                 std::string("solvane_ramdisk_low 0")}) {
    EXPECT_NE(metrics.find(line + "\n"), std::string::npos) << line;
  }
}

TEST_F(RamDiskTest, RoomNotYetMeasuredIsNull) {
  insight_pass(d, insight);
  const auto doc = nlohmann::json::parse(root.read("/ramcache/solvane/status.json"));
  EXPECT_TRUE(doc["ramdisk"]["free_bytes"].is_null());
  EXPECT_TRUE(doc["ramdisk"]["free_inodes"].is_null());
  EXPECT_EQ(root.read("/ramcache/solvane/solvane.prom").find("\nsolvane_ramdisk_free_bytes "), std::string::npos);
}

// The files the web interface reads are whole replacements made private
// and then opened to readers; no temporary file stays behind.
TEST_F(RamDiskTest, ReplacedFilesAreReadableByAllAndLeaveNoTemporary) {
  filter_offset(d);
  if (const auto shown = FileWrite(d, 1, HandledSecond{})) note_status_figures(insight, *shown);
  insight_pass(d, insight);
  for (const char* name : {"ntp_data.txt", "snmp.txt", "status.json", "solvane.prom"}) {
    struct stat info {};
    ASSERT_EQ(::stat((root.path(kFolder) + "/" + name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0644U) << name;
  }
  for (const auto& name : names()) {
    for (const char* replaced : {"ntp_data.txt.", "snmp.txt.", "status.json.", "solvane.prom."}) {
      EXPECT_NE(name.rfind(replaced, 0), 0U) << name;
    }
  }
}

// A worker killed between making a temporary file and renaming it leaves
// the temporary; the next worker's start removes it and nothing else.
TEST_F(RamDiskTest, StaleTemporariesGoAtTheStart) {
  for (const char* name : {"ntp_data.txt.a1B2c3", "snmp.txt.ZZZZZZ", "status.json.000000", "solvane.prom.q-_x9A"}) {
    in_folder(name, "partial");
  }
  const std::vector<std::string> kept = {"ntp_data.txt.short", "status.json.seven77", "other.txt.a1B2c3",
                                         graph_name(4, 0, 0)};
  for (const std::string& name : kept) in_folder(name, "kept");
  std::vector<std::string> expected = names();
  expected.erase(std::remove_if(expected.begin(), expected.end(),
                                [](const std::string& n) {
                                  return n == "ntp_data.txt.a1B2c3" || n == "snmp.txt.ZZZZZZ" ||
                                         n == "status.json.000000" || n == "solvane.prom.q-_x9A";
                                }),
                 expected.end());
  remove_stale_temporaries(d);
  EXPECT_EQ(names(), expected);
}

// A folder that is not the daemon's own: nothing is written into it (not
// through a link, not into a folder others can write to), that is said once
// in the persistent log, and the figures go on.
TEST_F(RamDiskTest, FolderThatIsNotTheDaemonsOwnGetsNothing) {
  struct Case {
    const char* description;
    void (*make)(Scene& t);
    const char* fault;
  };
  const Case cases[] = {
      {"symbolic link",
       [](Scene& t) {
         fs::create_directories(t.root.path("/elsewhere"));
         fs::rename(t.root.path(kFolder), t.root.path("/moved"));
         fs::create_directory_symlink(t.root.path("/elsewhere"), t.root.path(kFolder));
       },
       "is a symbolic link"},
      {"writable by others", [](Scene& t) { ::chmod(t.root.path(kFolder).c_str(), 0777); },
       "is writable by others"},
      {"a plain file",
       [](Scene& t) {
         fs::rename(t.root.path(kFolder), t.root.path("/moved"));
         t.root.write(kFolder, "");
       },
       "is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    Scene t;
    c.make(t);
    t.d.qual.Sync_En = 1;
    t.d.Command_Out.Offset_Text.set("100");
    filter_offset(t.d);
    FileWrite(t.d, 1, HandledSecond{});
    filter_offset(t.d);
    if (const auto shown = FileWrite(t.d, 1, HandledSecond{})) note_status_figures(t.insight, *shown);
    insight_pass(t.d, t.insight);
    t.d.settings.RAMDISK_MIN_FREE_KB = 1 << 30;
    ramdisk_pass(t.d);

    EXPECT_FALSE(fs::exists(t.root.path("/elsewhere/ntp_data.txt")));
    EXPECT_FALSE(fs::exists(t.root.path("/elsewhere/status.json")));
    if (fs::is_directory(t.root.path(kFolder)) && !fs::is_symlink(t.root.path(kFolder))) {
      EXPECT_EQ(t.root.read("/ramcache/solvane/ntp_data.txt"), std::string(1500, 'h'));
      EXPECT_FALSE(fs::exists(t.root.path("/ramcache/solvane/status.json")));
      EXPECT_FALSE(fs::exists(t.root.path("/ramcache/solvane/lock")));
    }
    EXPECT_TRUE(t.runner.shell_lines().empty());
    // The filter went on: two qualified seconds of 100 ns.
    EXPECT_EQ(t.d.filter.Jitter, 18);
    const std::vector<std::string> lines = t.log_lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0], std::string("RAM disk: /ramcache/solvane ") + c.fault + "; status files not written");
  }
}

TEST_F(RamDiskTest, FolderOfAnotherUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
  ASSERT_EQ(::chown(root.path(kFolder).c_str(), 65534, 65534), 0);
  filter_offset(d);
  FileWrite(d, 1, HandledSecond{});
  EXPECT_EQ(root.read("/ramcache/solvane/ntp_data.txt"), std::string(1500, 'h'));
  EXPECT_NE(root.read(kLinkedLog).find("RAM disk: /ramcache/solvane is owned by another user; status files not written"),
            std::string::npos);
}

}  // namespace
}  // namespace solvane
