#include "platform/runner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace solvane {

namespace {

constexpr int kWaitCountdown = 121;
constexpr int kWaitTimeoutSeconds = 120;
constexpr int kExecFailed = 127;

// The text of an error number, without the shared buffer of strerror.
std::string error_text(int error) {
  char buffer[128] = "";
  // The GNU form may return a static text instead of filling the buffer.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? text : buffer;
}

void sleep_one_second() {
  timespec request{1, 0};
  timespec remaining{};
  while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

// A read pipe from popen; closing waits for the command.
class PopenPipe final : public Pipe {
 public:
  explicit PopenPipe(FILE* stream) : stream_(stream) {}
  ~PopenPipe() override { close(); }
  PopenPipe(const PopenPipe&) = delete;
  PopenPipe& operator=(const PopenPipe&) = delete;

  char* gets(char* buffer, int size) override {
    if (stream_ == nullptr || buffer == nullptr || size <= 0) return nullptr;
    return std::fgets(buffer, size, stream_);
  }

  std::size_t read(char* buffer, std::size_t count) override {
    if (stream_ == nullptr || buffer == nullptr) return 0;
    return std::fread(buffer, 1, count, stream_);
  }

  bool failed() const override { return stream_ != nullptr && std::ferror(stream_) != 0; }

  int close() override {
    if (stream_ != nullptr) {
      status_ = ::pclose(stream_);
      stream_ = nullptr;
    }
    return status_;
  }

 private:
  FILE* stream_;
  int status_ = -1;
};

// Waits for the shell child of line. Only interrupted waits are retried,
// after a second each; the 121st interruption in a row gives up.
int wait_for_child(const std::string& line, pid_t pid) {
  const char* text = line.c_str();
  for (int countdown = kWaitCountdown;;) {
    errno = 0;
    int status = 0;
    const pid_t result = ::waitpid(pid, &status, 0);
    const int error = errno;
    if (result == pid) return 0;

    std::fprintf(stderr, "Waitpid for child process '%s' pid=%ld returns %ld: %s", text,
                 static_cast<long>(pid), static_cast<long>(result), error_text(error).c_str());
    if (result != -1 || error != EINTR) {
      std::fprintf(stderr, "Waiting for child process '%s' pid=%ld terminated: %s", text,
                   static_cast<long>(pid), error_text(error).c_str());
      return -2;
    }
    if (--countdown == 0) {
      std::fprintf(stderr, "Waiting for child process '%s' pid=%ld terminated: timeout (%d sec)",
                   text, static_cast<long>(pid), kWaitTimeoutSeconds);
      return -3;
    }
    sleep_one_second();
  }
}

}  // namespace

int ProcessRunner::shell(const std::string& line) {
  const char* command = line.c_str();
  const pid_t pid = ::vfork();
  if (pid == 0) {
    ::execl("/bin/sh", "/bin/sh", "-c", command, static_cast<char*>(nullptr));
    ::_exit(kExecFailed);
  }
  if (pid < 0) {
    const int error = errno;
    std::fprintf(stderr, "Vfork for child process '%s' failed: %s\n", command,
                 error_text(error).c_str());
    return -1;
  }
  return wait_for_child(line, pid);
}

// "e": the read end is not handed on to other children started meanwhile.
std::unique_ptr<Pipe> ProcessRunner::open_read(const std::string& line) {
  FILE* stream = ::popen(line.c_str(), "re");
  if (stream == nullptr) return nullptr;
  return std::make_unique<PopenPipe>(stream);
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
