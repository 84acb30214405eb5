// What the error log says about commands killed at their deadline. A
// program that hangs is run again and again (the PPS thread asks every
// second, the monitor every pass), and the log lies on flash: so the first
// kill of a program gets a line of its own, and further kills of it are
// counted and told in one line at its first run, killed or not, once an
// hour has passed since its last line. A program without a line for an
// hour, and with nothing left to tell, starts afresh.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

namespace solvane {

class Clock;

inline constexpr std::chrono::seconds kKillCountInterval{3600};

class KillLog {
 public:
  // A run of program has ended, killed at its deadline or in time. The
  // error-log message that is due now, or "" for none.
  std::string on_end(const std::string& program, bool killed, Clock& clock);

 private:
  struct Record {
    std::time_t last_line = 0;  // when the program's last line was due
    unsigned counted = 0;       // kills since that line, not yet told
  };

  std::mutex mutex_;  // guards records_
  std::map<std::string, Record> records_;
  // The number of records, read without the lock: the runs of programs never
  // killed cost no lock.
  std::atomic<std::size_t> record_count_{0};
};

}  // namespace solvane
