/*
 * Tests log_printf, which appends one entry stamped with the clock's local time as "dd.mm.yyyy
 * hh:mm:ss " and ended by a line feed. It also tests check_log_size, which trims a log that has
 * grown over its limit. log_printf returns -1 when it cannot write and creates no file;
 * check_log_size returns -1 when there is no file. A trim drops half the limit, in bytes, from the
 * front before the new entry is appended, and entries from concurrent writers must stay whole.
 */
#include "platform/errorlog.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_clock.h"
#include "testing/temp_root.h"

namespace fs = std::filesystem;

namespace solvane {
namespace {

class ErrorLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake clock's fixed time gives every entry below the same stamp.
    clock.set(2026, 3, 5, 7, 8, 9);
    log = board.path("/mnt/D/errorlog.log");
  }

  std::string content() const { return board.read("/mnt/D/errorlog.log"); }
  void fill(const std::string& text) const { board.write("/mnt/D/errorlog.log", text); }

  TempRoot board;
  FakeClock clock;
  std::string log;
};

TEST_F(ErrorLogTest, EntryIsStampedWithLocalTimeAndEndsWithALineFeed) {
  EXPECT_EQ(log_printf(clock, host_files(), log.c_str(), kMaxLogSize, "Antenna: %s", "SHORT"), 0);
  clock.set(2026, 12, 31, 23, 59, 58);
  EXPECT_EQ(log_printf(clock, host_files(), log.c_str(), kMaxLogSize, "ControlRefclock(): popen failed"), 0);
  EXPECT_EQ(content(),
            "05.03.2026 07:08:09 Antenna: SHORT\n"
            "31.12.2026 23:59:58 ControlRefclock(): popen failed\n");
}

// Through the RAM disk's link while its folder is the daemon's own; straight
// to the persistent log when the folder is someone else's, so nothing is
// written there.
TEST_F(ErrorLogTest, LinkInAFolderThatIsNotTheDaemonsOwnIsNotFollowed) {
  // kErrorLogPath, taken inside the temporary root, is made a link to the persistent log.
  const std::string link = board.path(kErrorLogPath);
  fs::create_directories(board.path("/ramcache/solvane"));
  ::chmod(board.path("/ramcache/solvane").c_str(), 0755);
  fs::create_symlink(log, link);
  EXPECT_EQ(log_printf(clock, host_files(), link.c_str(), kMaxLogSize, "through the link"), 0);

  fs::remove_all(board.path("/ramcache/solvane"));
  fs::create_directories(board.path("/planted"));
  // The folder is now itself a link to another folder; the entry reaches the persistent log and
  // the linked folder stays empty.
  fs::create_directory_symlink(board.path("/planted"), board.path("/ramcache/solvane"));
  EXPECT_EQ(log_printf(clock, host_files(), link.c_str(), kMaxLogSize, "past the planted folder"), 0);
  EXPECT_TRUE(fs::is_empty(board.path("/planted")));

  fs::remove(board.path("/ramcache/solvane"));
  fs::create_directories(board.path("/ramcache/solvane"));
  ::chmod(board.path("/ramcache/solvane").c_str(), 0777);
  EXPECT_EQ(log_printf(clock, host_files(), link.c_str(), kMaxLogSize, "past the open folder"), 0);
  EXPECT_FALSE(fs::exists(link));

  EXPECT_EQ(content(),
            "05.03.2026 07:08:09 through the link\n05.03.2026 07:08:09 past the planted folder\n"
            "05.03.2026 07:08:09 past the open folder\n");
}

TEST_F(ErrorLogTest, EntryThatCannotBeWrittenIsLost) {
  const std::string nowhere = board.path("/mnt/missing/errorlog.log");
  EXPECT_EQ(log_printf(clock, host_files(), nowhere.c_str(), kMaxLogSize, "Reference time: %s", "GPS"), -1);
  EXPECT_FALSE(fs::exists(nowhere));
}

