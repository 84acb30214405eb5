#include "platform/line_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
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

// The line's edge file, beside its value file, asks for rising edges.
bool edge_set(const std::string& folder) {
  UniqueFd edge(::open((folder + "/edge").c_str(), O_RDONLY | O_CLOEXEC));
  if (!edge.valid()) return false;
  char text[8] = {};
  if (::read(edge.get(), text, sizeof text - 1) <= 0) return false;
  return std::strncmp(text, "rising", 6) == 0 || std::strncmp(text, "both", 4) == 0;
}

// Changes in the value file's folder that may move the line: the file
// written in place, or a file renamed over it, made, moved away or removed.
constexpr std::uint32_t kFolderChanges = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                         IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                         IN_ONLYDIR;
// Events after which the watch no longer covers the folder the path names.
constexpr std::uint32_t kWatchLost = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// A watch on a folder; invalid where the file system or the process's
// limits do not allow it.
UniqueFd watch_folder(const std::string& folder) {
  UniqueFd notify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!notify.valid() || ::inotify_add_watch(notify.get(), folder.c_str(), kFolderChanges) < 0) return UniqueFd();
  return notify;
}

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

FileId file_id(const struct stat& info) { return FileId{info.st_dev, info.st_ino}; }

class SysfsLine final : public LineInput {
 public:
  SysfsLine(std::string path, Clock& clock, LineWait wait, std::chrono::milliseconds edge_limit, SysfsProbe probe)
      : path_(std::move(path)), clock_(clock), wait_(wait), edge_limit_(edge_limit), probe_(probe) {
    const std::size_t slash = path_.rfind('/');
    folder_ = slash == std::string::npos ? "." : path_.substr(0, slash);
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  }

  std::optional<int> read() override {
    if (fd_.valid() && !still_the_file()) fd_.close();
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
    // Only a rise is waited for as an event; the fall is found by the clock.
    if (fd_.valid() && last_ == 0) {
      if (mode_ == LineWait::edge && wait_for(fd_.get(), POLLPRI | POLLERR)) return;
      if (mode_ == LineWait::change && notify_.valid() && wait_for_change()) return;
    }
    clock_.sleep_for(poll_interval);
    // Changes seen while the line was high are old news at the next wait.
    if (notify_.valid()) take_changes();
  }

 private:
  // False when the path now names another file or none: replaced by rename,
  // removed, or re-created. Sysfs attribute files are never replaced (an
  // unexported line fails its reads instead), so they are not looked up.
  bool still_the_file() const {
    if (sysfs_) return true;
    struct stat at_path {};
    return ::stat(path_.c_str(), &at_path) == 0 && file_id(at_path) == id_;
  }

  bool reopen() {
    fd_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_.valid()) return false;
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) {
      fd_.close();
      return false;
    }
    id_ = file_id(info);
    sysfs_ = probe_(fd_.get());
    mode_ = wait_ == LineWait::detect ? detected_wait(sysfs_, sysfs_ && edge_set(folder_)) : wait_;
    if (mode_ != LineWait::change) {
      notify_ = UniqueFd();
    } else if (!notify_.valid()) {
      // Set before the read that follows, so a change after it is not missed.
      notify_ = watch_folder(folder_);
      if (!notify_.valid()) mode_ = LineWait::clock;
    }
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

  // A change of the value file that came after the last read returns at
  // once; otherwise the next change in the folder (or the limit) ends the
  // wait. False when the watch was lost.
  bool wait_for_change() {
    if (take_changes()) return true;
    if (!wait_for(notify_.get(), POLLIN)) return false;
    take_changes();
    return true;
  }

  // Empties the change queue. True when an event concerned the value file
  // or the watch itself. A lost watch (folder removed or moved) is dropped,
  // and the file opened anew with a fresh watch at the next read.
  bool take_changes() {
    bool concerned = false;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; notify_.valid() && (n = ::read(notify_.get(), events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        const bool lost = (event->mask & kWatchLost) != 0;
        const bool overflow = (event->mask & IN_Q_OVERFLOW) != 0;
        if (lost || overflow || (event->len > 0 && name_ == event->name)) concerned = true;
        if (lost) {
          notify_ = UniqueFd();
          fd_.close();
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return concerned;
  }

  std::string path_;
  std::string folder_;
  std::string name_;
  Clock& clock_;
  LineWait wait_;
  std::chrono::milliseconds edge_limit_;
  SysfsProbe probe_;
  UniqueFd fd_;
  FileId id_;  // the file fd_ holds
  bool sysfs_ = false;
  LineWait mode_ = LineWait::clock;  // the wait chosen when the file was opened
  UniqueFd notify_;                  // folder watch of a file without edge events
  std::optional<int> last_;          // the level of the last read; none after a failure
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

LineWait detected_wait(bool on_sysfs, bool edge_set) {
  if (!on_sysfs) return LineWait::change;
  return edge_set ? LineWait::edge : LineWait::clock;
}

bool is_on_sysfs(int fd) {
  struct statfs info {};
  return ::fstatfs(fd, &info) == 0 && info.f_type == kSysfsMagic;
}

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
                                           std::chrono::milliseconds edge_limit, SysfsProbe probe) {
  return std::make_unique<SysfsLine>(value_path, clock, wait, edge_limit, probe);
}

std::unique_ptr<LineInput> SysfsLineOpener::open(const std::string& value_path, Clock& clock) {
  return open_sysfs_line(value_path, clock, LineWait::detect, std::chrono::milliseconds(250), probe_);
}

std::unique_ptr<LineInput> ReopeningLineOpener::open(const std::string& value_path, Clock& clock) {
  return std::make_unique<ReopeningLine>(value_path, clock);
}

LineOpener& sysfs_lines() {
  static SysfsLineOpener opener;
  return opener;
}

}  // namespace solvane
