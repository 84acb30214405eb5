// An input line watched by one thread: its value file read again and again,
// and a wait between reads. The PPS thread holds one for line 19.
//
// Contract of LineInput, for every implementation (sysfs, simulated board,
// virtual time):
// - read() gives the level the value file holds now, read as a decimal
//   number like atoi ("1\n" is 1), or nullopt when the file cannot be opened
//   or read. A failed read does not stop later reads from succeeding.
// - wait(poll_interval) returns when a read may find a new level, and no
//   later than poll_interval after the line's next change of level: the
//   caller reads once after every wait and must see every low phase and
//   every high phase that lasts longer than poll_interval. It may return
//   earlier, any number of times. Waiting by the clock means
//   Clock::sleep_for(poll_interval); a virtual implementation may instead
//   jump its time to the next change.
// - Neither call holds a lock of the daemon; one thread uses an instance.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace solvane {

class Clock;

class LineInput {
 public:
  virtual ~LineInput() = default;
  virtual std::optional<int> read() = 0;
  virtual void wait(std::chrono::microseconds poll_interval) = 0;
};

// Makes the LineInput of a value file (a board path, root already put in
// front); the Platform holds one.
class LineOpener {
 public:
  virtual ~LineOpener() = default;
  virtual std::unique_ptr<LineInput> open(const std::string& value_path, Clock& clock) = 0;
};

// How a line waits while it was last read low: for the kernel's edge event
// (sysfs with the line's edge set: POLLPRI), for a change in the value
// file's folder (inotify: regular files, written in place or replaced by
// rename), or by the clock. detect chooses by the file (detected_wait).
enum class LineWait { detect, clock, edge, change };

// The wait detect takes for a value file: on sysfs the edge where the line's
// edge file asks for rising edges, else the clock (sysfs reports no file
// change, so an inotify watch would wait its whole limit); elsewhere the
// change watch.
LineWait detected_wait(bool on_sysfs, bool edge_set);

// Whether an open file lies on sysfs, whose attribute files are never
// replaced and raise no inotify event. The seam through which a test makes
// a regular file look like a sysfs line.
using SysfsProbe = bool (*)(int fd);
bool is_on_sysfs(int fd);

// The value file kept open (O_CLOEXEC) and read from offset 0, reopened
// after a failed read. A file that is not on sysfs is compared by inode
// with its path at every read, so a file replaced by rename or removed is
// noticed at the next read and opened anew (or read as failed while it is
// missing). While the line was last read low the wait blocks in poll() for
// the edge or the change, at most edge_limit, so the thread still looks
// round regularly; while it was last read high (the edge reports only the
// rise) and wherever no event can be trusted (a sysfs line without its
// edge, a folder inotify cannot watch, a file that cannot be opened) it
// sleeps poll_interval on the clock.
std::unique_ptr<LineInput> open_sysfs_line(const std::string& value_path, Clock& clock,
                                           LineWait wait = LineWait::detect,
                                           std::chrono::milliseconds edge_limit = std::chrono::milliseconds(250),
                                           SysfsProbe probe = is_on_sysfs);

// The appliance's lines: open_sysfs_line with detection, the file system
// told by probe.
class SysfsLineOpener final : public LineOpener {
 public:
  explicit SysfsLineOpener(SysfsProbe probe = is_on_sysfs) : probe_(probe) {}
  std::unique_ptr<LineInput> open(const std::string& value_path, Clock& clock) override;

 private:
  SysfsProbe probe_;
};

// The way lines were read before the kept-open file: every read opens the
// value file, reads it and closes it, twice (the poll step read the line
// twice per pass), and every wait sleeps on the clock. Used only by the
// benchmark's baseline build, to measure what the kept-open line saves.
class ReopeningLineOpener final : public LineOpener {
 public:
  std::unique_ptr<LineInput> open(const std::string& value_path, Clock& clock) override;
};

// The process's SysfsLineOpener.
LineOpener& sysfs_lines();

// The level of a value file's text, as atoi reads it (blanks, a sign, then
// digits up to the first other character).
int line_level(const char* text);

}  // namespace solvane
