// The simulation's file faults on the board root in memory: what each
// scenario line makes a call give, where links lead, and that its end undoes
// it.
#include "sim/file_faults.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/safe_file.h"
#include "sim/memory_root.h"
#include "testing/temp_root.h"

namespace fs = std::filesystem;

namespace solvane::sim {
namespace {

// One fault to test: the line in on is given to FileFaults::apply, call must then return error,
// and after the line in off it must return 0 again.
struct Case {
  const char* on;
  const char* off;
  std::function<int(Files&, const TempRoot&)> call;  // 0 or an errno
  int error;
};

int replace_status(Files& f, const TempRoot& r) {
  return replace_file(f, r.path("/ramcache/solvane/status.json"), "{}\n");
}
int append_graph(Files& f, const TempRoot& r) {
  return append_whole(f, r.path("/ramcache/solvane/graph"), "[x],\n");
}
int write_settings(Files& f, const TempRoot& r) { return replace_file(f, r.path("/mnt/D/max_jitter"), "9\n"); }
// Opens the RAM disk's errorlog.log, a link to the flash's file, in append mode; returns 0 if a
// stream opened, else errno as the failed open left it.
int log_through_the_link(Files& f, const TempRoot& r) {
  FilePtr log = f.open_stream(r.path("/ramcache/solvane/errorlog.log"), "a");
  return log ? 0 : errno;
}

TEST(FileFaultsSimTest, EachLineFailsItsCallsUntilItsEnd) {
  const std::vector<Case> cases = {
      {"ramdisk full on", "ramdisk full off", replace_status, ENOSPC},
      {"ramdisk full on", "ramdisk full off", append_graph, ENOSPC},
      {"ramdisk inodes-out on", "ramdisk inodes-out off", replace_status, ENOSPC},
      {"eio on /ramcache/solvane", "eio off /ramcache/solvane", replace_status, EIO},
      {"eio on /ramcache/solvane/graph", "eio off /ramcache/solvane/graph", append_graph, EIO},
      {"flash read-only on", "flash read-only off", write_settings, EROFS},
      // The error log's link leads to the flash: the RAM disk's faults leave it.
      {"ramdisk full on", "ramdisk full off", log_through_the_link, 0},
      {"flash read-only on", "flash read-only off", log_through_the_link, EROFS},
  };
  for (const Case& c : cases) {
    // Several cases share an on line, so the index, taken from the pointer's distance to the
    // vector's start, tells them apart (the seventh case is "case 6").
    SCOPED_TRACE(std::string(c.on) + ": case " + std::to_string(&c - cases.data()));
    // A fresh root and fresh MemoryFiles per case, so nothing written or faulted in one case
    // reaches the next.
    TempRoot root;
    fs::create_directories(root.path("/ramcache/solvane"));
    root.write("/mnt/D/errorlog.log", "");
    root.write("/mnt/D/max_jitter", "100\n");
    fs::create_symlink(root.path("/mnt/D/errorlog.log"), root.path("/ramcache/solvane/errorlog.log"));
    MemoryFiles files(root.path(""), host_files().user());
    std::vector<std::string> loaded;
    // The host tree must be complete before this point, since the memory files are loaded from it
    // here; an empty string means the load succeeded.
    ASSERT_EQ("", load_root(files, root.path(""), MemoryRootSize{}, &loaded));
    FileFaults faults(files, root.path(""));
    EXPECT_FALSE(faults.any());
    ASSERT_TRUE(faults.apply(c.on));
    EXPECT_TRUE(faults.any());
    EXPECT_EQ(c.call(files, root), c.error);
    ASSERT_TRUE(faults.apply(c.off));
    EXPECT_FALSE(faults.any());
    // The same call after the off line must succeed, showing that the end of a fault undoes it.
    EXPECT_EQ(c.call(files, root), 0);
  }
}

TEST(FileFaultsSimTest, OtherCommandsAreNotTheirs) {
  MemoryFiles files("/nowhere", 0);
  FileFaults faults(files, "/nowhere");
  // Lines that are not whole file-fault lines, such as "ramdisk full" without on or off, are
  // refused and activate nothing.
  for (const char* command : {"gnss lost", "ramdisk full", "eio", "worker restart"}) {
    EXPECT_FALSE(faults.apply(command)) << command;
  }
  EXPECT_FALSE(faults.any());
}

}  // namespace
}  // namespace solvane::sim