struct TrimCase {
  const char* description;
  std::string before;
  std::uint32_t limit;
  std::string after;  // before the new entry
};

TEST_F(ErrorLogTest, DropsTheOldestHalfOfTheLimitWhenOverIt) {
  // 11 bytes over limit 10 lose 10 / 2 = 5 bytes; with limit 11, 12 bytes lose 11 / 2 = 5, rounded
  // down. Exactly at the limit nothing goes, and 20 bytes still lose only 5, staying over the
  // limit after one trim.
  const std::vector<TrimCase> cases = {
      {"at the limit", "0123456789", 10, "0123456789"},
      {"one byte over an even limit", "0123456789A", 10, "56789A"},
      {"odd limit", "0123456789AB", 11, "56789AB"},
      {"far over the limit", "0123456789ABCDEFGHIJ", 10, "56789ABCDEFGHIJ"},
  };
  const std::string entry = "05.03.2026 07:08:09 x\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    fill(c.before);
    EXPECT_EQ(log_printf(clock, host_files(), log.c_str(), c.limit, "x"), 0);
    EXPECT_EQ(content(), c.after + entry);
  }
}

TEST_F(ErrorLogTest, CheckLogSizeResults) {
  EXPECT_EQ(check_log_size(host_files(), log.c_str(), 10), -1);  // no file yet
  fill("0123456789");
  EXPECT_EQ(check_log_size(host_files(), log.c_str(), 10), 0);
  fill("0123456789A");
  EXPECT_EQ(check_log_size(host_files(), log.c_str(), 10), 0);
  // check_log_size trims the same way log_printf does, without adding an entry.
  EXPECT_EQ(content(), "56789A");
}

// Bytes that differ from one position to the next, so a block moved to the
// wrong place shows.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  // Printable bytes from '!' that change with each position and also shift every 251 bytes, so a
  // block moved by a whole period of the first term still differs.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('!' + (i * 7 + i / 251) % 90);
  return text;
}

TEST_F(ErrorLogTest, TrimsAtTheSixteenMebibyteLimitInWholeChunks) {
  const std::string entry = "05.03.2026 07:08:09 Antenna: OK\n";

  std::string full = pattern(16777216);
  fill(full);
  EXPECT_EQ(log_printf(clock, host_files(), log.c_str(), kMaxLogSize, "Antenna: OK"), 0);
  EXPECT_EQ(fs::file_size(log), 16777216u + entry.size());
  EXPECT_TRUE(content() == full + entry) << "a file at the limit must not be trimmed";

  full = pattern(16777217);
  fill(full);
  EXPECT_EQ(log_printf(clock, host_files(), log.c_str(), kMaxLogSize, "Antenna: OK"), 0);
  const std::string after = content();
  // 16777217 bytes lose the first 8388608 (half the limit), leaving 8388609 bytes that must match
  // the original from offset 8388608, followed by the entry.
  ASSERT_EQ(after.size(), 8388609u + entry.size());
  EXPECT_TRUE(after.compare(0, 8388609, full, 8388608, 8388609) == 0);
  EXPECT_EQ(after.substr(8388609), entry);
}

// The monitor and the status writer log at the same time; a trim must never
// garble what the other one wrote.
TEST_F(ErrorLogTest, ConcurrentWritersLeaveOnlyWholeEntries) {
  const std::uint32_t limit = 4096;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) log_printf(clock, host_files(), log.c_str(), limit, "writer %d entry %03d", t, i);
    });
  }
  for (auto& writer : writers) writer.join();

  const std::string text = content();
  EXPECT_LE(text.size(), limit + 64);
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the cut falls inside a line
  const std::regex whole(R"(05\.03\.2026 07:08:09 writer \d entry \d{3})");
  int count = 0;
  // Every remaining line must be one whole entry; a trim that interleaved with another writer
  // would leave a mixed or broken line.
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, whole)) << "line " << count << ": " << line;
    ++count;
  }
  EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace solvane
