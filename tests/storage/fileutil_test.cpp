/*
 * Tests the storage file helpers against real files under a temporary root. Each test writes
 * content through TempRoot, passes the resulting host path and host_files() to a helper, then
 * checks the return code, the caller's buffer and the file left behind. Buffer tests fill bytes
 * past the size given to the helper with 'Z', to prove that nothing is written beyond it. The
 * editing tests work in a folder whose name, like the target's, holds an apostrophe, and they
 * check that no temporary file is left beside the target or in /tmp. Command searches run through
 * a Platform built on a fake clock and a recording runner, so the commands that were piped can be
 * checked afterwards.
 */
#include "storage/fileutil.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/temp_root.h"

namespace fs = std::filesystem;

namespace solvane {
namespace {

// Each test gets a fresh TempRoot, so files written by one test never reach another.
class FileUtilTest : public ::testing::Test {
 protected:
  // Board form of a file in the settings folder, written with content.
  std::string file_with(const std::string& content, const char* name = "/mnt/D/test.txt") {
    board.write(name, content);
    // The helpers take host paths, so the board name is turned into its place under the temporary
    // root.
    return board.path(name);
  }

  TempRoot board;
};

// size is the buffer length given to get_cfg_option; an empty expected means the call must return
// null.
struct CfgCase {
  const char* description;
  const char* content;
  const char* section;
  int size;
  std::optional<std::string> expected;
};

TEST_F(FileUtilTest, CfgOptionFindsTheFirstWordOfTheSection) {
  // With size 8 each piece holds at most 7 bytes plus the terminator. So "abcdefghijkl" yields
  // "abcdefg", "#234567" fills one piece by itself and leaves "value" as the next line, and
  // "xxxxxxxxxx[NMEA]" splits into "xxxxxxx" and "xxx[NMEA", which hides the header.
  const std::vector<CfgCase> cases = {
      {"comment and blank lines before the value", "[NMEA]\n# switch\n\noff # not used\n", "[NMEA]",
       80, "off"},
      {"second section of two", "[ALARMCTRL]\non\n[NMEA]\noff\n", "[NMEA]", 80, "off"},
      {"another header right after the section's", "[ALARMCTRL]\n[NMEA]\noff\n", "[ALARMCTRL]",
       80, std::nullopt},
      {"header found inside an earlier comment", "# see [NMEA] below\nON\n[NMEA]\noff\n", "[NMEA]",
       80, "ON"},
      {"only the first word of the value line", "[ALARMCTRL]\non off\n", "[ALARMCTRL]", 80, "on"},
      {"leading blanks and tabs", "[NMEA]\n \t off\t\n", "[NMEA]", 80, "off"},
      {"a bracket inside a comment is cut away", "[NMEA]\n# [old]\noff\n", "[NMEA]", 80, "off"},
      {"a bracket after the word ends the section", "[NMEA]\noff[x]\n", "[NMEA]", 80, std::nullopt},
      {"value line without a line feed", "[NMEA]\noff", "[NMEA]", 80, "off"},
      {"header missing", "[ALARMCTRL]\non\n", "[NMEA]", 80, std::nullopt},
      {"header on the last line", "x\n[NMEA]\n", "[NMEA]", 80, std::nullopt},
      {"only comments after the header", "[NMEA]\n# off\n\n", "[NMEA]", 80, std::nullopt},
      {"a long value line is read in pieces", "[NMEA]\nabcdefghijkl\n", "[NMEA]", 8, "abcdefg"},
      {"each piece of a long comment is a line of its own", "[NMEA]\n#234567value\n", "[NMEA]", 8,
       "value"},
      {"a header split across pieces is not found", "xxxxxxxxxx[NMEA]\noff\n", "[NMEA]", 8,
       std::nullopt},
      {"a one-byte buffer reads nothing", "[NMEA]\noff\n", "[NMEA]", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Every case rewrites the same boot.cfg, so no content carries over from the case before.
    const std::string path = file_with(c.content, "/mnt/D/usr/bin/Solvane/boot.cfg");
    // Eight guard bytes beyond c.size stay 'Z' unless the helper writes past the size it was
    // given.
    std::vector<char> line(static_cast<std::size_t>(c.size) + 8, 'Z');
    const char* word = get_cfg_option(host_files(), c.section, path.c_str(), line.data(), c.size);
    if (c.expected) {
      ASSERT_NE(word, nullptr);
      EXPECT_EQ(std::string(word), *c.expected);
      // The returned word must point into the caller's buffer, inside the first c.size bytes.
      EXPECT_GE(word, line.data());
      EXPECT_LT(word, line.data() + c.size);
    } else {
      EXPECT_EQ(word, nullptr);
    }
    EXPECT_EQ(std::string(line.data() + c.size, 8), std::string(8, 'Z'));
  }
}

TEST_F(FileUtilTest, CfgOptionOfAMissingFileIsNull) {
  char line[80] = {};
  EXPECT_EQ(get_cfg_option(host_files(), "[NMEA]", board.path("/mnt/D/none.cfg").c_str(), line, 80), nullptr);
}

// An empty content means no file exists at all; result is 1 when a line was read and 0 otherwise.
struct ReadlnCase {
  const char* description;
  std::optional<std::string> content;
  int result;
  std::string expected;
};

TEST_F(FileUtilTest, ReadlnReadsTheFirstLineBoundedByTheBuffer) {
  const std::vector<ReadlnCase> cases = {
      {"line with its line feed", "250\n2nd\n", 1, "250\n"},
      {"line longer than the buffer", "abcdefghijklmno\n", 1, "abcdefghi"},
      {"line feed that does not fit", "123456789\n", 1, "123456789"},
      {"empty file", "", 0, ""},
      {"missing file", std::nullopt, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string path = board.path("/mnt/D/value");
    // Removing the file first keeps the missing-file case from seeing the file an earlier case
    // wrote.
    fs::remove(path);
    if (c.content) board.write("/mnt/D/value", *c.content);
    char buffer[12] = {};
    std::fill(buffer, buffer + sizeof buffer, 'Z');
    // Only the first byte is cleared, so a failed read shows an empty string while bytes 1 to 11
    // stay 'Z'.
    buffer[0] = '\0';
    // A size of 10 allows 9 characters: "abcdefghijklmno" gives "abcdefghi", and "123456789\n"
    // fills the buffer, which drops the line feed.
    EXPECT_EQ(readln(host_files(), buffer, 10, path.c_str()), c.result);
    EXPECT_EQ(std::string(buffer), c.expected);
    // Byte 10 lies past the size passed, so it must keep its 'Z'.
    EXPECT_EQ(buffer[10], 'Z');
  }
}

TEST_F(FileUtilTest, EchoReplacesTheContentOfAnExistingFileOnly) {
  const std::string path = file_with("0");
  EXPECT_EQ(echo(host_files(), "1", path.c_str()), 0);
  EXPECT_EQ(board.read("/mnt/D/test.txt"), "1");

  // Writing longer content first shows that echo truncates the file rather than overwriting only
  // its start.
  file_with("0000\n");
  EXPECT_EQ(echo(host_files(), "1", path.c_str()), 0);
  EXPECT_EQ(board.read("/mnt/D/test.txt"), "1");

  // echoe appends its text as given, without adding a line feed.
  EXPECT_EQ(echoe(host_files(), "23", path.c_str()), 0);
  EXPECT_EQ(board.read("/mnt/D/test.txt"), "123");
}

// The gpio folder does not exist under the root, so opening fails. Both writers must report the
// failure on stderr with the system's error text and return -1.
TEST_F(FileUtilTest, EchoNeverCreatesAFile) {
  const std::string path = board.path("/sys/class/gpio/gpio70/value");
  // echo and echoe share one signature, so a single loop checks both.
  for (auto* write : {&echo, &echoe}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(write(host_files(), "1", path.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Can't open file '" + path + "' for writing: No such file or directory\n");
    EXPECT_FALSE(fs::exists(path));
  }
}

// get_line counts from zero and returns a last line without its line feed as it stands. An index
// past the end returns 0, and so does a missing file.
TEST_F(FileUtilTest, LineLookupsByIndexAndBySubstring) {
  const std::string path = file_with("alpha\nbeta gamma\ndelta");
  char buffer[32];
  EXPECT_EQ(get_line(host_files(), 1, buffer, sizeof buffer, path.c_str()), 1);
  EXPECT_STREQ(buffer, "beta gamma\n");
  EXPECT_EQ(get_line(host_files(), 2, buffer, sizeof buffer, path.c_str()), 1);
  EXPECT_STREQ(buffer, "delta");
  EXPECT_EQ(get_line(host_files(), 3, buffer, sizeof buffer, path.c_str()), 0);

  // grep_file copies the whole first matching line, line feed included; it returns -1 when nothing
  // matches or the file is missing.
  EXPECT_EQ(grep_file(host_files(), "gam", path.c_str(), buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "beta gamma\n");
  EXPECT_EQ(grep_file(host_files(), "omega", path.c_str(), buffer, sizeof buffer), -1);

  const std::string missing = board.path("/mnt/D/missing");
  EXPECT_EQ(get_line(host_files(), 0, buffer, sizeof buffer, missing.c_str()), 0);
  EXPECT_EQ(grep_file(host_files(), "a", missing.c_str(), buffer, sizeof buffer), -1);
  EXPECT_EQ(file_exists(host_files(), path.c_str()), 1);
  EXPECT_EQ(file_exists(host_files(), missing.c_str()), 0);

  // get_fileName returns what follows the last slash: the whole text when there is no slash, and
  // an empty string after a trailing slash.
  EXPECT_STREQ(get_fileName("/mnt/D/etc/ntp.conf"), "ntp.conf");
  EXPECT_STREQ(get_fileName("ntp.conf"), "ntp.conf");
  EXPECT_STREQ(get_fileName("/mnt/D/"), "");
}

TEST_F(FileUtilTest, GrepCmdSearchesTheCommandsOutput) {
  FakeClock clock;
  RecordingRunner runner;
  Platform os(board.root(), clock, runner);
  // answer gives the runner canned output for a command line; refuse makes that command fail.
  runner.answer("ptpstat -s", "state\nportState SLAVE\nother\n");
  runner.refuse("broken");
  char buffer[64];

  EXPECT_EQ(grep_cmd(os, "SLAVE", "ptpstat -s", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "portState SLAVE\n");
  EXPECT_EQ(grep_cmd(os, "MASTER", "ptpstat -s", buffer, sizeof buffer), -1);
  EXPECT_EQ(grep_cmd(os, "x", "broken", buffer, sizeof buffer), -1);
  // Each grep_cmd call pipes its command exactly once, even when the search finds nothing or the
  // command fails.
  EXPECT_EQ(runner.pipe_lines(), (std::vector<std::string>{"ptpstat -s", "ptpstat -s", "broken"}));
}

// The file editors work in the target's own folder; after every call the
// folder holds only the target and nothing named after it is left in /tmp.
class EditFileTest : public ::testing::Test {
 protected:
  // The space and apostrophe in the folder name check that paths with such characters are handled.
  void SetUp() override {
    dir = board.dir() + "/it's a folder";
    fs::create_directories(dir);
    // Putting the root's own name into the target name makes the /tmp check specific to this run.
    name = "o'clock-" + fs::path(board.dir()).filename().string() + ".conf";
    target = dir + "/" + name;
  }

  void write_target(const std::string& content) {
    fs::remove(target);
    // board.write takes a path relative to the root, so the root prefix is cut from the host path.
    board.write(target.substr(board.dir().size()), content);
  }
  std::string read_target() const { return board.read(target.substr(board.dir().size())); }

  void expect_no_leftovers() {
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir)) entries.push_back(entry.path().string());
    // The folder must hold exactly the target: no temporary or backup may be left beside it.
    EXPECT_EQ(entries, std::vector<std::string>{target});
    EXPECT_FALSE(fs::exists("/tmp/" + name));
  }

  TempRoot board;
  std::string dir;
  std::string name;
  std::string target;
};

// A 300-character line is used to check that long lines count and move as single lines.
const std::string kLongLine(300, 'L');

struct AlterCase {
  const char* description;
  std::string content;
  int index;
  const char* text;
  int result;
  std::string expected;
};

TEST_F(EditFileTest, AlterFileReplacesOneLine) {
  // An index equal to the line count appends. A last line without a line feed gains one first, and
  // each written line ends with a line feed. A negative index, or one beyond the count, returns 0
  // and leaves the file untouched.
  const std::vector<AlterCase> cases = {
      {"middle line", "a\nb\nc\n", 1, "X", 1, "a\nX\nc\n"},
      {"first line", "a\nb\n", 0, "X", 1, "X\nb\n"},
      {"one past the last line appends", "a\nb\n", 2, "X", 1, "a\nb\nX\n"},
      {"appending after a last line without line feed", "a\nb", 2, "X", 1, "a\nb\nX\n"},
      {"last line without line feed", "a\nb", 1, "X", 1, "a\nX\n"},
      {"empty file", "", 0, "X", 1, "X\n"},
      {"a long line before the index is one line", kLongLine + "\nb\nc\n", 1, "X", 1,
       kLongLine + "\nX\nc\n"},
      {"a long line is replaced whole", "a\n" + kLongLine + "\nc\n", 1, "X", 1, "a\nX\nc\n"},
      {"index past the end leaves the file", "a\n", 2, "X", 0, "a\n"},
      {"negative index leaves the file", "a\n", -1, "X", 0, "a\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    write_target(c.content);
    EXPECT_EQ(alter_file(host_files(), c.index, c.text, target.c_str()), c.result);
    EXPECT_EQ(read_target(), c.expected);
    expect_no_leftovers();
  }
}

struct CommentCase {
  const char* description;
  std::string content;
  int index;
  int comment;
  int result;
  std::string expected;
};

// A comment value of 1 adds a leading '#' unless one is there, and 0 removes one if present. The
// result is 1 even when nothing changes, and the line's own line feed, or its absence, is kept.
TEST_F(EditFileTest, SwitchCommentAddsOrRemovesTheLeadingHash) {
  const std::vector<CommentCase> cases = {
      {"comment out", "a\nb\nc\n", 1, 1, 1, "a\n#b\nc\n"},
      {"already commented out", "#a\nb\n", 0, 1, 1, "#a\nb\n"},
      {"uncomment", "#a\nb\n", 0, 0, 1, "a\nb\n"},
      {"uncomment a line that is not commented", "a\nb\n", 1, 0, 1, "a\nb\n"},
      {"last line without line feed", "a\nb", 1, 1, 1, "a\n#b"},
      {"uncomment a long line", "x\n#" + kLongLine + "\ny\n", 1, 0, 1, "x\n" + kLongLine + "\ny\n"},
      {"comment out after a long line", kLongLine + "\nb\n", 1, 1, 1, kLongLine + "\n#b\n"},
      {"index past the end", "a\n", 1, 1, 0, "a\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    write_target(c.content);
    EXPECT_EQ(switch_comment(host_files(), c.index, c.comment, target.c_str()), c.result);
    EXPECT_EQ(read_target(), c.expected);
    expect_no_leftovers();
  }
}

TEST_F(EditFileTest, KeepsTheTargetsPermissions) {
  write_target("a\n");
  // 0640 is set on purpose, so a rewrite that kept the default permissions would fail the check
  // below.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(alter_file(host_files(), 0, "b", target.c_str()), 1);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The 07777 mask compares the permission bits only, special bits included, and drops the
  // file-type bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(EditFileTest, ReportsATargetOrTemporaryFileThatCannotBeOpened) {
  testing::internal::CaptureStdout();
  // The target does not exist yet, so both editors fail to open it, print to stdout and return 0.
  EXPECT_EQ(alter_file(host_files(), 0, "x", target.c_str()), 0);
  EXPECT_EQ(switch_comment(host_files(), 0, 1, target.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Cannot open file: " + target + "\nCannot open file: " + target + "\n");

  // A readable file in a folder where no file can be made, even by root.
  testing::internal::CaptureStdout();
  // /proc/version can be read, but no file can be made in /proc. The message shows that the
  // temporary file is named after the target with .XXXXXX appended, next to the target.
  EXPECT_EQ(alter_file(host_files(), 0, "x", "/proc/version"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Cannot open temporary file: /proc/version.XXXXXX\n");
}

}  // namespace
}  // namespace solvane
