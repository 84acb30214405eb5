// The memory files: they answer as the host's files answer (the same
// sequence of calls leaves the same tree), keep room per mount, and fail as
// a real file system fails when a fault is set, until it is cleared.
#include "platform/memory_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/safe_file.h"
#include "testing/temp_root.h"

namespace fs = std::filesystem;

namespace solvane {
namespace {

// Mount sizes below are in bytes, so 64 * kMiB is 67108864 bytes of room.
constexpr std::uint64_t kMiB = 1024 * 1024;

// The same calls on the host's files under a temporary folder and on memory
// files under the same paths leave the same names, contents and modes.
TEST(MemoryFilesTest, SameCallsLeaveTheSameTreeAsTheHost) {
  // The host run writes into this real temporary folder, and the memory run uses the same absolute
  // paths, so the two trees can be compared name by name afterwards.
  TempRoot temp;
  const std::string top = temp.path("/ramcache");
  fs::create_directories(top);
  MemoryFiles memory;
  // The third argument is the mount's inode count, as TheRamDiskCountsBlocksAndInodes reads it
  // back from free_room.
  memory.mount(top, 64 * kMiB, 1000);
  // The host's files run the sequence first, then the memory files run the same calls under the
  // same paths; a step that fails on either side stops the test there.
  for (Files* files : {static_cast<Files*>(&host_files()), static_cast<Files*>(&memory)}) {
    Files& f = *files;
    ASSERT_EQ(f.make_folder(top + "/solvane", 0755), 0);
    ASSERT_EQ(replace_file(f, top + "/solvane/status.json", "{\"a\": 1}\n"), 0);
    // The second replace leaves only "{\"a\": 2}\n", so both trees must drop the first content the
    // same way.
    ASSERT_EQ(replace_file(f, top + "/solvane/status.json", "{\"a\": 2}\n"), 0);
    ASSERT_EQ(append_whole(f, top + "/solvane/graph", "one\n"), 0);
    ASSERT_EQ(append_whole(f, top + "/solvane/graph", "two\n"), 0);
    {
      // The braces close the stream when FilePtr goes out of scope, so "32768\n" is flushed to the
      // file before the rename below.
      FilePtr stream = f.open_stream(top + "/solvane/dac", "w");
      ASSERT_TRUE(stream);
      std::fprintf(stream.get(), "%d\n", 32768);
    }
    {
      // Mode "a" writes after the two appended lines, which gives the "one\ntwo\nthree\n" checked
      // at the end.
      FilePtr stream = f.open_stream(top + "/solvane/graph", "a");
      ASSERT_TRUE(stream);
      std::fputs("three\n", stream.get());
    }
    ASSERT_EQ(f.rename(top + "/solvane/dac", top + "/solvane/dac.kept"), 0);
    // The lock file is created and then removed, so neither listing may hold it.
    ASSERT_NE(f.open(top + "/solvane/lock", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644), nullptr);
    ASSERT_EQ(f.remove(top + "/solvane/lock"), 0);
  }
  std::map<std::string, std::string> host;
  for (const auto& entry : fs::directory_iterator(top + "/solvane")) {
    host[entry.path().filename()] = temp.read("/ramcache/solvane/" + entry.path().filename().string());
    // Every surviving file is expected at 0644, whether it was made by replace_file, append_whole
    // or a stream.
    EXPECT_EQ(static_cast<unsigned>(fs::status(entry.path()).permissions()), 0644U) << entry.path();
  }
  std::map<std::string, std::string> held;
  const std::vector<std::string> names = memory.list(top + "/solvane").value();
  for (const std::string& name : names) {
    held[name] = memory.content(top + "/solvane/" + name).value();
    // Passing false looks at the name itself without following links, as
    // LinksAreFollowedWhereTheCallFollowsThem shows.
    EXPECT_EQ(memory.look(top + "/solvane/" + name, false)->mode, 0644U) << name;
  }
  // Equal maps mean the same set of names with the same bytes; the host side was read back through
  // temp.read.
  EXPECT_EQ(held, host);
  EXPECT_EQ(held["graph"], "one\ntwo\nthree\n");
  EXPECT_EQ(held["dac.kept"], "32768\n");
}

TEST(MemoryFilesTest, StreamsReadWhatWasWritten) {
  MemoryFiles files;
  // put makes the folders missing along the path, so "/mnt/D" needs no make_folder first.
  ASSERT_TRUE(files.put("/mnt/D/boot.cfg", "[NMEA]\nGPS\n[PTP]\nON\n"));
  FilePtr stream = files.open_stream("/mnt/D/boot.cfg", "r");
  ASSERT_TRUE(stream);
  // The buffer is longer than every line, so each fgets returns exactly one whole line.
  char line[32];
  std::vector<std::string> lines;
  while (std::fgets(line, sizeof line, stream.get()) != nullptr) lines.emplace_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"[NMEA]\n", "GPS\n", "[PTP]\n", "ON\n"}));
  // The limit of 6 stops the read after the first six bytes, "[NMEA]".
  EXPECT_EQ(read_file(files, "/mnt/D/boot.cfg", 6), "[NMEA]");
}

