// The error log: time-stamped lines, trimmed by half when over its limit.
#pragma once

#include <cstdint>

namespace solvane {

class Clock;
class Files;

inline constexpr std::uint32_t kMaxLogSize = 16777216;
inline constexpr const char* kErrorLogPath = "/ramcache/solvane/errorlog.log";
// The persistent log the RAM disk's link points at.
inline constexpr const char* kPersistentErrorLog = "/mnt/D/errorlog.log";

// Appends "dd.mm.yyyy hh:mm:ss <message>\n" (path is a board path). 0 when
// appended, -1 when the file cannot be opened for appending. A line for the
// RAM disk's link (a path ending in kErrorLogPath) goes straight to the
// persistent log beside the same board root when the link's folder is not
// the daemon's own (folder_fault), so nothing is written through a folder
// someone else controls.
int log_printf(Clock& clock, Files& files, const char* path, std::uint32_t limit, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int check_log_size(Files& files, const char* path, std::uint32_t limit);

}  // namespace solvane
