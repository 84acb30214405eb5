// The process runner against real children: shell runs, read pipes and
// started programs.
#include "platform/runner.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <ostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/processes.h"
#include "testing/temp_root.h"
#include "testing/wait.h"

namespace solvane {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// The exit status of a started child, reaped here.
int exit_status_of(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Replaces a signal's disposition for the life of the object.
class SignalDisposition {
 public:
  SignalDisposition(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: an interrupted wait returns EINTR
    ::sigaction(signal_, &action, &previous_);
  }
  ~SignalDisposition() { ::sigaction(signal_, &previous_, nullptr); }
  SignalDisposition(const SignalDisposition&) = delete;
  SignalDisposition& operator=(const SignalDisposition&) = delete;

 private:
  int signal_;
  struct sigaction previous_ {};
};

class ProcessRunnerTest : public ::testing::Test {
 protected:
  TempRoot root;
  ProcessRunner runner;
};

struct ShellCase {
  const char* description;
  const char* tail;  // runs after the marker file is written
};

// Failures name the row rather than dumping its bytes.
void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.description; }

class ShellResultTest : public ProcessRunnerTest, public ::testing::WithParamInterface<ShellCase> {};

// Whatever the command's exit status, a child that ran and ended gives 0,
// and the shell ran the whole line before shell() returned.
TEST_P(ShellResultTest, ChildThatEndedGivesZero) {
  const std::string line = "echo ran > " + root.path("/marker") + "; " + GetParam().tail;
  EXPECT_EQ(0, runner.shell(line));
  EXPECT_EQ("ran\n", root.read("/marker"));
}

INSTANTIATE_TEST_SUITE_P(
    ExitStatusIgnored, ShellResultTest,
    ::testing::Values(ShellCase{"success", "exit 0"}, ShellCase{"failure status", "exit 3"},
                      ShellCase{"program not found", "/nonexistent/program"},
                      ShellCase{"killed by a signal", "kill -9 $$"}),
    [](const auto& test) {
      std::string name = test.param.description;
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      return name;
    });

// With SIGCHLD ignored the child is reaped by the system and the wait fails:
// two messages, -2.
TEST_F(ProcessRunnerTest, FailedWaitReportsAndGivesMinusTwo) {
  int result = 0;
  std::string messages;
  {
    SignalDisposition ignore_children(SIGCHLD, SIG_IGN);
    ::testing::internal::CaptureStderr();
    result = runner.shell("true");
    messages = ::testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(-2, result);
  EXPECT_THAT(messages, MatchesRegex("Waitpid for child process 'true' pid=[0-9]+ returns -1: "
                                     "No child processes"
                                     "Waiting for child process 'true' pid=[0-9]+ terminated: "
                                     "No child processes"));
}

void on_interrupt(int) {}

// A signal that arrives while the runner waits does not end the wait: the
// child is reaped once it ends and the run counts as done.
TEST_F(ProcessRunnerTest, SignalsDuringTheWaitDoNotEndIt) {
  SignalDisposition interrupt(SIGUSR1, on_interrupt);
  const std::string fifo = root.path("/release");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));