TEST(MemoryFilesTest, RelativePathsAreUnderTheWorkingFolder) {
  MemoryFiles files("/work");
  // The working folder must exist before a relative create can resolve to "/work/options_control".
  ASSERT_TRUE(files.put("/work/x", ""));
  ASSERT_TRUE(files.open_stream("options_control", "w"));
  EXPECT_TRUE(files.content("/work/options_control").has_value());
}

TEST(MemoryFilesTest, LinksAreFollowedWhereTheCallFollowsThem) {
  MemoryFiles files;
  ASSERT_TRUE(files.put("/mnt/D/errorlog.log", "old\n"));
  ASSERT_EQ(files.make_folder("/ramcache", 0755), 0);
  // The first argument is the target and the second the new link.
  ASSERT_TRUE(files.link("/mnt/D/errorlog.log", "/ramcache/errorlog.log"));
  EXPECT_EQ(files.look("/ramcache/errorlog.log", false)->kind, FileInfo::Kind::Link);
  EXPECT_EQ(files.look("/ramcache/errorlog.log", true)->kind, FileInfo::Kind::Regular);
  EXPECT_EQ(folder_fault(files, "/ramcache/errorlog.log"), std::string("is a symbolic link"));
  {
    FilePtr log = files.open_stream("/ramcache/errorlog.log", "a");
    ASSERT_TRUE(log);
    std::fputs("new\n", log.get());
  }
  EXPECT_EQ(files.content("/mnt/D/errorlog.log"), "old\nnew\n");
  // O_NOFOLLOW on a name that is a link fails with ELOOP, as open(2) does, even though the append
  // above went through the same link.
  EXPECT_EQ(files.open("/ramcache/errorlog.log", O_WRONLY | O_NOFOLLOW), nullptr);
  EXPECT_EQ(errno, ELOOP);
}

TEST(MemoryFilesTest, TheRamDiskCountsBlocksAndInodes) {
  MemoryFiles files;
  files.mount("/ramcache", 64 * kMiB, 100);
  const FreeRoom empty = files.free_room("/ramcache").value();
  EXPECT_EQ(empty.bytes, 64 * kMiB);
  EXPECT_EQ(empty.inodes, 100U);
  // The 5000 bytes are counted as whole blocks, here two, and take one inode.
  ASSERT_TRUE(files.put("/ramcache/a", std::string(5000, 'x')));
  const FreeRoom one = files.free_room("/ramcache").value();
  EXPECT_EQ(one.bytes, 64 * kMiB - 2 * MemoryFiles::kBlockSize);
  EXPECT_EQ(one.inodes, 99U);
  // Removing the file gives back both its blocks and its inode.
  ASSERT_EQ(files.remove("/ramcache/a"), 0);
  EXPECT_EQ(files.free_room("/ramcache")->bytes, 64 * kMiB);
  // A missing path has no room to report, while "/", which lies under no mount, reports unlimited
  // bytes.
  EXPECT_EQ(files.free_room("/nowhere"), std::nullopt);
  EXPECT_EQ(files.free_room("/")->bytes, MemoryFiles::kUnlimitedBytes);
}

