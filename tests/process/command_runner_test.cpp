// The command runner: which lines the built-in command runs in process and
// which go to the shell, the word picker, and the entry points beside them.
// The register command as the built-in is tested in tests/hw.
#include "process/command_runner.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "process/state.h"
#include "platform/errorlog.h"
#include "platform/platform.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/temp_root.h"

namespace solvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---------------------------------------------------------------------------
// copyWords

struct CopyCase {
  const char* description;
  std::string source;
  int size;
  int first;
  int count;
  std::string expected;
  int result;
};

// Failures name the row rather than dumping its bytes.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.description; }

class CopyWordsTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyWordsTest, CopiesWithinDestination) {
  const CopyCase& c = GetParam();
  // Bytes past the destination size must never be touched.
  std::vector<char> buffer(static_cast<std::size_t>(c.size) + 16, '#');
  EXPECT_EQ(c.result, copyWords(buffer.data(), c.source.c_str(), c.size, c.first, c.count))
      << c.description;
  EXPECT_EQ(c.expected, std::string(buffer.data())) << c.description;
  EXPECT_TRUE(std::all_of(buffer.begin() + c.size, buffer.end(), [](char b) { return b == '#'; }))
      << c.description;
}

const std::string kMixed = "a  \t bb\r\n\t ccc\n";

INSTANTIATE_TEST_SUITE_P(
    Table, CopyWordsTest,
    ::testing::Values(
        CopyCase{"two words joined by one blank", kMixed, 20, 1, 2, "bb ccc", 0},
        CopyCase{"first word past the last gives empty", kMixed, 20, 5, 2, "", 0},
        CopyCase{"count past the last word stops at the end", kMixed, 20, 0, 9, "a bb ccc", 0},
        CopyCase{"second word of a line", "Status: synced 12 34", 20, 1, 1, "synced", 0},
        CopyCase{"words 3 to 6", "w0 w1 w2 Mar  4 2026 09:05:00.123 tail", 25, 3, 4,
                 "Mar 4 2026 09:05:00.123", 0},
        CopyCase{"no words asked for", kMixed, 20, 0, 0, "", 0},
        CopyCase{"empty source", "", 20, 0, 1, "", 0},
        CopyCase{"separators only", " \t\r\n ", 20, 0, 1, "", 0},
        CopyCase{"six letters into 4 bytes", "abcdef", 4, 0, 1, "abc", -1},
        CopyCase{"word as long as the room left is cut", "abcd", 4, 0, 1, "abc", -1},
        CopyCase{"word one shorter than the room fits", "abc", 4, 0, 1, "abc", 0},
        CopyCase{"two two-letter words into 4 bytes", "ab cd", 4, 0, 2, "ab ", -1},
        CopyCase{"no room for the blank", "ab cd", 3, 0, 2, "ab", -1},
        CopyCase{"one byte holds only the terminator", "a", 1, 0, 1, "", -1},
        CopyCase{"second word cut to the room left", "ab cdef", 6, 0, 2, "ab cd", -1},
        CopyCase{"source of 255 characters", std::string(255, 'x'), 300, 0, 1,
                 std::string(255, 'x'), 0},
        CopyCase{"source of 256 characters is refused", std::string(256, 'x'), 300, 0, 1, "", -1}),
    [](const auto& test) { return "Row" + std::to_string(test.index); });

TEST(CopyWords, LeavesCallersTextUnchanged) {
  char source[] = "one two three";
  char destination[20];
  EXPECT_EQ(0, copyWords(destination, source, sizeof destination, 1, 2));
  EXPECT_STREQ("two three", destination);
  EXPECT_STREQ("one two three", source);
}

// ---------------------------------------------------------------------------
// The built-in command and the shell

// A built-in command that takes the lines starting with "builtin" and
// answers them with a fixed text; it keeps the lines it was asked about.
class FakeBuiltIn final : public BuiltInCommand {
 public:
  int run(const char* line, char* out, int outSize) override {
    asked.emplace_back(line != nullptr ? line : "(null)");
    if (line == nullptr || std::string_view(line).substr(0, 7) != "builtin") return -1;
    if (out != nullptr && outSize > 0) std::snprintf(out, static_cast<std::size_t>(outSize), "%s", kAnswer);
    ++runs;
    return 0;
  }
  bool runs_pipes() const override { return pipes; }

  static constexpr const char* kAnswer = "\n Write: \n02 01 00 00 \n Read: \n00 00 34 12 ";
  std::vector<std::string> asked;
  int runs = 0;
  bool pipes = true;
};

class CommandRunnerTest : public ::testing::Test {
 protected:
  TempRoot root;
  FakeClock clock;
  RecordingRunner runner;
  Platform os{root.root(), clock, runner};
  FakeBuiltIn built_in;
  CommandLines lines{os, built_in};
};

