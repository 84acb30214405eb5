#include "platform/line_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/clock.h"
#include "platform/file_handles.h"

namespace solvane {

namespace {

// statfs type of sysfs, whose attribute files report changes with POLLPRI.
constexpr long kSysfsMagic = 0x62656572;
// Enough for "0\n" or "1\n" and a little more, as the line was always read.
constexpr std::size_t kValueBytes = 3;

std::optional<int> parse_value(const char* text, ssize_t count) {
  if (count <= 0) return std::nullopt;
  return line_level(text);
}

// Edge events are offered by a sysfs value file whose sibling edge file asks
// for rising edges.
bool offers_edges(int fd, const std::string& value_path) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0 || info.f_type != kSysfsMagic) return false;
  const std::size_t slash = value_path.rfind('/');
  if (slash == std::string::npos) return false;
  UniqueFd edge(::open((value_path.substr(0, slash) + "/edge").c_str(), O_RDONLY | O_CLOEXEC));
  if (!edge.valid()) return false;
  char text[8] = {};
  if (::read(edge.get(), text, sizeof text - 1) <= 0) return false;
  return std::strncmp(text, "rising", 6) == 0 || std::strncmp(text, "both", 4) == 0;
}

// What the file changes that mean the line may have moved; the file being
// replaced or removed makes the next read open it anew.
constexpr std::uint32_t kWatched = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr std::uint32_t kGone = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED;

// A watch on a value file's changes; invalid where the file system or the
// process's limits do not allow it.
UniqueFd watch_changes(const std::string& path) {
  UniqueFd notify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!notify.valid() || ::inotify_add_watch(notify.get(), path.c_str(), kWatched) < 0) return UniqueFd();
  return notify;
}

class SysfsLine final : public LineInput {
 public:
  SysfsLine(std::string path, Clock& clock, LineWait wait, std::chrono::milliseconds edge_limit)
      : path_(std::move(path)), clock_(clock), wait_(wait), edge_limit_(edge_limit) {}

  std::optional<int> read() override {
    // One retry on a fresh descriptor: the file may have been replaced or
    // the line exported again since the last read.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!fd_.valid() && !reopen()) break;
      char text[kValueBytes + 1] = {};
      const std::optional<int> level = parse_value(text, ::pread(fd_.get(), text, kValueBytes, 0));
      if (level) {
        last_ = level;
        return level;
      }
      fd_.close();
    }
    last_.reset();
    return std::nullopt;
  }

  void wait(std::chrono::microseconds poll_interval) override {
    // Only a rise is reported as an event; the fall is found by the clock.
    if (fd_.valid() && last_ == 0) {
      if (edges_ && wait_for(fd_.get(), POLLPRI | POLLERR)) return;
      if (notify_.valid() && wait_for(notify_.get(), POLLIN)) {
        take_changes();
        return;
      }
    }
    clock_.sleep_for(poll_interval);
  }

 private:
  bool reopen() {
    fd_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    notify_ = UniqueFd();
    if (!fd_.valid()) return false;
    edges_ = wait_ == LineWait::edge || (wait_ == LineWait::detect && offers_edges(fd_.get(), path_));
    // Set before the next read, so a change after that read is not missed.
    if (wait_ == LineWait::change || (wait_ == LineWait::detect && !edges_)) notify_ = watch_changes(path_);
    return true;
  }

  // Blocks until the descriptor reports the events or the limit passes.
  // False when poll cannot wait on it.
  bool wait_for(int fd, short events) const {
    pollfd watched{fd, events, 0};
    const int result = ::poll(&watched, 1, static_cast<int>(edge_limit_.count()));
    if (result < 0) return errno == EINTR;
    return (watched.revents & POLLNVAL) == 0;
  }

  // Empties the change queue; a file replaced or removed is opened anew at
  // the next read.
  void take_changes() {
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(notify_.get(), events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if ((event->mask & kGone) != 0) fd_.close();
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  std::string path_;
  Clock& clock_;
  LineWait wait_;
  std::chrono::milliseconds edge_limit_;
  UniqueFd fd_;
  UniqueFd notify_;  // change watch of a file without edge events
  bool edges_ = false;
  std::optional<int> last_;  // the level of the last read; none after a failure
};

class ReopeningLine final : public LineInput {
 public:
  ReopeningLine(std::string path, Clock& clock) : path_(std::move(path)), clock_(clock) {}

  std::optional<int> read() override {
    read_once();
    return read_once();
  }

  void wait(std::chrono::microseconds poll_interval) override { clock_.sleep_for(poll_interval); }

 private:
  std::optional<int> read_once() {
    UniqueFd fd(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    char text[kValueBytes + 1] = {};
    return parse_value(text, ::read(fd.get(), text, kValueBytes));
  }

  std::string path_;
  Clock& clock_;
};

}  // namespace

int line_level(const char* text) {
  int value = 0;
  bool negative = false;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
  if (*p == '-' || *p == '+') negative = (*p++ == '-');
  while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
  return negative ? -value : value;
}

std::unique_ptr<LineInput> open_sysfs_line(const std::string& value_path, Clock& clock, LineWait wait,
                                           std::chrono::milliseconds edge_limit) {
  return std::make_unique<SysfsLine>(value_path, clock, wait, edge_limit);
}

std::unique_ptr<LineInput> SysfsLineOpener::open(const std::string& value_path, Clock& clock) {
  return open_sysfs_line(value_path, clock);
}

std::unique_ptr<LineInput> ReopeningLineOpener::open(const std::string& value_path, Clock& clock) {
  return std::make_unique<ReopeningLine>(value_path, clock);
}

LineOpener& sysfs_lines() {
  static SysfsLineOpener opener;
  return opener;
}

}  // namespace solvane
