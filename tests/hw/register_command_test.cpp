// The register command run in process: which command lines it takes (the
// rest go to the shell), its output text through vpopen and read pipes, and
// its result through vsystem.
#include "hw/register_command.h"

#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board/spi_server.h"
#include "process/command_runner.h"
#include "platform/platform.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/register_board.h"
#include "testing/temp_root.h"

namespace solvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RegisterCommandTest : public ::testing::Test {
 protected:
  // Register command runs that reached the board.
  int board_runs() const { return server.served(SpiRequest::kWriteMode); }

  TempRoot root;
  FakeClock clock;
  RecordingRunner runner;
  Platform os{root.root(), clock, runner};
  RegisterCommand registers{os.root};
  CommandLines lines{os, registers};
  RegisterBoard board;
  SpiServer server{root.path("/dev/spidev1.0"), board};
};

const std::string kRegisterRead = "./spiWrite -m 0 -l 4 -d 2 1 0 0";

// The register read line padded with further data words to `words` words.
std::string line_of_words(int words) {
  std::string line = kRegisterRead;
  for (int n = 10; n < words; ++n) line += " 0";
  return line;
}

// The register read line padded with blanks to `length` characters.
std::string line_of_length(std::size_t length) {
  std::string line = kRegisterRead;
  line.resize(length, ' ');
  return line;
}

struct LineCase {
  const char* description;
  std::string line;
  bool built_in;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.description; }

class RecognitionTest : public RegisterCommandTest, public ::testing::WithParamInterface<LineCase> {};