struct RouteCase {
  const char* description;
  std::string line;
  bool built_in;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.description; }

class RouteTest : public CommandRunnerTest, public ::testing::WithParamInterface<RouteCase> {};

// The built-in command is asked first, with the whole line; a line it takes
// starts nothing, any other goes whole to the shell.
TEST_P(RouteTest, BuiltInTakesItsLinesOthersGoToShell) {
  const RouteCase& c = GetParam();
  EXPECT_EQ(0, vsystem(lines, c.line.c_str()));
  EXPECT_THAT(built_in.asked, ElementsAre(c.line));
  EXPECT_EQ(c.built_in ? 1 : 0, built_in.runs);
  if (c.built_in) {
    EXPECT_THAT(runner.calls(), IsEmpty());
  } else {
    EXPECT_THAT(runner.shell_lines(), ElementsAre(c.line));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RouteTest,
    ::testing::Values(RouteCase{"built-in line", "builtin -m 0", true},
                      RouteCase{"built-in line with a line feed", "builtin -m 0\n", true},
                      RouteCase{"other line", "mkdir /ramcache/ntp", false},
                      RouteCase{"built-in word later in the line", "echo builtin", false},
                      RouteCase{"empty line", "", false}),
    [](const auto& test) { return "Row" + std::to_string(test.index); });

TEST_F(CommandRunnerTest, NoLineRunsNothing) {
  EXPECT_EQ(-1, vsystem(lines, nullptr));
  char text[8] = "";
  EXPECT_EQ(-1, vpopen(lines, nullptr, "r", text, sizeof text));
  EXPECT_EQ(nullptr, open_register_pipe(lines, nullptr));
  EXPECT_THAT(built_in.asked, IsEmpty());
  EXPECT_THAT(runner.calls(), IsEmpty());
}

TEST_F(CommandRunnerTest, ShellResultIsPassedOn) {
  for (int result : {0, -1, -2, -3}) {
    runner.set_shell_result(result);
    EXPECT_EQ(result, vsystem(lines, "mkdir /ramcache/ntp"));
  }
  EXPECT_EQ(4u, runner.shell_lines().size());
}

// Each command killed at its deadline gives one error-log line naming its
// program; the caller sees a time-out or empty output.
TEST(CommandTimeouts, EachKilledCommandIsLoggedByProgram) {
  TempRoot root;
  FakeClock clock;
  ProcessRunner processes(DeadlineTable::uniform(std::chrono::milliseconds(200)));
  Platform os{root.root(), clock, processes};
  FakeBuiltIn built_in;
  Daemon d{os, built_in};
  root.write(kErrorLogPath, "");
  log_command_timeouts(d);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(-3, vsystem(d.commands, "sleep 30"));
  auto pipe = processes.open_read(root.path("/usr/bin/ptpstat") + " -s; sleep 30");
  ASSERT_NE(nullptr, pipe);
  char line[16];
  EXPECT_EQ(nullptr, pipe->gets(line, sizeof line));
  pipe->close();
  EXPECT_EQ(0, vsystem(d.commands, "true"));
  ::testing::internal::GetCapturedStderr();

  EXPECT_EQ("04.03.2026 09:05:00 Program sleep did not end in time and was killed\n"
            "04.03.2026 09:05:00 Program " + root.path("/usr/bin/ptpstat") +
                " did not end in time and was killed\n",
            root.read(kErrorLogPath));
}

// A program that hangs for hours does not write a line every few seconds:
// its first kill gets one, the further kills are counted and the count gets
// one line an hour, the rest told at a run in time an hour on.
TEST(CommandTimeouts, RepeatedKillsOfAProgramAreCounted) {
  TempRoot root;
  FakeClock clock;
  RecordingRunner runner;
  Platform os{root.root(), clock, runner};
  FakeBuiltIn built_in;
  Daemon d{os, built_in};
  root.write(kErrorLogPath, "");
  log_command_timeouts(d);
  const std::string query = "ntpq -c clockvar";
  auto run = [&] { runner.open_read(query)->close(); };

  runner.hang(query, clock);
  for (int i = 0; i < 1201; ++i) run();  // 3 s each
  runner.unhang(query);
  run();
  runner.hang(query, clock);
  for (int i = 0; i < 10; ++i) run();
  runner.unhang(query);
  clock.advance_seconds(3600);
  run();

  EXPECT_EQ("04.03.2026 09:05:03 Program ntpq did not end in time and was killed\n"
            "04.03.2026 10:05:03 Program ntpq was killed 1200 more times for not ending in time\n"
            "04.03.2026 11:05:33 Program ntpq was killed 10 more times for not ending in time\n",
            root.read(kErrorLogPath));
}

TEST_F(CommandRunnerTest, VpopenRunsOnlyBuiltInLinesForReading) {
  char text[256] = "";
  for (const char* type : {"w", "", "rw", "r "}) {
    EXPECT_EQ(-1, vpopen(lines, "builtin -m 0", type, text, sizeof text)) << type;
  }
  EXPECT_EQ(-1, vpopen(lines, "builtin -m 0", nullptr, text, sizeof text));
  EXPECT_EQ(0, built_in.runs);

  EXPECT_EQ(-1, vpopen(lines, "ntpq -p", "r", text, sizeof text));
  EXPECT_THAT(runner.calls(), IsEmpty());

  EXPECT_EQ(0, vpopen(lines, "builtin -m 0", "r", text, sizeof text));
  EXPECT_STREQ(FakeBuiltIn::kAnswer, text);
}

// A pipe on a built-in line gives its output text line by line, as the
// program's pipe would; other lines, and every line when the built-in sends
// its pipes to the runner, go to the runner.
TEST_F(CommandRunnerTest, BuiltInPipeReadsLikeAPipe) {
  auto pipe = open_register_pipe(lines, "builtin -m 0");
  ASSERT_TRUE(pipe);
  std::vector<std::string> read_lines;
  char buffer[8];  // shorter than the lines: fgets cuts them
  while (pipe->gets(buffer, sizeof buffer) != nullptr) read_lines.emplace_back(buffer);
  EXPECT_EQ(read_lines, (std::vector<std::string>{"\n", " Write:", " \n", "02 01 0", "0 00 \n", " Read: ",
                                                  "\n", "00 00 3", "4 12 "}));
  EXPECT_FALSE(pipe->failed());
  EXPECT_EQ(pipe->close(), 0);
  EXPECT_EQ(built_in.runs, 1);
  EXPECT_THAT(runner.calls(), IsEmpty());

  runner.answer("ntpq -p", "peers\n");
  ASSERT_TRUE(open_register_pipe(lines, "ntpq -p"));
  built_in.pipes = false;
  ASSERT_TRUE(open_register_pipe(lines, "builtin -m 0"));
  EXPECT_EQ(runner.pipe_lines(), (std::vector<std::string>{"ntpq -p", "builtin -m 0"}));
  EXPECT_EQ(built_in.runs, 1);
}

struct PidCase {
  const char* description;
  std::string line;
  bool started;
};

void PrintTo(const PidCase& c, std::ostream* os) { *os << c.description; }

class VsystemPidTest : public CommandRunnerTest, public ::testing::WithParamInterface<PidCase> {};

// Words are split at single blanks only; lines beyond the 128-byte copy or
// 15 words are refused and start nothing.
TEST_P(VsystemPidTest, SplitsAtSingleBlanks) {
  const PidCase& c = GetParam();
  EXPECT_EQ(-1, vsystem_pid(os, c.line.c_str()));  // the recording runner starts nothing
  std::vector<std::string> expected;
  if (c.started) expected.push_back(c.line);
  EXPECT_EQ(expected, runner.lines(RecordingRunner::Kind::Spawn));
}

std::string words(int count) {
  std::string line = "prog";
  for (int n = 1; n < count; ++n) line += " w";
  return line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VsystemPidTest,
    ::testing::Values(PidCase{"three words", "riruva -m 3", true},
                      PidCase{"127 characters", std::string(127, 'x'), true},
                      PidCase{"128 characters", std::string(128, 'x'), false},
                      PidCase{"15 words", words(15), true},
                      PidCase{"16 words", words(16), false},
                      PidCase{"double blanks give empty words", "a  b", true},
                      PidCase{"15 words counting empty ones", "a" + std::string(14, ' '), true},
                      PidCase{"16 words counting empty ones", "a" + std::string(15, ' '), false}),
    [](const auto& test) { return "Row" + std::to_string(test.index); });

TEST_F(CommandRunnerTest, VsystemPidKeepsEmptyWordsAndTabs) {
  struct SpawnSpy final : CommandRunner {
    int shell(const std::string&) override { return 0; }
    std::unique_ptr<Pipe> open_read(const std::string&) override { return nullptr; }
    pid_t spawn(const std::vector<std::string>& argv) override {
      seen = argv;
      return 4242;
    }
    std::vector<std::string> seen;
  } spy;
  Platform spied{root.root(), clock, spy};
  EXPECT_EQ(4242, vsystem_pid(spied, "prog  a\tb "));
  EXPECT_THAT(spy.seen, ElementsAre("prog", "", "a\tb", ""));
}

}  // namespace
}  // namespace solvane
