#include "process/kill_log.h"

#include <cstdio>

#include "platform/clock.h"

namespace solvane {

namespace {

std::string first_kill(const std::string& program) {
  return "Program " + program + " did not end in time and was killed";
}

std::string later_kills(const std::string& program, unsigned count) {
  char text[64];
  std::snprintf(text, sizeof text, " was killed %u more time%s for not ending in time", count, count == 1 ? "" : "s");
  return "Program " + program + text;
}

// A clock stepped back counts as an interval passed, so that a step cannot
// silence a program for the length of the step.
bool interval_passed(std::time_t since, std::time_t now) {
  return now < since || now - since >= static_cast<std::time_t>(kKillCountInterval.count());
}

}  // namespace

std::string KillLog::on_end(const std::string& program, bool killed, Clock& clock) {
  if (!killed && record_count_.load(std::memory_order_relaxed) == 0) return "";
  const std::time_t now = clock.now();
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = records_.find(program);
  if (it == records_.end()) {
    if (!killed) return "";
    records_[program] = Record{now, 0};
    record_count_.store(records_.size(), std::memory_order_relaxed);
    return first_kill(program);
  }
  Record& r = it->second;
  const bool due = interval_passed(r.last_line, now);
  if (due && r.counted == 0) {
    // Quiet for an interval: a kill now is a first one again.
    if (killed) {
      r = Record{now, 0};
      return first_kill(program);
    }
    records_.erase(it);
    record_count_.store(records_.size(), std::memory_order_relaxed);
    return "";
  }
  if (killed) ++r.counted;
  if (!due) return "";
  const unsigned count = r.counted;
  r = Record{now, 0};
  return later_kills(program, count);
}

}  // namespace solvane