  std::atomic<int> result{1};
  std::atomic<bool> finished{false};
  std::thread waiter([&] {
    result = runner.shell("cat " + fifo + " > /dev/null");
    finished = true;
  });
  const pthread_t target = waiter.native_handle();
  for (int i = 0; i < 20; ++i) {
    ::pthread_kill(target, SIGUSR1);
    std::this_thread::yield();
  }
  EXPECT_FALSE(finished);
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ::close(writer);
  waiter.join();
  EXPECT_EQ(0, result);
  errno = 0;
  EXPECT_EQ(-1, ::waitpid(-1, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

// A command that outlives its deadline is killed with everything it started
// (its process group), reaped, reads as empty output and is reported once
// by its program word.
class DeadlineTest : public ::testing::Test {
 protected:
  DeadlineTest() : runner(DeadlineTable::uniform(std::chrono::milliseconds(300))) {
    runner.set_end_report([this](const std::string& program, bool killed) {
      (killed ? reports : in_time).push_back(program);
    });
  }

  // The pid a command wrote into /pid, once it is there.
  pid_t written_pid() {
    std::string text;
    wait_until([&] { return !(text = root.read("/pid")).empty(); }, std::chrono::seconds(10));
    return static_cast<pid_t>(std::atol(text.c_str()));
  }

  TempRoot root;
  ProcessRunner runner;
  std::vector<std::string> reports;
  std::vector<std::string> in_time;
};

TEST_F(DeadlineTest, HungShellLineIsKilledWithItsGroup) {
  // A background grandchild would outlive a kill of the shell alone.
  const std::string line = "sleep 60 & echo $! > " + root.path("/pid") + "; wait";
  std::string messages;
  ::testing::internal::CaptureStderr();
  const int result = runner.shell(line);
  messages = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(-3, result);
  EXPECT_THAT(messages, HasSubstr("terminated: timeout (1 sec)"));
  EXPECT_EQ(std::vector<std::string>{"sleep"}, reports);
  const pid_t grandchild = written_pid();
  EXPECT_TRUE(wait_until([&] { return !process_alive(grandchild); }, std::chrono::seconds(10)));
  EXPECT_TRUE(wait_until([&] { return runner.leftover_children() == 0; }, std::chrono::seconds(30)));
  errno = 0;
  EXPECT_EQ(-1, ::waitpid(-1, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

// Output printed before the hang is dropped: a half answer is no answer.
TEST_F(DeadlineTest, HungPipeReadsAsEmptyOutput) {
  ::testing::internal::CaptureStderr();
  auto pipe = runner.open_read("echo $$ > " + root.path("/pid") + "; echo partial; exec sleep 60");
  ASSERT_NE(nullptr, pipe);
  char line[64];
  EXPECT_EQ(nullptr, pipe->gets(line, sizeof line));
  EXPECT_EQ(0U, pipe->read(line, sizeof line));
  EXPECT_FALSE(pipe->failed());
  const int status = pipe->close();
  ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGKILL, WTERMSIG(status));
  EXPECT_EQ(std::vector<std::string>{"echo"}, reports);
  const pid_t command = written_pid();
  EXPECT_TRUE(wait_until([&] { return !process_alive(command); }, std::chrono::seconds(10)));
}

// A command that closes its output but goes on is still bounded when the
// pipe is closed, and so is one whose output is never read.
TEST_F(DeadlineTest, PipeCloseIsBounded) {
  ::testing::internal::CaptureStderr();
  auto after_output = runner.open_read("echo done; exec >&-; sleep 60");
  ASSERT_NE(nullptr, after_output);
  char line[16];
  ASSERT_NE(nullptr, after_output->gets(line, sizeof line));
  EXPECT_STREQ("done\n", line);
  EXPECT_TRUE(WIFSIGNALED(after_output->close()));

  runner.open_read("sleep 60").reset();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ((std::vector<std::string>{"echo", "sleep"}), reports);
  EXPECT_TRUE(wait_until([&] { return runner.leftover_children() == 0; }, std::chrono::seconds(30)));
  errno = 0;
  EXPECT_EQ(-1, ::waitpid(-1, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

// Commands that end in time are not touched by the deadline (one long
// enough for a loaded machine).
TEST_F(DeadlineTest, CommandsWithinTheDeadlineRunWhole) {
  ProcessRunner roomy(DeadlineTable::uniform(std::chrono::seconds(30)));
  roomy.set_end_report([this](const std::string& program, bool killed) {
    (killed ? reports : in_time).push_back(program);
  });
  EXPECT_EQ(0, roomy.shell("sleep 0.05; echo ran > " + root.path("/marker")));
  EXPECT_EQ("ran\n", root.read("/marker"));
  auto pipe = roomy.open_read("sleep 0.05; echo out");
  ASSERT_NE(nullptr, pipe);
  char line[16];
  ASSERT_NE(nullptr, pipe->gets(line, sizeof line));
  EXPECT_STREQ("out\n", line);
  EXPECT_EQ(0, pipe->close());
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ((std::vector<std::string>{"sleep", "sleep"}), in_time);
}

// Each line gets the deadline of its program: one without a deadline runs
// as long as it takes, the others are killed at theirs.
TEST(ProgramDeadlineTest, EachLineHasTheDeadlineOfItsProgram) {
  TempRoot root;
  ProcessRunner runner(DeadlineTable({{"sleep", std::chrono::milliseconds(200)}, {"sh", kNoDeadline}},
                                     std::chrono::milliseconds(200)));
  std::vector<std::pair<std::string, bool>> ends;
  runner.set_end_report([&](const std::string& program, bool killed) { ends.emplace_back(program, killed); });
  ::testing::internal::CaptureStderr();
  // Longer than the others' deadline, even on an idle machine.
  EXPECT_EQ(0, runner.shell("sh -c 'sleep 0.5; echo ran > " + root.path("/marker") + "'"));
  auto pipe = runner.open_read("sh -c 'sleep 0.5; echo out'");
  ASSERT_NE(nullptr, pipe);
  char line[16];
  ASSERT_NE(nullptr, pipe->gets(line, sizeof line));
  EXPECT_STREQ("out\n", line);
  EXPECT_EQ(0, pipe->close());
  EXPECT_EQ(-3, runner.shell("sleep 30"));
  EXPECT_EQ(-3, runner.shell("true; sleep 30"));
  ::testing::internal::GetCapturedStderr();

  EXPECT_EQ("ran\n", root.read("/marker"));
  EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"sh", false}, {"sh", false}, {"sleep", true}, {"true;", true}}),
            ends);
}

// A killed child that does not end within its grace (here: one sent the
// null signal, which leaves it running) does not hold the caller: it is
// left to the reaper, which collects it once it has ended.
// A child that sleeps long in a process group of its own, as the runner
// starts its commands.
pid_t start_group_leader() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid > 0) ::setpgid(pid, pid);
  return pid;
}

TEST(ChildReaperTest, AChildThatOutlivesItsGraceIsReapedLater) {
  ChildReaper reaper;
  const pid_t child = start_group_leader();
  ASSERT_GT(child, 0);
  EXPECT_EQ(-1, end_group(child, 0, std::chrono::milliseconds(50), reaper));
  EXPECT_TRUE(process_alive(child)) << "the caller came back while the child ran on";
  EXPECT_EQ(1u, reaper.collect());
  ::kill(child, SIGKILL);
  EXPECT_TRUE(wait_until([&] { return reaper.collect() == 0; }, std::chrono::seconds(30)));
  errno = 0;
  EXPECT_EQ(-1, ::waitpid(child, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

TEST(ChildReaperTest, AChildThatEndsWithinItsGraceGivesItsStatus) {
  ChildReaper reaper;
  const pid_t child = start_group_leader();
  ASSERT_GT(child, 0);
  const int status = end_group(child, SIGKILL, std::chrono::seconds(30), reaper);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGKILL, WTERMSIG(status));
  EXPECT_EQ(0u, reaper.collect());
}

TEST_F(ProcessRunnerTest, PipeReadsOutputAndCloseGivesWaitStatus) {
  auto pipe = runner.open_read("printf 'first\\nsecond line\\n'; exit 3");
  ASSERT_NE(nullptr, pipe);
  char line[64];
  ASSERT_NE(nullptr, pipe->gets(line, sizeof line));
  EXPECT_STREQ("first\n", line);
  // fgets semantics: at most size - 1 characters, terminated.
  ASSERT_NE(nullptr, pipe->gets(line, 4));
  EXPECT_STREQ("sec", line);
  ASSERT_NE(nullptr, pipe->gets(line, sizeof line));
  EXPECT_STREQ("ond line\n", line);
  EXPECT_EQ(nullptr, pipe->gets(line, sizeof line));
  EXPECT_FALSE(pipe->failed());

  const int status = pipe->close();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(3, WEXITSTATUS(status));
  EXPECT_EQ(status, pipe->close());
  EXPECT_EQ(nullptr, pipe->gets(line, sizeof line));
}

TEST_F(ProcessRunnerTest, BlockReadTakesWholeOutput) {
  auto pipe = runner.open_read("printf 'abc\\ndef'");
  ASSERT_NE(nullptr, pipe);
  char buffer[32] = "";
  std::size_t total = 0;
  for (std::size_t n; (n = pipe->read(buffer + total, sizeof buffer - 1 - total)) > 0;) total += n;
  EXPECT_EQ("abc\ndef", std::string(buffer, total));
  EXPECT_EQ(0, pipe->close());
}

// Closing waits for the command, also for work it does after its output
// has ended.
TEST_F(ProcessRunnerTest, PipeCloseWaitsForCommand) {
  const std::string marker = root.path("/done");
  auto pipe = runner.open_read("echo out; exec >&-; sleep 0.3; touch " + marker);
  ASSERT_NE(nullptr, pipe);
  char line[16];
  ASSERT_NE(nullptr, pipe->gets(line, sizeof line));
  EXPECT_EQ(nullptr, pipe->gets(line, sizeof line));
  pipe->close();
  EXPECT_TRUE(root.exists("/done"));
}

TEST_F(ProcessRunnerTest, DroppedPipeReapsItsCommand) {
  const std::string marker = root.path("/done");
  runner.open_read("sleep 0.2; touch " + marker).reset();
  EXPECT_TRUE(root.exists("/done"));
  errno = 0;
  EXPECT_EQ(-1, ::waitpid(-1, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

// The parent pid of the command that printed /proc/self/stat through a
// pipe of the runner: the runner's process when the program ran directly.
pid_t parent_of_reader(CommandRunner& runner, const std::string& line) {
  auto pipe = runner.open_read(line);
  if (!pipe) return -1;
  char stat[512] = "";
  if (pipe->gets(stat, sizeof stat) == nullptr) return -1;
  pipe->close();
  // pid (comm) state ppid ...: the name may hold blanks, its ")" ends it.
  const char* after_name = std::strrchr(stat, ')');
  if (after_name == nullptr) return -1;
  char state = 0;
  long parent = -1;
  if (std::sscanf(after_name + 1, " %c %ld", &state, &parent) != 2) return -1;
  return static_cast<pid_t>(parent);
}

// A line of plain words starts its program without a shell in between;
// shell syntax, and a runner told to, still go through the shell.
TEST_F(ProcessRunnerTest, PlainLinesRunTheirProgramDirectly) {
  EXPECT_EQ(::getpid(), parent_of_reader(runner, "cat /proc/self/stat\n"));
  EXPECT_NE(::getpid(), parent_of_reader(runner, "cat /proc/self/stat; :"));
  ProcessRunner always_shell(program_deadlines(), ShellUse::Always);
  EXPECT_NE(::getpid(), parent_of_reader(always_shell, "cat /proc/self/stat"));

  EXPECT_EQ(0, runner.shell("touch " + root.path("/direct")));
  EXPECT_TRUE(root.exists("/direct"));
}

// A plain line whose program is missing ends as it did through the shell:
// the shell says so and ends with 127, and the line counts as run.
TEST_F(ProcessRunnerTest, PlainLineWithMissingProgramFallsBackToTheShell) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(0, runner.shell("no-such-program-here -x"));
  auto pipe = runner.open_read("no-such-program-here");
  ASSERT_NE(nullptr, pipe);
  char line[16];
  EXPECT_EQ(nullptr, pipe->gets(line, sizeof line));
  const int status = pipe->close();
  const std::string messages = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(127, WEXITSTATUS(status));
  EXPECT_THAT(messages, HasSubstr("no-such-program-here"));
}

// The program is found by PATH and gets its words as they are, without a
// shell splitting them; a program that cannot be run exits with 127.
TEST_F(ProcessRunnerTest, SpawnStartsProgramWithoutShellAndWithoutWaiting) {
  const std::string out = root.path("/words");
  const pid_t pid = runner.spawn({"sh", "-c", "printf '%s|' \"$@\" > " + out, "sh", "a  b", "$HOME", ""});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(0, exit_status_of(pid));
  EXPECT_EQ("a  b|$HOME||", root.read("/words"));

  const pid_t missing = runner.spawn({"no-such-program-here"});
  ASSERT_GT(missing, 0);
  EXPECT_EQ(127, exit_status_of(missing));

  EXPECT_EQ(-1, runner.spawn({}));
}

TEST_F(ProcessRunnerTest, SpawnReturnsBeforeChildEnds) {
  const std::string fifo = root.path("/gate");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  // The child blocks until this test opens the fifo: spawn must not wait.
  const pid_t pid = runner.spawn({"sh", "-c", "cat " + fifo + " > /dev/null; exit 5"});
  ASSERT_GT(pid, 0);
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ::close(writer);
  EXPECT_EQ(5, exit_status_of(pid));
}

}  // namespace
}  // namespace solvane
