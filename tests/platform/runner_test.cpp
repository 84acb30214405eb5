// The process runner against real children: shell runs, read pipes and
// started programs.
#include "platform/runner.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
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

// Sends standard error to a file for the life of the object, so a test can
// look at it while another thread is still writing.
class StderrToFile {
 public:
  explicit StderrToFile(std::string path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

 private:
  std::string path_;
  int saved_;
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

// An interrupted wait is reported and retried after a second; the child is
// then reaped and the run counts as done.
TEST_F(ProcessRunnerTest, InterruptedWaitIsRetried) {
  SignalDisposition interrupt(SIGUSR1, on_interrupt);
  const std::string fifo = root.path("/release");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const std::string log = root.path("/stderr.txt");

  std::atomic<int> result{1};
  std::atomic<bool> finished{false};
  {
    StderrToFile redirect(log);
    std::thread waiter([&] {
      result = runner.shell("cat " + fifo + " > /dev/null");
      finished = true;
    });
    const pthread_t target = waiter.native_handle();
    // Interrupt until the waiter has reported an interrupted wait.
    const bool interrupted = wait_until(
        [&] {
          ::pthread_kill(target, SIGUSR1);
          return root.read("/stderr.txt").find("Interrupted system call") != std::string::npos;
        },
        std::chrono::seconds(20));
    // Let the child end.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ::close(writer);
    waiter.join();
    ASSERT_TRUE(interrupted);
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(0, result);
  const std::string messages = root.read("/stderr.txt");
  EXPECT_THAT(messages, HasSubstr("returns -1: Interrupted system call"));
  EXPECT_THAT(messages, Not(HasSubstr("terminated")));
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