TEST(MemoryFilesTest, AFullDiskTakesWhatFitsAndAppendWholeCutsBack) {
  MemoryFiles files;
  // The disk holds exactly two blocks.
  files.mount("/ramcache", 2 * MemoryFiles::kBlockSize, 100);
  // The file leaves 3 bytes free.
  ASSERT_TRUE(files.put("/ramcache/graph", std::string(MemoryFiles::kBlockSize * 2 - 3, 'x')));
  // The 7 bytes do not fit in the 3 left, so the write takes only what fits, and append_whole cuts
  // the file back to its old size before it returns ENOSPC.
  EXPECT_EQ(append_whole(files, "/ramcache/graph", "[one],\n"), ENOSPC);
  EXPECT_EQ(files.content("/ramcache/graph")->size(), MemoryFiles::kBlockSize * 2 - 3);
  // Two bytes fit in the 3 still free, so the append succeeds whole.
  EXPECT_EQ(append_whole(files, "/ramcache/graph", "ab"), 0);
}

TEST(MemoryFilesTest, TemporaryNamesAreTheSameInEveryRun) {
  std::vector<std::string> names[2];
  for (auto& run : names) {
    MemoryFiles files;
    ASSERT_EQ(files.make_folder("/r", 0755), 0);
    for (int i = 0; i < 3; ++i) {
      // The pattern is reset each pass because make_temporary writes the chosen name over the
      // XXXXXX in place, and the filled name is what look and push_back use.
      std::string pattern = "/r/status.json.XXXXXX";
      ASSERT_NE(files.make_temporary(pattern), nullptr);
      // New temporary files get mode 0600, as mkstemp gives.
      EXPECT_EQ(files.look(pattern, false)->mode, 0600U);
      run.push_back(pattern);
    }
  }
  EXPECT_EQ(names[0], names[1]);
  // Within one run the three names differ, and two fresh MemoryFiles objects give the same
  // sequence.
  EXPECT_EQ(std::set<std::string>(names[0].begin(), names[0].end()).size(), 3U);
}

// Each fault: what a call gives while it is set, and that the call works
// again once it is cleared.
struct FaultCase {
  const char* name;
  FileFault fault;
  // The fault is set on this path, and it also covers calls on paths beneath it, as "/ramcache"
  // covers "/ramcache/solvane/status.json".
  const char* where;
  std::function<int(Files&)> call;  // 0 or an errno
  int error;
};

int replace_status(Files& f) { return replace_file(f, "/ramcache/solvane/status.json", "{}\n"); }
int append_graph(Files& f) { return append_whole(f, "/ramcache/solvane/graph", "[x],\n"); }
int make_file(Files& f) { return f.open("/ramcache/solvane/new", O_WRONLY | O_CREAT, 0644) ? 0 : errno; }
int write_settings(Files& f) { return replace_file(f, "/mnt/D/boot.cfg", "[NMEA]\nGPS\n"); }
int remove_settings(Files& f) { return f.remove("/mnt/D/max_jitter") == 0 ? 0 : errno; }
int stream_settings(Files& f) {
  FilePtr stream = f.open_stream("/mnt/D/dac", "w");
  return stream ? 0 : errno;
}
int stream_status(Files& f) {
  FilePtr stream = f.open_stream("/ramcache/solvane/dac", "w");
  if (!stream) return errno;
  std::fputs("1\n", stream.get());
  // The write is buffered, so a fault that only hits when the stream is flushed shows as fclose's
  // result; release hands the FILE to fclose so FilePtr does not close it a second time.
  return std::fclose(stream.release()) == 0 ? 0 : errno;
}

