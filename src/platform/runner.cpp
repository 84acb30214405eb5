#include "platform/runner.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/file_handles.h"
#include "platform/simple_line.h"
#include "platform/spawn_setup.h"


namespace solvane {

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kExecFailed = 127;
// Output kept of one pipe; more is read and dropped, so the command is
// never blocked on a full pipe.
constexpr std::size_t kMaxOutput = 1 << 20;
constexpr std::size_t kReadChunk = 4096;
// The wait for a child polls, starting fast for the usual short command.
constexpr std::chrono::microseconds kFirstPollPause{100};
constexpr std::chrono::microseconds kLongestPollPause{10000};

// The text of an error number, without the shared buffer of strerror.
std::string error_text(int error) {
  char buffer[128] = "";
  // The GNU form may return a static text instead of filling the buffer.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? text : buffer;
}

void pause_for(std::chrono::microseconds duration) {
  timespec request{static_cast<time_t>(duration.count() / 1000000),
                   static_cast<long>((duration.count() % 1000000) * 1000)};
  timespec remaining{};
  while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

long long seconds_of(Deadline deadline) {
  return deadline ? static_cast<long long>((deadline->count() + 999) / 1000) : 0;
}

// When a command started now must have ended; never for a line without a
// deadline.
Steady::time_point ends_at(Deadline deadline) {
  return deadline ? Steady::now() + *deadline : Steady::time_point::max();
}

// A poll time-out in ms until ends_at: -1 (none) for a command never killed.
int poll_timeout(Steady::time_point ends_at, Steady::time_point now) {
  if (ends_at == Steady::time_point::max()) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ends_at - now).count();
  return static_cast<int>(std::min<long long>(left + 1, INT_MAX));
}

// program with argv in a group of its own, its standard output on
// output_fd when that is open. The pid, or -1 with errno set.
pid_t start_in_group(const char* program, char* const argv[], int output_fd) {
  SpawnSetup setup;
  setup.own_group();
  if (output_fd >= 0) setup.output_to(output_fd);
  return setup.start(program, argv);
}

// "/bin/sh -c line" in a group of its own.
pid_t start_shell(const std::string& line, int output_fd) {
  std::string shell = "/bin/sh";
  std::string option = "-c";
  std::string command = line;
  char* argv[] = {shell.data(), option.data(), command.data(), nullptr};
  return start_in_group("/bin/sh", argv, output_fd);
}

bool executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program a command word names, found as the shell finds it: a word
// with a slash is the path itself, any other is looked up along PATH (an
// empty entry is the working directory). Empty when there is none.
std::string find_program(const std::string& word) {
  if (word.find('/') != std::string::npos) return executable_file(word) ? word : "";
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  const std::string folders = path;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = folders.substr(start, end - start);
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + word;
    if (executable_file(candidate)) return candidate;
    if (end == folders.size()) return "";
    start = end + 1;
  }
}

// A line of plain words whose program is there starts it directly; any
// other line goes through "/bin/sh -c", and so does a program that cannot
// be found or started directly (the shell then reports it and ends with
// 127, as it always did).
pid_t start_line(const std::string& line, int output_fd, ShellUse use) {
  if (use == ShellUse::OnlyWhereNeeded) {
    auto words = simple_command_words(line);
    const std::string program = words ? find_program(words->front()) : "";
    if (!program.empty()) {
      std::vector<char*> argv;
      argv.reserve(words->size() + 1);
      for (std::string& word : *words) argv.push_back(word.data());
      argv.push_back(nullptr);
      const pid_t pid = start_in_group(program.c_str(), argv.data(), output_fd);
      if (pid >= 0) return pid;
    }
  }
  return start_shell(line, output_fd);
}

enum class WaitOutcome { Ended, Failed, DeadlinePassed };

struct WaitResult {
  WaitOutcome outcome;
  int status = 0;         // Ended: the wait status
  pid_t returned = 0;     // Failed: what waitpid gave
  int error = 0;          // Failed: its errno
};

// Polls for the child's end until the deadline.
WaitResult wait_until(pid_t pid, Steady::time_point deadline) {
  std::chrono::microseconds pause = kFirstPollPause;
  for (;;) {
    errno = 0;
    int status = 0;
    const pid_t returned = ::waitpid(pid, &status, WNOHANG);
    if (returned == pid) return {WaitOutcome::Ended, status};
    if (returned != 0) {
      if (errno == EINTR) continue;
      return {WaitOutcome::Failed, 0, returned, errno};
    }
    const auto now = Steady::now();
    if (now >= deadline) return {WaitOutcome::DeadlinePassed};
    pause_for(std::min(pause, std::chrono::duration_cast<std::chrono::microseconds>(deadline - now)));
    pause = std::min(pause * 2, kLongestPollPause);
  }
}

void print_timeout(const std::string& line, pid_t pid, Deadline deadline) {
  std::fprintf(stderr, "Waiting for child process '%s' pid=%ld terminated: timeout (%lld sec)", line.c_str(),
               static_cast<long>(pid), seconds_of(deadline));
}

// The read end of a command's output. The whole output is taken at the
// first read, so a command that outlives its deadline reads as empty
// however much it printed before.
class CommandPipe final : public Pipe {
 public:
  CommandPipe(const CommandRunner& runner, ChildReaper& reaper, std::string line, pid_t pid, UniqueFd read_end,
              Deadline deadline, Steady::time_point ends_at)
      : runner_(runner),
        reaper_(reaper),
        line_(std::move(line)),
        pid_(pid),
        read_end_(std::move(read_end)),
        deadline_(deadline),
        ends_at_(ends_at) {}
  ~CommandPipe() override { close(); }
  CommandPipe(const CommandPipe&) = delete;
  CommandPipe& operator=(const CommandPipe&) = delete;