// A built-in line runs the register command in process and starts nothing;
// any other line goes whole to the shell, and the board is not touched.
TEST_P(RecognitionTest, BuiltInRunsInProcessOthersGoToShell) {
  const LineCase& c = GetParam();
  ::testing::internal::CaptureStderr();  // the register command's own reports
  const int integrated = registers.run(c.line.c_str(), nullptr, 0);
  EXPECT_EQ(c.built_in ? 1 : 0, board_runs());
  EXPECT_EQ(0, vsystem(lines, c.line.c_str()));
  ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(c.built_in ? 0 : -1, integrated);
  EXPECT_EQ(c.built_in ? 2 : 0, board_runs());
  if (c.built_in) {
    EXPECT_THAT(runner.calls(), IsEmpty());
  } else {
    EXPECT_THAT(runner.shell_lines(), ElementsAre(c.line));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecognitionTest,
    ::testing::Values(
        LineCase{"register read", kRegisterRead, true},
        LineCase{"absolute program path with a line feed",
                 "/usr/bin/Solvane/spiWrite -m 1 -l 3 -d 1 10 5\n", true},
        LineCase{"bare program word", "spiWrite -m 0 -l 3 -d 1 39 0", true},
        LineCase{"leading blanks and tabs", " \t ./spiWrite -m 0 -l 3 -d 1 39 0", true},
        LineCase{"redirection", kRegisterRead + " > /ramcache/out", false},
        LineCase{"input redirection", kRegisterRead + " < /dev/null", false},
        LineCase{"background", kRegisterRead + " &", false},
        LineCase{"pipe", kRegisterRead + " | grep Read", false},
        LineCase{"chain", kRegisterRead + "; true", false},
        LineCase{"other letter case", "./spiwrite -m 0 -l 4 -d 2 1 0 0", false},
        LineCase{"characters after the name", "./spiWrite2 -m 0 -l 4 -d 2 1 0 0", false},
        LineCase{"name in a later word", "echo spiWrite", false},
        LineCase{"empty line", "", false},
        LineCase{"63 words", line_of_words(63), true},
        LineCase{"64 words", line_of_words(64), false},
        LineCase{"511 characters", line_of_length(511), true},
        LineCase{"512 characters", line_of_length(512), false}),
    [](const auto& test) { return "Row" + std::to_string(test.index); });

TEST_F(RegisterCommandTest, LineFeedEndsLastWordWithoutBecomingPartOfIt) {
  // A device path that kept the line feed could not be opened.
  const std::string line = "/usr/bin/Solvane/spiWrite -m 1 -l 3 -d 1 11 7 -D " +
                           root.path("/dev/spidev1.0") + "\n";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(0, vsystem(lines, line.c_str()));
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
  ASSERT_EQ(1u, board.writes().size());
  EXPECT_EQ(11, board.writes()[0].address);
  EXPECT_THAT(board.writes()[0].data, ElementsAre(7));
}

TEST_F(RegisterCommandTest, BuiltInRunGivesZeroEvenWhenRegisterCommandFails) {
  server.fail(SpiRequest::kTransfer, SpiFault::kStatus);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(0, vsystem(lines, kRegisterRead.c_str()));
  EXPECT_EQ(0, vsystem(lines, "./spiWrite -x"));
  EXPECT_EQ("spiWrite error: can't send spi message\n", ::testing::internal::GetCapturedStderr());
  EXPECT_THAT(runner.calls(), IsEmpty());
}

TEST_F(RegisterCommandTest, OutputTextReachesCaller) {
  board.set_register(1, 0x1234);
  char text[256] = "stale";
  EXPECT_EQ(0, vsystem_integrated(registers.spi, registers.root, kRegisterRead.c_str(), text, sizeof text));
  EXPECT_STREQ("\n Write: \n02 01 00 00 \n Read: \n00 00 34 12 ", text);
}

TEST_F(RegisterCommandTest, VpopenRunsOnlyBuiltInLinesForReading) {
  board.set_register(1, 0x1234);
  char text[256] = "";
  for (const char* type : {"w", "", "rw", "r "}) {
    EXPECT_EQ(-1, vpopen(lines, kRegisterRead.c_str(), type, text, sizeof text)) << type;
  }
  EXPECT_EQ(-1, vpopen(lines, kRegisterRead.c_str(), nullptr, text, sizeof text));
  EXPECT_EQ(0, board_runs());

  EXPECT_EQ(-1, vpopen(lines, "ntpq -p", "r", text, sizeof text));
  EXPECT_THAT(runner.calls(), IsEmpty());

  EXPECT_EQ(0, vpopen(lines, kRegisterRead.c_str(), "r", text, sizeof text));
  EXPECT_STREQ("\n Write: \n02 01 00 00 \n Read: \n00 00 34 12 ", text);
}

// A register pipe runs in process and gives the output text line by line,
// as the program's pipe would; other lines, and every line when the register
// command sends its pipes to the runner, go to the runner.
TEST_F(RegisterCommandTest, RegisterPipeRunsInProcessAndReadsLikeAPipe) {
  board.set_register(1, 0x1234);
  auto pipe = open_register_pipe(lines, kRegisterRead.c_str());
  ASSERT_TRUE(pipe);
  std::vector<std::string> read_lines;
  char buffer[8];  // shorter than the lines: fgets cuts them
  while (pipe->gets(buffer, sizeof buffer) != nullptr) read_lines.emplace_back(buffer);
  EXPECT_EQ(read_lines, (std::vector<std::string>{"\n", " Write:", " \n", "02 01 0", "0 00 \n", " Read: ", "\n",
                                             "00 00 3", "4 12 "}));
  EXPECT_FALSE(pipe->failed());
  EXPECT_EQ(pipe->close(), 0);
  EXPECT_EQ(board_runs(), 1);
  EXPECT_THAT(runner.calls(), IsEmpty());

  pipe = open_register_pipe(lines, kRegisterRead.c_str());
  char block[64] = {};
  EXPECT_EQ(pipe->read(block, 10), 10U);
  EXPECT_EQ(pipe->read(block + 10, sizeof block - 11), 33U);
  EXPECT_STREQ(block, "\n Write: \n02 01 00 00 \n Read: \n00 00 34 12 ");
  EXPECT_EQ(pipe->read(block, 1), 0U);

  runner.answer("ntpq -p", "peers\n");
  ASSERT_TRUE(open_register_pipe(lines, "ntpq -p"));
  registers.pipes_in_process = false;
  ASSERT_TRUE(open_register_pipe(lines, kRegisterRead.c_str()));
  EXPECT_EQ(runner.pipe_lines(), (std::vector<std::string>{"ntpq -p", kRegisterRead}));
  EXPECT_EQ(board_runs(), 2);
}

}  // namespace
}  // namespace solvane