TEST(MemoryFilesTest, FaultsFailCallsUntilCleared) {
  const std::vector<FaultCase> cases = {
      {"full RAM disk: replacing", FileFault::Full, "/ramcache", replace_status, ENOSPC},
      {"full RAM disk: appending", FileFault::Full, "/ramcache/solvane", append_graph, ENOSPC},
      {"full RAM disk: a stream", FileFault::Full, "/ramcache", stream_status, ENOSPC},
      {"no inodes: creating", FileFault::NoInodes, "/ramcache", make_file, ENOSPC},
      {"no inodes: replacing", FileFault::NoInodes, "/ramcache", replace_status, ENOSPC},
      {"EIO under a folder: replacing", FileFault::WriteEio, "/ramcache/solvane", replace_status, EIO},
      {"EIO under a folder: appending", FileFault::WriteEio, "/ramcache/solvane", append_graph, EIO},
      {"EIO on one file: a stream", FileFault::WriteEio, "/ramcache/solvane/dac", stream_status, EIO},
      {"read-only flash: replacing", FileFault::ReadOnly, "/mnt/D", write_settings, EROFS},
      {"read-only flash: removing", FileFault::ReadOnly, "/mnt/D", remove_settings, EROFS},
      {"read-only flash: a stream", FileFault::ReadOnly, "/mnt/D", stream_settings, EROFS},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh MemoryFiles, so a fault or file left by one case cannot change the
    // next.
    MemoryFiles files;
    files.mount("/ramcache", 64 * kMiB, 1000);
    files.mount("/mnt/D", 16 * kMiB, 1000);
    ASSERT_EQ(files.make_folder("/ramcache/solvane", 0755), 0);
    // remove_settings needs this file to exist, or the call after the clear would fail with
    // ENOENT.
    ASSERT_TRUE(files.put("/mnt/D/max_jitter", "100\n"));
    files.set_fault(c.fault, c.where);
    EXPECT_EQ(c.call(files), c.error);
    files.clear_fault(c.fault, c.where);
    // The same call must succeed once the fault is cleared, which shows the failure came from the
    // fault alone.
    EXPECT_EQ(c.call(files), 0);
  }
}

TEST(MemoryFilesTest, AFaultReportsItsRoom) {
  MemoryFiles files;
  files.mount("/ramcache", 64 * kMiB, 1000);
  // A Full fault set on a folder under the mount makes the whole mount report no free bytes.
  files.set_fault(FileFault::Full, "/ramcache/solvane");
  EXPECT_EQ(files.free_room("/ramcache")->bytes, 0U);
  files.set_fault(FileFault::NoInodes, "/ramcache");
  EXPECT_EQ(files.free_room("/ramcache")->inodes, 0U);
  files.clear_fault(FileFault::Full, "/ramcache");
  files.clear_fault(FileFault::NoInodes, "/ramcache");
  // After clearing at "/ramcache", the Full fault set at "/ramcache/solvane" no longer counts, and
  // the full 64 MiB is back.
  EXPECT_EQ(files.free_room("/ramcache")->bytes, 64 * kMiB);
}

