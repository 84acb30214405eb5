/*
 * Checks the sysfs GPIO helpers against a temporary root that holds the export file and per-line
 * files. The tests cover the exact bytes each writer leaves, how the three readers turn a value
 * file into a level, and what happens when a line or the export file is missing. They also show
 * that output writes go through the Platform's outputs hook instead of the file when one is set,
 * and cover the descriptor and path-string helpers. Some helpers take the whole Platform; others
 * take a files interface and a root, given as host_files() and the temporary root.
 */
#include "hw/gpio.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/temp_root.h"

namespace solvane {
namespace {

using std::string_literals::operator""s;

class GpioTest : public ::testing::Test {
 protected:
  void SetUp() override { board.make_gpio({19, 96, 106}); }

  TempRoot board;
  FakeClock clock;
  RecordingRunner runner;
  // Declared after board, clock and runner, so it is built from them.
  Platform os{board.root(), clock, runner};
};

// Each row runs action on the platform and then compares the whole file.
struct WriteCase {
  const char* description;
  std::function<int(Platform&)> action;
  const char* file;
  std::string expected;  // exact bytes, terminators included
};

TEST_F(GpioTest, WritesExactBytesIntoTheSysfsFiles) {
  // Export, direction and edge writes end with a zero byte; the s suffix keeps that byte in the
  // expected string. Level writes are bare decimal text, so 1 is one character and -12 is three.
  const std::vector<WriteCase> cases = {
      {"export writes the pin text with its zero byte",
       [](Platform& p) { return PinAddToWorkspace(p.files, p.root, "19"); }, "/sys/class/gpio/export",
       "19\0"s},
      {"direction out with its zero byte",
       [](Platform& p) { return PinSetDirectionOut(p.files, p.root, "96"); },
       "/sys/class/gpio/gpio96/direction", "out\0"s},
      {"direction in with its zero byte",
       [](Platform& p) { return PinSetDirectionIn(p.files, p.root, "19"); },
       "/sys/class/gpio/gpio19/direction", "in\0"s},
      {"level 1 is the one character 1", [](Platform& p) { return PinSetOutput(p, "106", 1); },
       "/sys/class/gpio/gpio106/value", "1"},
      {"level 0 is the one character 0", [](Platform& p) { return PinSetOutput(p, "96", 0); },
       "/sys/class/gpio/gpio96/value", "0"},
      {"other levels as decimal text", [](Platform& p) { return PinSetOutput(p, "96", -12); },
       "/sys/class/gpio/gpio96/value", "-12"},
      {"a panel text as it is", [](Platform& p) { return PinSetText(p, "106", "1"); },
       "/sys/class/gpio/gpio106/value", "1"},
      {"edge text with its zero byte", [](Platform& p) { return GpioSetEdge(p.files, p.root, 19, "rising"); },
       "/sys/class/gpio/gpio19/edge", "rising\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Emptying the file first means the comparison shows only what this row wrote.
    board.write(c.file, "");
    EXPECT_EQ(c.action(os), 0);
    EXPECT_EQ(board.read(c.file), c.expected);
  }
}

TEST_F(GpioTest, WritesToALineThatIsNotThereFailQuietlyAndCreateNothing) {
  // Standard error is captured to show that these failures print nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(PinSetDirectionOut(host_files(), board.root(), "70"), -1);
  EXPECT_EQ(PinSetOutput(os, "70", 1), -1);
  ::unlink(board.path("/sys/class/gpio/export").c_str());
  // With the export file removed, exporting fails and must not create the file again.
  EXPECT_EQ(PinAddToWorkspace(host_files(), board.root(), "70"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(board.exists("/sys/class/gpio/gpio70"));
  EXPECT_FALSE(board.exists("/sys/class/gpio/export"));
}

// The expected results of the three readers for one content: level from PinGetInput, read from
// PinReadInput (nullopt for no level), and fault_level from PinGetLevel.
struct ReadCase {
  const char* description;
  std::optional<std::string> content;  // nullopt: no value file
  int level;
  std::optional<int> read;
  int fault_level;
};

// A value file read but holding no digit is no level: never a pressed
// button (PinReadInput) nor a fault (PinGetLevel); only the PPS poll's
// PinGetInput keeps reading it as 0, the line low.
TEST_F(GpioTest, ReadsTheLevelLikeAtoiAndTellsAnUnreadableLineApart) {
  // Only the first 3 bytes are parsed, so 12345 reads as 123. A missing file is not the same as
  // one without a digit: PinGetLevel gives 0 for the missing file and kNoLevel for the other.
  const std::vector<ReadCase> cases = {
      {"level 1 with a line feed", "1\n", 1, 1, 1},
      {"level 0 with a line feed", "0\n", 0, 0, 0},
      {"level without a line feed", "1", 1, 1, 1},
      {"only the first 3 bytes count", "12345\n", 123, 123, 123},
      {"text that is no number", "x1\n", 0, std::nullopt, kNoLevel},
      {"a lone line feed", "\n", 0, std::nullopt, kNoLevel},
      {"other bytes", std::string("\0\x7f", 2), 0, std::nullopt, kNoLevel},
      {"an empty value file", "", 0, std::nullopt, kNoLevel},
      {"a missing value file", std::nullopt, 0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const char* value = "/sys/class/gpio/gpio88/value";
    ::unlink(board.path(value).c_str());
    // The file was unlinked just above, so a nullopt row leaves no value file.
    if (c.content) board.write(value, *c.content);
    EXPECT_EQ(PinGetInput(host_files(), board.root(), "88"), c.level);
    EXPECT_EQ(PinReadInput(host_files(), board.root(), "88"), c.read);
    EXPECT_EQ(PinGetLevel(host_files(), board.root(), "88"), c.fault_level);
  }
}

// A level is written over the start of the value file; a panel text
// replaces the whole file.
TEST_F(GpioTest, ALevelIsWrittenInPlaceAndAPanelTextOverTheTruncatedFile) {
  board.write("/sys/class/gpio/gpio96/value", "1\n");
  // The level overwrites only the first byte, so 1 followed by a line feed becomes 0 followed by
  // the same line feed.
  EXPECT_EQ(PinSetOutput(os, "96", 0), 0);
  EXPECT_EQ(board.gpio_value(96), "0\n");
  board.write("/sys/class/gpio/gpio106/value", "1\n");
  // PinSetText truncates first, so the file holds exactly the text with no line feed.
  EXPECT_EQ(PinSetText(os, "106", "0"), 0);
  EXPECT_EQ(board.gpio_value(106), "0");
}

TEST_F(GpioTest, APanelTextForALineThatIsNotThereIsReportedAndCreatesNothing) {
  testing::internal::CaptureStderr();
  // Unlike the quiet level writer, PinSetText reports the path and the system error text.
  EXPECT_EQ(PinSetText(os, "70", "1"), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Can't open file '" + board.path("/sys/class/gpio/gpio70/value") +
                     "' for writing: No such file or directory\n");
  EXPECT_FALSE(board.exists("/sys/class/gpio/gpio70"));
}

// Keeps every write of an output line, in order, and writes no file.
class KeptOutputs final : public LineOutputs {
 public:
  // Records the level as decimal text and reports success.
  int set(const std::string& value_path, int level) override {
    writes.emplace_back(value_path, std::to_string(level));
    return 0;
  }
  // The text prefix keeps texts apart from levels in writes.
  int put(const std::string& value_path, const char* text) override {
    writes.emplace_back(value_path, std::string("text ") + text);
    return 0;
  }
  std::vector<std::pair<std::string, std::string>> writes;
};

TEST_F(GpioTest, OutputLevelsGoThroughThePlatformsOutputLines) {
  KeptOutputs kept;
  // The platform keeps a plain pointer to kept, which lives until the end of the test.
  os.outputs = &kept;
  board.write("/sys/class/gpio/gpio96/value", "1\n");
  EXPECT_EQ(PinSetOutput(os, "96", 0), 0);
  EXPECT_EQ(PinSetText(os, "106", "1"), 0);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {board.path("/sys/class/gpio/gpio96/value"), "0"},
      {board.path("/sys/class/gpio/gpio106/value"), "text 1"},
  };
  EXPECT_EQ(kept.writes, expected);
  // The value file still holds the 1 and line feed written above, so with outputs set nothing
  // reaches the file.
  EXPECT_EQ(board.gpio_value(96), "1\n") << "a value file was written beside the platform's output lines";
}

TEST_F(GpioTest, EdgeAndDescriptorOfAnUnexportedLineReportTheSystemError) {
  testing::internal::CaptureStderr();
  // Each failure prints its own prefix followed by the system error text for the missing gpio70
  // directory.
  EXPECT_EQ(GpioSetEdge(host_files(), board.root(), 70, "rising"), -1);
  EXPECT_EQ(GpioFdOpen(board.root(), 70), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "gpio/set-edge: No such file or directory\ngpio/fd_open: No such file or directory\n");
}

TEST_F(GpioTest, DescriptorStaysOpenUntilClosed) {
  board.set_gpio(19, 1);
  const int fd = GpioFdOpen(board.root(), 19);
  ASSERT_GE(fd, 0);
  char level = 0;
  // The descriptor reads the first byte of the value file, which is the level set just above.
  EXPECT_EQ(::read(fd, &level, 1), 1);
  EXPECT_EQ(level, '1');
  EXPECT_EQ(GpioFdClose(fd), 0);
}

TEST(GpioPathTest, PathStringsAreTheAppliancePathsBoundedBy64Bytes) {
  EXPECT_STREQ(GetExportString(), "/sys/class/gpio/export");

  char buffer[80];
  // The return value is the path length: 20 for /sys/class/gpio/gpio, 2 for the pin and 10 for
  // /direction make 32. The value path for 106 is 20 + 3 + 6 = 29.
  EXPECT_EQ(GetDirectionString("19", buffer), 32);
  EXPECT_STREQ(buffer, "/sys/class/gpio/gpio19/direction");
  EXPECT_EQ(GetValueString("106", buffer), 29);
  EXPECT_STREQ(buffer, "/sys/class/gpio/gpio106/value");

  // Filling with # shows which bytes get written. A 100-digit pin gives 63 characters with a zero
  // at index 63, and the 16 bytes from 64 on stay #, so at most 64 bytes are written.
  std::memset(buffer, '#', sizeof buffer);
  const std::string long_pin(100, '7');
  EXPECT_EQ(GetValueString(long_pin.c_str(), buffer), 63);
  EXPECT_EQ(buffer[63], '\0');
  EXPECT_EQ(std::string(buffer + 64, 16), std::string(16, '#'));
}

}  // namespace
}  // namespace solvane