  char* gets(char* buffer, int size) override {
    if (buffer == nullptr || size <= 0) return nullptr;
    collect();
    if (position_ >= output_.size()) return nullptr;
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    std::size_t count = 0;
    while (count < room && position_ < output_.size()) {
      const char c = output_[position_++];
      buffer[count++] = c;
      if (c == '\n') break;
    }
    buffer[count] = '\0';
    return buffer;
  }

  std::size_t read(char* buffer, std::size_t count) override {
    if (buffer == nullptr) return 0;
    collect();
    const std::size_t taken = std::min(count, output_.size() - position_);
    std::memcpy(buffer, output_.data() + position_, taken);
    position_ += taken;
    return taken;
  }

  bool failed() const override { return failed_; }

  int close() override {
    if (pid_ < 0) return status_;
    read_end_.close();
    const WaitResult waited = wait_until(pid_, ends_at_);
    if (waited.outcome == WaitOutcome::Ended) {
      status_ = waited.status;
      runner_.report_end(line_, false);
    } else if (waited.outcome == WaitOutcome::DeadlinePassed) {
      give_up();
    }
    pid_ = -1;
    return status_;
  }

 private:
  // Reads until end of output or the deadline; past the deadline the
  // command is killed and its output dropped.
  void collect() {
    if (collected_) return;
    collected_ = true;
    char chunk[kReadChunk];
    while (read_end_.valid()) {
      const auto now = Steady::now();
      if (now >= ends_at_) {
        output_.clear();
        give_up();
        return;
      }
      pollfd ready{read_end_.get(), POLLIN, 0};
      const int polled = ::poll(&ready, 1, poll_timeout(ends_at_, now));
      if (polled < 0 && errno != EINTR) break;
      if (polled <= 0) continue;
      const ssize_t count = ::read(read_end_.get(), chunk, sizeof chunk);
      if (count == 0) break;
      if (count < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        failed_ = true;
        break;
      }
      const std::size_t kept = std::min(static_cast<std::size_t>(count), kMaxOutput - output_.size());
      output_.append(chunk, kept);
    }
  }

  void give_up() {
    if (pid_ < 0) return;
    read_end_.close();
    print_timeout(line_, pid_, deadline_);
    // A child left to the reaper is still one that SIGKILL ends.
    const int status = end_group(pid_, SIGKILL, kKillGrace, reaper_);
    status_ = status == -1 ? SIGKILL : status;
    pid_ = -1;
    runner_.report_end(line_, true);
  }

  const CommandRunner& runner_;
  ChildReaper& reaper_;
  std::string line_;
  pid_t pid_;
  UniqueFd read_end_;
  Deadline deadline_;
  Steady::time_point ends_at_;
  std::string output_;
  std::size_t position_ = 0;
  bool collected_ = false;
  bool failed_ = false;
  int status_ = -1;
};

}  // namespace

void CommandRunner::report_end(const std::string& line, bool killed) const {
  if (!report_) return;
  const std::size_t start = line.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) {
    report_("", killed);
    return;
  }
  const std::size_t end = line.find_first_of(" \t\r\n", start);
  report_(line.substr(start, end == std::string::npos ? std::string::npos : end - start), killed);
}

int ProcessRunner::shell(const std::string& line) {
  reaper_.collect();
  const Deadline deadline = deadline_of(line);
  const auto ends = ends_at(deadline);
  const pid_t pid = start_line(line, -1, shell_use_);
  if (pid < 0) {
    const int error = errno;
    std::fprintf(stderr, "Vfork for child process '%s' failed: %s\n", line.c_str(), error_text(error).c_str());
    return -1;
  }
  const WaitResult waited = wait_until(pid, ends);
  switch (waited.outcome) {
    case WaitOutcome::Ended:
      report_end(line, false);
      return 0;
    case WaitOutcome::Failed:
      std::fprintf(stderr, "Waitpid for child process '%s' pid=%ld returns %ld: %s", line.c_str(),
                   static_cast<long>(pid), static_cast<long>(waited.returned), error_text(waited.error).c_str());
      std::fprintf(stderr, "Waiting for child process '%s' pid=%ld terminated: %s", line.c_str(),
                   static_cast<long>(pid), error_text(waited.error).c_str());
      return -2;
    case WaitOutcome::DeadlinePassed:
      break;
  }
  print_timeout(line, pid, deadline);
  end_group(pid, SIGKILL, kKillGrace, reaper_);
  report_end(line, true);
  return -3;
}

// Both ends close-on-exec: the child gets the write end as its standard
// output only, and no other child started meanwhile inherits either end.
std::unique_ptr<Pipe> ProcessRunner::open_read(const std::string& line) {
  reaper_.collect();
  const Deadline deadline = deadline_of(line);
  const auto ends = ends_at(deadline);
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  const pid_t pid = start_line(line, write_end.get(), shell_use_);
  if (pid < 0) return nullptr;
  write_end.close();
  return std::make_unique<CommandPipe>(*this, reaper_, line, pid, std::move(read_end), deadline, ends);
}

pid_t ProcessRunner::spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);

  const pid_t pid = ::vfork();
  if (pid == 0) {
    ::execvp(args[0], args.data());
    ::_exit(kExecFailed);
  }
  return pid < 0 ? -1 : pid;
}

}  // namespace solvane