TEST(MemoryFilesTest, CallsFailAsTheSystemCallsFail) {
  MemoryFiles files;
  ASSERT_TRUE(files.put("/a/file", "x"));
  struct Case {
    const char* name;
    std::function<bool(Files&)> fails;
    int error;
  };
  const std::vector<Case> cases = {
      {"open of a missing file", [](Files& f) { return !f.open("/a/missing", O_RDONLY); }, ENOENT},
      {"create in a missing folder", [](Files& f) { return !f.open("/b/x", O_WRONLY | O_CREAT, 0644); }, ENOENT},
      {"create through a file", [](Files& f) { return !f.open("/a/file/x", O_WRONLY | O_CREAT, 0644); }, ENOTDIR},
      {"exclusive create of a file", [](Files& f) { return !f.open("/a/file", O_WRONLY | O_CREAT | O_EXCL, 0644); },
       EEXIST},
      {"writing a folder", [](Files& f) { return !f.open("/a", O_WRONLY); }, EISDIR},
      {"removing a folder", [](Files& f) { return f.remove("/a") != 0; }, EISDIR},
      {"renaming a missing file", [](Files& f) { return f.rename("/a/missing", "/a/y") != 0; }, ENOENT},
      {"listing a file", [](Files& f) { return !f.list("/a/file"); }, ENOTDIR},
      {"making a folder twice", [](Files& f) { return f.make_folder("/a", 0755) != 0; }, EEXIST},
      {"writing a file opened to read",
       [](Files& f) {
         auto file = f.open("/a/file", O_RDONLY);
         // A write on a read-only handle fails with EBADF, as write(2) does.
         return file->write("y", 1) < 0;
       },
       EBADF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // errno is reset so a value left by an earlier case cannot pass the check.
    errno = 0;
    EXPECT_TRUE(c.fails(files));
    EXPECT_EQ(errno, c.error);
  }
}

TEST(MemoryFilesTest, RenameReplacesAndMovesFolders) {
  MemoryFiles files;
  ASSERT_TRUE(files.put("/a/one", "1"));
  ASSERT_TRUE(files.put("/a/two", "2"));
  // Renaming onto an existing file replaces it, as rename(2) does, so only "two" remains, holding
  // "1".
  ASSERT_EQ(files.rename("/a/one", "/a/two"), 0);
  EXPECT_EQ(files.content("/a/two"), "1");
  EXPECT_EQ(files.list("/a").value(), std::vector<std::string>{"two"});
  ASSERT_EQ(files.rename("/a", "/b"), 0);
  EXPECT_EQ(files.content("/b/two"), "1");
  EXPECT_FALSE(files.look("/a", false).has_value());
  files.mount("/r", 64 * kMiB, 100);
  // The target lies on another mount, so the rename fails with EXDEV instead of moving the file.
  EXPECT_NE(files.rename("/b/two", "/r/two"), 0);
  EXPECT_EQ(errno, EXDEV);
}

// A sibling whose name starts with the folder's and goes on with a
// character that sorts before '/' ("a-old" beside "a") lies between the
// folder and what it holds in the sorted tree.
TEST(MemoryFilesTest, AFolderMovesWholeBesideASiblingOfTheSamePrefix) {
  MemoryFiles files;
  ASSERT_TRUE(files.put("/a/inside", "1"));
  ASSERT_TRUE(files.put("/a-old/kept", "2"));
  // The rename has to carry "/a/inside" along even though "/a-old" sorts between it and "/a", and
  // it must leave "/a-old/kept" in place.
  ASSERT_EQ(files.rename("/a", "/b"), 0);
  EXPECT_EQ(files.content("/b/inside"), "1");
  EXPECT_FALSE(files.look("/a/inside", false).has_value());
  EXPECT_EQ(files.content("/a-old/kept"), "2");
}

TEST(MemoryFilesTest, AnOpenFileOutlivesItsName) {
  MemoryFiles files;
  files.mount("/r", 64 * kMiB, 100);
  ASSERT_TRUE(files.put("/r/log", "text"));
  auto file = files.open("/r/log", O_RDWR);
  ASSERT_EQ(files.remove("/r/log"), 0);
  // The name is gone, but the open handle still holds the inode, so the count stays at 99.
  EXPECT_EQ(files.free_room("/r")->inodes, 99U);
  char text[8] = {};
  // The removed file's four bytes, "text", are still readable through the handle.
  EXPECT_EQ(file->read(text, sizeof text), 4);
  file.reset();
  // Dropping the last handle frees the inode, and the count returns to 100.
  EXPECT_EQ(files.free_room("/r")->inodes, 100U);
}

}  // namespace
}  // namespace solvane
