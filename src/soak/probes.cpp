/*
 * Reads what the soak samples from Linux's /proc and from files under the board root. For a
 * process: its thread count, resident memory and open descriptors. For one session: its processes
 * with their state and parent. It also tells whether the daemon's status files were seen whole and
 * counts sanitizer reports in a text. A read that fails gives nullopt, a skipped entry, 0, or
 * kBusy or kMissing, not an error.
 */
#include "soak/probes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace solvane {

namespace {

constexpr std::int64_t kNanos = 1000000000;

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The number after "<key>:" in a /proc status text, or -1.
long status_number(const std::string& status, const std::string& key) {
  // The key must follow a newline, so a key on the first line of the text is not found. The offset
  // skips the newline and the colon, and strtol skips the tab before the number.
  const auto at = status.find("\n" + key + ":");
  if (at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + key.size() + 2, nullptr, 10);
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::optional<ProcessFigures> process_figures(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  const auto status = read_text(base + "/status");
  if (!status) return std::nullopt;
  ProcessFigures figures;
  figures.threads = static_cast<int>(status_number(*status, "Threads"));
  figures.rss_kib = status_number(*status, "VmRSS");
  std::error_code ec;
  // Each entry of the fd folder is one open descriptor. An error while listing, such as the
  // process having ended, gives nullopt below.
  for (fs::directory_iterator it(base + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
    ++figures.descriptors;
  }
  if (ec || figures.threads < 0) return std::nullopt;
  return figures;
}

std::vector<SessionProcess> session_processes(pid_t session) {
  std::vector<SessionProcess> found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only folders with all-digit names are processes. A process that ends between the listing and
    // the read has no stat and is skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = read_text("/proc/" + name + "/stat");
    if (!stat) continue;
    // After the command name in parentheses: state ppid pgrp session.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat->substr(close + 1));
    SessionProcess process;
    pid_t group = 0;
    pid_t sid = 0;
    if (!(fields >> process.state >> process.parent >> group >> sid) || sid != session) continue;
    process.pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    found.push_back(process);
  }
  return found;
}

const char* status_files_text(StatusFiles state) {
  switch (state) {
    case StatusFiles::kWhole: return "whole";
    case StatusFiles::kMissing: return "missing";
    case StatusFiles::kTorn: return "torn";
    case StatusFiles::kBusy: return "being written";
  }
  // Reached only for a value outside the named states.
  return "?";
}

StatusFiles look_at_status_files(const std::string& root) {
  const std::string folder = root + "/ramcache/solvane/";
  const std::string lock = folder + "lock";
  const std::string html_path = folder + "ntp_data.txt";
  const std::string snmp_path = folder + "snmp.txt";
  // The daemon makes the lock file before it opens the files and removes
  // it after it closed them: absent before and after the read, with the
  // files unchanged, the read saw one whole rewrite.
  if (exists(lock)) return StatusFiles::kBusy;
  const std::int64_t html_before = modified_time_ns(html_path);
  const std::int64_t snmp_before = modified_time_ns(snmp_path);
  const auto html = read_text(html_path);
  const auto snmp = read_text(snmp_path);
  if (exists(lock) || modified_time_ns(html_path) != html_before || modified_time_ns(snmp_path) != snmp_before) {
    return StatusFiles::kBusy;
  }
  if (!html || !snmp) return StatusFiles::kMissing;
  // A whole file ends with its last line, the emulation state; a file cut short lacks that tail
  // and counts as torn.
  const bool html_whole = ends_with(*html, "GNSS Emulation:<b>\tOff</b>\n") ||
                          ends_with(*html, "GNSS Emulation:<b>\tOn</b>\n");
  const bool snmp_whole = ends_with(*snmp, "emulation Off\n") || ends_with(*snmp, "emulation On\n");
  return html_whole && snmp_whole ? StatusFiles::kWhole : StatusFiles::kTorn;
}

std::int64_t modified_time_ns(const std::string& path) {
  struct stat info {};
  // A file that cannot be stat'ed gives 0, so a file missing both before and after the read
  // compares equal.
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * kNanos + info.st_mtim.tv_nsec;
}

int sanitizer_reports(const std::string& text) {
  int count = 0;
  for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                             "WARNING: ThreadSanitizer"}) {
    // Each marker is counted at every place it occurs. The caller compares counts between samples,
    // so only the growth means new reports.
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) ++count;
  }
  return count;
}

}  // namespace solvane
