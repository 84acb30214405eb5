// What the fault soak looks at from outside the daemon: a process's
// descriptors, threads and memory, the processes of the daemon's session,
// and whether the status files are whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace solvane {

struct ProcessFigures {
  int descriptors = 0;
  int threads = 0;
  long rss_kib = 0;
};

// From /proc; nullopt when the process is gone.
std::optional<ProcessFigures> process_figures(pid_t pid);

struct SessionProcess {
  pid_t pid = 0;
  pid_t parent = 0;
  char state = '?';  // 'Z': a zombie
};

// Every process whose session is session (the daemon leads its own).
std::vector<SessionProcess> session_processes(pid_t session);

enum class StatusFiles {
  kWhole,     // both files end with their last line
  kMissing,   // a file is absent
  kTorn,      // a file stops before its last line
  kBusy,      // the lock file is there, or a file changed while it was read
};
const char* status_files_text(StatusFiles state);

// The status files under <root>/ramcache/solvane as a reader sees them when
// the lock file is absent.
StatusFiles look_at_status_files(const std::string& root);

// Modification time in ns; 0 when the file is missing.
std::int64_t modified_time_ns(const std::string& path);

// Lines of text that a sanitizer report starts with.
int sanitizer_reports(const std::string& text);

}  // namespace solvane
