#include "storage/ramdisk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/errorlog.h"
#include "platform/safe_file.h"

namespace solvane {

namespace {

// The error log through the RAM disk's link; log_printf takes the
// persistent log itself when the link's folder is not the daemon's own.
std::string log_path(Daemon& d) { return d.os.path(kErrorLogPath); }

// Year, month, day, hour and minute of a graph file's name, for ordering.
using GraphTime = std::array<int, 5>;

// Reads count digits at text[*at] into value; false when they are not all
// digits.
bool digits(const std::string& text, std::size_t* at, std::size_t count, int* value) {
  if (*at + count > text.size()) return false;
  *value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[*at + i];
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + (c - '0');
  }
  *at += count;
  return true;
}

bool mark(const std::string& text, std::size_t* at, char expected) {
  if (*at >= text.size() || text[*at] != expected) return false;
  ++*at;
  return true;
}

// "ptp_data_%d~%02d~%02d_%02d-%02d" with a four-digit year: the names the
// discipline writes (the placeholders "ptp_data_0000_00_0N" do not match).
std::optional<GraphTime> graph_time(const std::string& name) {
  static constexpr std::string_view kPrefix = "ptp_data_";
  if (name.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  std::size_t at = kPrefix.size();
  GraphTime t{};
  const bool ok = digits(name, &at, 4, &t[0]) && mark(name, &at, '~') && digits(name, &at, 2, &t[1]) &&
                  mark(name, &at, '~') && digits(name, &at, 2, &t[2]) && mark(name, &at, '_') &&
                  digits(name, &at, 2, &t[3]) && mark(name, &at, '-') && digits(name, &at, 2, &t[4]) &&
                  at == name.size();
  if (!ok) return std::nullopt;
  return t;
}

struct GraphFile {
  GraphTime time;
  std::string name;
  bool operator<(const GraphFile& other) const { return time != other.time ? time < other.time : name < other.name; }
};

// The folder's regular graph files, oldest first.
std::vector<GraphFile> graph_files(Files& board_files, const std::string& folder) {
  std::vector<GraphFile> files;
  const std::optional<std::vector<std::string>> names = board_files.list(folder);
  if (!names) return files;
  for (const std::string& name : *names) {
    if (!is_graph_file_name(name)) continue;
    const std::optional<FileInfo> info = board_files.look(folder + "/" + name, false);
    if (!info || info->kind != FileInfo::Kind::Regular) continue;
    files.push_back({*graph_time(name), name});
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct Minimum {
  std::uint64_t bytes;
  std::uint64_t inodes;
  bool under(const FreeRoom& room) const { return room.bytes < bytes || room.inodes < inodes; }
  // The level pruning goes back to, and the room counts as recovered at:
  // a quarter above the minimum, so neither happens at every pass.
  Minimum with_margin() const { return {bytes + bytes / 4, inodes + inodes / 4}; }
};

Minimum minimum(const Daemon& d) {
  return {static_cast<std::uint64_t>(d.settings.RAMDISK_MIN_FREE_KB.load()) * 1024U,
          static_cast<std::uint64_t>(d.settings.RAMDISK_MIN_FREE_INODES.load())};
}

// Removes the oldest graph files until the room is back at target; returns
// the room then (nothing when it cannot be measured).
std::optional<FreeRoom> prune(Daemon& d, const std::string& folder, const Minimum& target, FreeRoom room) {
  std::vector<GraphFile> files = graph_files(d.os.files, folder);
  // The newest is the file of the minute being written.
  if (!files.empty()) files.pop_back();
  for (const GraphFile& file : files) {
    if (!target.under(room)) break;
    if (d.os.files.remove(folder + "/" + file.name) == 0) ++d.ramdisk.graph_files_removed;
    const std::optional<FreeRoom> now = d.os.disk->free_room(folder);
    if (!now) return now;
    room = *now;
  }
  return room;
}

void log_room(Daemon& d, const char* what, const FreeRoom& room, const Minimum& limit) {
  log_printf(d.os.clock, d.os.files, log_path(d).c_str(), kMaxLogSize,
             "RAM disk %s: %llu KiB and %llu inodes free (minimum %llu KiB and %llu inodes)", what,
             static_cast<unsigned long long>(room.bytes / 1024U), static_cast<unsigned long long>(room.inodes),
             static_cast<unsigned long long>(limit.bytes / 1024U), static_cast<unsigned long long>(limit.inodes));
}

void publish_room(Daemon& d, const std::optional<FreeRoom>& room) {
  d.ramdisk.free_bytes = room ? static_cast<std::int64_t>(room->bytes) : -1;
  d.ramdisk.free_inodes = room ? static_cast<std::int64_t>(room->inodes) : -1;
}

}  // namespace

bool ramdisk_refused(Daemon& d) {
  const char* fault = folder_fault(d.os.files, d.os.path(kRamDiskFolder));
  if (fault == nullptr) {
    d.ramdisk.folder_refused = false;
    return false;
  }
  if (!d.ramdisk.folder_refused.exchange(true)) {
    std::fprintf(stderr, "%s %s; no status files are written there\n", kRamDiskFolder, fault);
    log_printf(d.os.clock, d.os.files, log_path(d).c_str(), kMaxLogSize, "RAM disk: %s %s; status files not written",
               kRamDiskFolder, fault);
  }
  return true;
}

void note_ramdisk_write(Daemon& d, const char* name, int error) {
  std::atomic<const char*>& said = d.ramdisk.failure_said;
  if (error == 0) {
    // The write whose failure was said works again: the fault has ended.
    const char* failed = said.load();
    if (failed != nullptr && std::strcmp(failed, name) == 0) said.compare_exchange_strong(failed, nullptr);
    return;
  }
  ++d.ramdisk.write_failures;
  const char* none = nullptr;
  if (!said.compare_exchange_strong(none, name)) return;
  log_printf(d.os.clock, d.os.files, log_path(d).c_str(), kMaxLogSize, "RAM disk: writing %s failed: %s", name,
             std::strerror(error));
}

bool is_graph_file_name(const std::string& name) { return graph_time(name).has_value(); }

void remove_stale_temporaries(Daemon& d) {
  if (ramdisk_refused(d)) return;
  const std::string folder = d.os.path(kRamDiskFolder);
  const std::optional<std::vector<std::string>> names = d.os.files.list(folder);
  if (!names) return;
  // mkostemp's six characters after the replaced file's name and a dot.
  constexpr std::size_t kSuffix = 7;
  std::vector<std::string> stale;
  for (const std::string& name : *names) {
    for (const char* replaced : {"ntp_data.txt", "snmp.txt", "status.json", "solvane.prom"}) {
      const std::string prefix = std::string(replaced) + ".";
      if (name.size() == prefix.size() + kSuffix - 1 && name.compare(0, prefix.size(), prefix) == 0) {
        stale.push_back(name);
      }
    }
  }
  for (const std::string& name : stale) d.os.files.remove(folder + "/" + name);
}

void ramdisk_pass(Daemon& d) {
  if (ramdisk_refused(d)) return;
  const std::string folder = d.os.path(kRamDiskFolder);
  std::optional<FreeRoom> room = d.os.disk->free_room(folder);
  const Minimum limit = minimum(d);
  if (room && limit.under(*room)) room = prune(d, folder, limit.with_margin(), *room);
  publish_room(d, room);
  if (!room) return;
  const bool was_low = d.ramdisk.low.load();
  if (!was_low && limit.under(*room)) {
    d.ramdisk.low = true;
    log_room(d, "low", *room, limit);
  } else if (was_low && !limit.with_margin().under(*room)) {
    d.ramdisk.low = false;
    log_room(d, "recovered", *room, limit);
  }
}

}  // namespace solvane
