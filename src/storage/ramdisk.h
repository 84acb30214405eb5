// The RAM disk the status files live in: whether the daemon may write into
// its folder, what each write into it came to, and its free room, kept by
// removing the oldest graph files when it runs short.
#pragma once

#include <string>

#include "process/state.h"

namespace solvane {

inline constexpr const char* kRamDiskFolder = "/ramcache/solvane";

// Whether the daemon must not write into the RAM-disk folder: it exists but
// is not a directory owned by the daemon's own user and closed to others
// (a symbolic link, another owner, writable by others). A refused folder
// gets one error-log line (log_printf writes it to the persistent log, not
// through the folder's link) until it passes again. A missing folder is not
// refused: writes into it fail and are counted as before.
bool ramdisk_refused(Daemon& d);

// Counts a failed write into the RAM disk (error is an errno; 0 is a write
// that succeeded). The first failure gets one error-log line naming the file
// and the reason; the next line comes with a failure after the write named
// there has succeeded again (other writes succeeding beside a failing one,
// as appends beside new files on a full RAM disk, end nothing).
void note_ramdisk_write(Daemon& d, const char* name, int error);

// A name of a per-minute graph file, "ptp_data_<year>~MM~DD_HH-MM".
bool is_graph_file_name(const std::string& name);

// Removes temporary files ("<name>.XXXXXX") of the RAM disk's replaced files
// that a worker killed while writing left behind. For the worker's start,
// before any thread writes.
void remove_stale_temporaries(Daemon& d);

// Measures the free room. Under either minimum (settings) it removes graph
// files, oldest first and never the newest, until both are a quarter above
// their minimum again or only the newest is left. The status files, the
// placeholders, the ".time" markers and the error-log link are never
// touched. One error-log line when the room stays under a minimum and one
// when it is back above. Run by the monitor at every pass.
void ramdisk_pass(Daemon& d);

}  // namespace solvane
