// The daemon's publication on files kept in memory that fail as a real
// file system fails: a full RAM disk, one out of inodes, EIO on writes in
// the status folder, a read-only flash. The daemon writes what it can, says
// the failure once in the error log and status.json, and writes everything
// again once the fault ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "hw/register_command.h"
#include "platform/errorlog.h"
#include "platform/memory_files.h"
#include "settings/settings.h"
#include "status/status_files.h"
#include "storage/ramdisk.h"
#include "telemetry/publisher.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "timing/offset_filter.h"

namespace solvane {
namespace {

constexpr const char* kRoot = "/board";
constexpr std::uint64_t kMiB = 1024 * 1024;

// A board root in memory: a 64 MiB RAM disk, a flash, the status folder
// and the error log's link from the RAM disk to the flash.
class Scene {
 public:
  Scene() {
    files.mount(os.path("/ramcache"), 64 * kMiB, 16384);
    files.mount(os.path("/mnt/D"), 16 * kMiB, 4096);
    EXPECT_TRUE(files.put(os.path("/mnt/D/errorlog.log"), ""));
    EXPECT_EQ(files.make_folder(os.path("/ramcache/solvane"), 0755), 0);
    EXPECT_TRUE(files.link(os.path("/mnt/D/errorlog.log"), os.path(kErrorLogPath)));
  }

  // One second's status files and the status writer's pass.
  void publish() {
    filter_offset(d);
    if (const auto shown = FileWrite(d, 1, HandledSecond{})) note_status_figures(insight, *shown);
    ramdisk_pass(d);
    insight_pass(d, insight);
  }
  std::string log() { return files.content(os.path("/mnt/D/errorlog.log")).value_or(""); }
  std::string status() { return files.content(os.path("/ramcache/solvane/status.json")).value_or(""); }

  MemoryFiles files;
  FakeClock clock;
  RecordingRunner runner;
  Platform os{BoardRoot(kRoot), clock, runner, sysfs_lines(), files};
  RegisterCommand registers{os.root};
  Daemon d{os, registers};
  Insight insight;
};

struct FaultCase {
  const char* name;
  FileFault fault;
  const char* where;  // appliance path
  int error;
};

TEST(FileFaultsTest, RamDiskFaultsAreSaidOnceAndEndWithTheFault) {
  const FaultCase cases[] = {
      {"full RAM disk", FileFault::Full, "/ramcache", ENOSPC},
      {"no inodes left", FileFault::NoInodes, "/ramcache", ENOSPC},
      {"EIO in the status folder", FileFault::WriteEio, "/ramcache/solvane", EIO},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.publish();
    const std::string before = s.status();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(s.d.ramdisk.write_failures.load(), 0U);

    s.files.set_fault(c.fault, s.os.path(c.where));
    s.publish();
    s.publish();
    EXPECT_GT(s.d.ramdisk.write_failures.load(), 0U);
    // The last whole status.json stays for the web interface.
    EXPECT_EQ(s.status(), before);
    const std::string said = "failed: " + std::string(std::strerror(c.error));
    const std::string log = s.log();
    ASSERT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(log.find(said), log.rfind(said)) << "said more than once: " << log;

    s.files.clear_fault(c.fault, s.os.path(c.where));
    s.publish();
    const auto doc = nlohmann::json::parse(s.status());
    EXPECT_EQ(doc["ramdisk"]["write_failures"], s.d.ramdisk.write_failures.load());
    EXPECT_GT(doc["ramdisk"]["write_failures"].get<int>(), 0);
    EXPECT_EQ(s.d.ramdisk.failure_said.load(), nullptr);
    EXPECT_TRUE(s.files.content(s.os.path("/ramcache/solvane/ntp_data.txt")).has_value());
  }
}

TEST(FileFaultsTest, FullRamDiskShowsNoRoomAndRemovesOldGraphFiles) {
  Scene s;
  for (int minute = 0; minute < 3; ++minute) {
    char name[64];
    std::snprintf(name, sizeof name, "/ramcache/solvane/ptp_data_2026~12~04_00-%02d", minute);
    ASSERT_TRUE(s.files.put(s.os.path(name), "[x],\n"));
  }
  s.files.set_fault(FileFault::Full, s.os.path("/ramcache"));
  s.publish();
  EXPECT_EQ(s.d.ramdisk.free_bytes.load(), 0);
  EXPECT_TRUE(s.d.ramdisk.low.load());
  // All but the newest graph file go, and the room stays short.
  EXPECT_EQ(s.d.ramdisk.graph_files_removed.load(), 2U);
  EXPECT_NE(s.log().find("RAM disk low"), std::string::npos) << s.log();
  s.files.clear_fault(FileFault::Full, s.os.path("/ramcache"));
  s.publish();
  EXPECT_FALSE(s.d.ramdisk.low.load());
  EXPECT_NE(s.log().find("RAM disk recovered"), std::string::npos) << s.log();
}

TEST(FileFaultsTest, ReadOnlyFlashLosesTheLogLinesButNotTheStatusFiles) {
  Scene s;
  s.files.set_fault(FileFault::ReadOnly, s.os.path("/mnt/D"));
  EXPECT_EQ(log_printf(s.clock, s.files, s.os.path(kErrorLogPath).c_str(), kMaxLogSize, "lost"), -1);
  s.publish();
  EXPECT_FALSE(s.status().empty());
  EXPECT_EQ(s.log(), "");
  s.files.clear_fault(FileFault::ReadOnly, s.os.path("/mnt/D"));
  EXPECT_EQ(log_printf(s.clock, s.files, s.os.path(kErrorLogPath).c_str(), kMaxLogSize, "kept"), 0);
  EXPECT_NE(s.log().find("kept"), std::string::npos);
}

}  // namespace
}  // namespace solvane
