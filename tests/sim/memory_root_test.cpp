// The simulation's board root in memory: taken from the host folder with its
// folders, modes and links, worked on in memory only, and written back so
// that the host folder shows what the run left; the stand-ins' file tools
// act on it; a run in memory gives the trace a run on the disk gives; a RAM
// disk of N MiB is full at N MiB.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board_files.h"
#include "board/board_state.h"
#include "sim/memory_root.h"
#include "sim/simulation.h"
#include "sim/virtual_runner.h"
#include "testing/temp_root.h"

namespace fs = std::filesystem;

namespace solvane::sim {
namespace {

unsigned host_mode(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0;
}

std::string host_link(const std::string& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

TEST(MemoryRootTest, TakesTheRootAndWritesBackWhatTheRunLeft) {
  TempRoot scratch;
  const std::string root = scratch.dir() + "/board";
  fs::create_directories(root + "/mnt/D");
  fs::create_directories(root + "/usr/bin/Solvane");
  ASSERT_TRUE(write_file_whole(root + "/mnt/D/settings", "kept\n"));
  ASSERT_TRUE(write_file_whole(root + "/usr/bin/Solvane/tool", "#!/bin/sh\n"));
  ::chmod((root + "/usr/bin/Solvane/tool").c_str(), 0755);
  ASSERT_TRUE(write_file_whole(root + "/mnt/D/gone", "removed by the run\n"));
  fs::create_symlink(root + "/mnt/D/settings", root + "/usr/bin/Solvane/settings");

  MemoryFiles memory(root + "/usr/bin/Solvane");
  std::vector<std::string> loaded;
  ASSERT_EQ("", load_root(memory, root, MemoryRootSize{}, &loaded));
  EXPECT_EQ("kept\n", memory.content(root + "/mnt/D/settings").value_or(""));
  EXPECT_EQ("kept\n", memory.content("settings").value_or("")) << "the link, relative to the working folder";
  EXPECT_EQ(0755u, memory.look(root + "/usr/bin/Solvane/tool", true)->mode);

  // The run: a change, a removal, a new file in a new folder, a new link.
  ASSERT_TRUE(write_file_whole(memory, root + "/mnt/D/settings", "changed\n"));
  ASSERT_EQ(0, memory.remove(root + "/mnt/D/gone"));
  ASSERT_EQ(0, memory.make_folder(root + "/ramcache/solvane", 0755));
  ASSERT_TRUE(write_file_whole(memory, root + "/ramcache/solvane/status", "new\n"));
  ASSERT_EQ(0, memory.make_link(root + "/mnt/D/settings", root + "/ramcache/solvane/link"));
  // Nothing of it reaches the host meanwhile.
  EXPECT_EQ("kept\n", read_file(root + "/mnt/D/settings").value_or(""));
  EXPECT_TRUE(fs::exists(root + "/mnt/D/gone"));
  EXPECT_FALSE(fs::exists(root + "/ramcache"));
  // A file the run's owner writes beside it (a trace) is no part of it.
  ASSERT_TRUE(write_file_whole(root + "/trace", "1 q=1\n"));

  ASSERT_EQ("", save_root(memory, root, loaded));
  EXPECT_EQ("changed\n", read_file(root + "/mnt/D/settings").value_or(""));
  EXPECT_FALSE(fs::exists(root + "/mnt/D/gone"));
  EXPECT_EQ("new\n", read_file(root + "/ramcache/solvane/status").value_or(""));
  EXPECT_EQ(root + "/mnt/D/settings", host_link(root + "/ramcache/solvane/link"));
  EXPECT_EQ(root + "/mnt/D/settings", host_link(root + "/usr/bin/Solvane/settings"));
  EXPECT_EQ(0755u, host_mode(root + "/usr/bin/Solvane/tool"));
  EXPECT_EQ("1 q=1\n", read_file(root + "/trace").value_or(""));
}

TEST(MemoryRootTest, TheRamDiskAndTheFlashAreMountsOfTheirSize) {
  TempRoot scratch;
  const std::string root = scratch.dir() + "/board";
  fs::create_directories(root + "/mnt/D");
  ASSERT_TRUE(write_file_whole(root + "/mnt/D/big", std::string(3 * 4096, 'x')));
  MemoryFiles memory;
  MemoryRootSize size;
  size.ramdisk_bytes = 16 * 4096;
  size.ramdisk_inodes = 10;
  size.flash_bytes = 8 * 4096;
  std::vector<std::string> loaded;
  ASSERT_EQ("", load_root(memory, root, size, &loaded));
  const auto ramdisk = memory.free_room(root + "/ramcache");
  ASSERT_TRUE(ramdisk);
  EXPECT_EQ(16u * 4096, ramdisk->bytes);
  EXPECT_EQ(10u, ramdisk->inodes);
  // What the flash held when taken counts against it.
  EXPECT_EQ(5u * 4096, memory.free_room(root + "/mnt/D")->bytes);
  EXPECT_FALSE(write_file_whole(memory, root + "/ramcache/too-big", std::string(17 * 4096, 'y')));
  EXPECT_EQ(ENOSPC, errno);
}

// A clock the file tools never wait on (nothing is slow or hanging).
class StillClock final : public BoardClock {
 public:
  std::int64_t now_ns() override { return 1767225600LL * 1000000000; }
  void sleep_until_ns(std::int64_t) override {}
};

TEST(MemoryRootTest, TheFileToolsActOnTheMemoryFiles) {
  TempRoot scratch;
  const std::string root = scratch.dir() + "/board";
  CreateOptions create;
  create.bin_dir = root + "/board";
  std::string error;
  ASSERT_TRUE(create_board_root(root, create, &error)) << error;
  MemoryFiles memory(root + "/usr/bin/Solvane");
  std::vector<std::string> loaded;
  ASSERT_EQ("", load_root(memory, root, MemoryRootSize{}, &loaded));
  StillClock clock;
  VirtualRunner runner(root, clock, nullptr);
  BoardSettings settings;
  settings.running = true;
  runner.link_board({[settings] { return settings; }, {}, &memory});

  const std::string r = root + "/ramcache";
  EXPECT_EQ(0, runner.shell("mkdir -p " + r + "/a/b"));
  EXPECT_EQ(0, runner.shell("touch " + r + "/a/f"));
  EXPECT_EQ(0, runner.shell("ln -s " + r + "/a/f " + r + "/l"));
  ASSERT_TRUE(write_file_whole(memory, r + "/a/f", "text\n"));
  EXPECT_EQ(0, runner.shell("cp " + r + "/a/f " + r + "/g"));
  EXPECT_EQ(0, runner.shell("mv " + r + "/g " + r + "/a/b/h"));
  EXPECT_EQ(0, runner.shell("rm -f " + r + "/l"));

  EXPECT_EQ(FileInfo::Kind::Folder, memory.look(r + "/a/b", false)->kind);
  EXPECT_EQ("text\n", memory.content(r + "/a/b/h").value_or(""));
  EXPECT_FALSE(memory.look(r + "/g", false));
  EXPECT_FALSE(memory.look(r + "/l", false));
  EXPECT_FALSE(fs::exists(r)) << "nothing on the host";
  // Each call in the board's log, in memory as well.
  const std::vector<LogEntry> log = read_log(memory, root);
  ASSERT_EQ(6u, log.size());
  EXPECT_EQ("mkdir", log[0].name);
  EXPECT_EQ("rm", log[5].name);
  EXPECT_TRUE(read_log(root).empty());
}

std::string text_of(const std::string& path) { return read_file(path, 1 << 26).value_or("?"); }

TEST(MemoryRootTest, ARunInMemoryGivesTheTraceAndFilesOfARunOnTheDisk) {
  TempRoot scratch;
  std::string traces[2];
  std::string logs[2];
  std::string calls[2];
  for (int i = 0; i < 2; ++i) {
    SimOptions options;
    // The same root path for both: the files name it.
    options.root = scratch.dir() + "/board";
    options.trace_path = scratch.dir() + "/trace" + std::to_string(i);
    options.duration_s = 900;
    options.seed = 3;
    options.root_in_memory = i == 1;
    options.scenario = {{300, "gnss lost", 0}, {360, "gnss locked", 0}, {500, kWorkerRestart, 0}};
    simulate(options);
    traces[i] = text_of(options.trace_path);
    logs[i] = text_of(options.root + "/mnt/D/errorlog.log");
    calls[i] = text_of(log_path(options.root));
  }
  EXPECT_GT(traces[0].size(), 1000u);
  EXPECT_TRUE(traces[0] == traces[1]) << "the traces differ";
  EXPECT_EQ(logs[0], logs[1]);
  EXPECT_TRUE(calls[0] == calls[1]) << "the board's call logs differ";
}

TEST(MemoryRootTest, AFullRamDiskIsFullAtItsSize) {
  TempRoot scratch;
  SimOptions options;
  options.root = scratch.dir() + "/board";
  options.duration_s = 300;
  options.ramdisk_mib = 1;
  // The RAM disk all but full before the worker starts.
  options.prepare = [](const std::string& root) {
    fs::create_directories(root + "/ramcache");
    ASSERT_TRUE(write_file_whole(root + "/ramcache/filler", std::string((1 << 20) - 4096, 'f')));
  };
  simulate(options);
  const std::string log = text_of(options.root + "/mnt/D/errorlog.log");
  EXPECT_NE(std::string::npos, log.find("RAM disk low")) << log;
  EXPECT_EQ(static_cast<std::size_t>((1 << 20) - 4096), text_of(options.root + "/ramcache/filler").size());
}

}  // namespace
}  // namespace solvane::sim
