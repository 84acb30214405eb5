// Replacing a file whole and appending a line whole, with writes that fail:
// a file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored) cuts a write short just
// as a full disk does.
#include "platform/safe_file.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include "testing/temp_root.h"

namespace fs = std::filesystem;

namespace solvane {
namespace {

// Files may grow to at most limit bytes while this lives.
class FileSizeLimit {
 public:
  // Reads the current limit into old_ before changing anything, then lowers only the soft limit
  // (rlim_cur); the hard limit is copied from old_ unchanged, so the destructor can raise the soft
  // limit back without needing privilege.
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG or returns a short count
    // instead of ending the test process, which is what lets a full disk be imitated.
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old_;
    lower.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  // Puts back both the limit and the signal action saved by the constructor, so later tests write
  // without a limit.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  // Copying is deleted: two copies would each restore the saved state on destruction.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int) = SIG_DFL;
};

class SafeFileTest : public ::testing::Test {
 protected:
  // Every file the tests touch lives under /ramcache in the temporary root.
  std::string path(const char* name) const { return root.path(std::string("/ramcache/") + name); }
  std::vector<std::string> names() const {
    std::vector<std::string> list;
    // Lists every entry in that folder; the tests use it to show that no temporary file was left
    // behind.
    for (const auto& entry : fs::directory_iterator(root.path("/ramcache"))) list.push_back(entry.path().filename());
    return list;
  }
  std::string read(const char* name) const { return root.read(std::string("/ramcache/") + name); }

  TempRoot root;
};

TEST_F(SafeFileTest, ReplacementIsWholeAndReadableByAll) {
  root.write("/ramcache/status.json", "old");
  EXPECT_EQ(replace_file(host_files(), path("status.json"), "new text\n"), 0);
  EXPECT_EQ(read("status.json"), "new text\n");
  struct stat info {};
  ASSERT_EQ(::stat(path("status.json").c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits so that only the permission bits are compared.
  EXPECT_EQ(info.st_mode & 0777, kPublicFileMode);
  // A single entry shows that the new text arrived by replacing the target, not by leaving a
  // second file beside it.
  EXPECT_EQ(names(), std::vector<std::string>{"status.json"});
}

TEST_F(SafeFileTest, FailedReplacementKeepsTheLastVersionAndNoTemporary) {
  root.write("/ramcache/status.json", "last whole version\n");
  {
    FileSizeLimit limit(100);
    // The 300-byte text cannot fit under a 100-byte limit, so the write fails and EFBIG is passed
    // on.
    EXPECT_EQ(replace_file(host_files(), path("status.json"), std::string(300, 'n')), EFBIG);
  }
  EXPECT_EQ(read("status.json"), "last whole version\n");
  EXPECT_EQ(names(), std::vector<std::string>{"status.json"});
}

TEST_F(SafeFileTest, FailedRenameRemovesTheTemporary) {
  // A directory in the target's place makes the final step fail after the temporary has been
  // written.
  fs::create_directories(path("status.json"));
  EXPECT_NE(replace_file(host_files(), path("status.json"), "text"), 0);
  EXPECT_EQ(names(), std::vector<std::string>{"status.json"});
}

TEST_F(SafeFileTest, ReplacementInAMissingFolderSaysWhy) {
  // The temporary is opened at construction; a missing folder leaves it closed, and commit hands
  // back the same stored error.
  Replacement replacement(host_files(), root.path("/nowhere/status.json"));
  EXPECT_FALSE(replacement.is_open());
  EXPECT_EQ(replacement.error(), ENOENT);
  EXPECT_EQ(replacement.commit("text"), ENOENT);
}

// Another process's file of the temporary's pattern is not taken over.
TEST_F(SafeFileTest, TemporaryNamesAreUnique) {
  Replacement first(host_files(), path("snmp.txt"));
  Replacement second(host_files(), path("snmp.txt"));
  ASSERT_TRUE(first.is_open());
  ASSERT_TRUE(second.is_open());
  // The target does not exist yet, so the two entries are the two temporaries, which proves they
  // were given different names.
  EXPECT_EQ(names().size(), 2U);
  EXPECT_EQ(second.commit("second"), 0);
  // The last commit wins, so "first" is what remains even though it was written first.
  EXPECT_EQ(first.commit("first"), 0);
  EXPECT_EQ(read("snmp.txt"), "first");
  EXPECT_EQ(names(), std::vector<std::string>{"snmp.txt"});
}

TEST_F(SafeFileTest, LineIsAppendedWhole) {
  EXPECT_EQ(append_whole(host_files(), path("graph"), "one\n"), 0);
  EXPECT_EQ(append_whole(host_files(), path("graph"), "two\n"), 0);
  EXPECT_EQ(read("graph"), "one\ntwo\n");
  struct stat info {};
  ASSERT_EQ(::stat(path("graph").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, kPublicFileMode);
}

TEST_F(SafeFileTest, LineCutShortIsTakenBackWhole) {
  root.write("/ramcache/graph", "[first],\n");
  {
    // The file holds 9 bytes and the line is 18; 9 + 18 = 27 is more than 20, so only 11 bytes
    // land and the file must be cut back to its old 9 bytes.
    FileSizeLimit limit(20);
    // A short write gives no reason of its own: the disk is taken as full.
    EXPECT_EQ(append_whole(host_files(), path("graph"), "[second element],\n"), ENOSPC);
  }
  EXPECT_EQ(read("graph"), "[first],\n");
}

TEST_F(SafeFileTest, FileMadeForALineThatDidNotFitIsRemoved) {
  {
    // A limit of 0 fails the very first byte outright with EFBIG, not with a short count, and the
    // file just created for the line has to go.
    FileSizeLimit limit(0);
    EXPECT_EQ(append_whole(host_files(), path("graph"), "[first],\n"), EFBIG);
  }
  EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(SafeFileTest, LineIsNotAppendedThroughALink) {
  root.write("/mnt/D/target", "kept\n");
  fs::create_symlink(root.path("/mnt/D/target"), path("graph"));
  // ELOOP is expected when the target path is a symbolic link; the file the link points to keeps
  // its text.
  EXPECT_EQ(append_whole(host_files(), path("graph"), "line\n"), ELOOP);
  EXPECT_EQ(root.read("/mnt/D/target"), "kept\n");
}

}  // namespace
}  // namespace solvane
