#include "platform/errorlog.h"

#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/safe_file.h"

namespace solvane {

namespace {

// The log a line goes to: path itself, or the persistent log when path is
// the RAM disk's link and its folder is not the daemon's own.
std::string log_target(Files& files, const char* path) {
  const std::string_view text(path);
  const std::string_view link(kErrorLogPath);
  if (text.size() < link.size() || text.substr(text.size() - link.size()) != link) return path;
  const std::string root(text.substr(0, text.size() - link.size()));
  const std::string folder = root + std::string(link.substr(0, link.rfind('/')));
  if (folder_fault(files, folder) == nullptr) return path;
  return root + kPersistentErrorLog;
}

constexpr std::size_t kChunkSize = 65536;

// The monitor and the status writer log from different threads; a trim
// that ran in both at once would move the same bytes twice and garble the
// log, so one entry (its trim and its append) is made at a time.
std::mutex& log_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

int check_log_size(Files& files, const char* path, std::uint32_t limit) {
  const std::optional<FileInfo> info = files.look(path, true);
  if (!info) return -1;
  const std::uint64_t size = info->size;
  if (size <= limit) return 0;

  std::unique_ptr<File> file = files.open(path, O_RDWR);
  if (!file) return -1;
  std::unique_ptr<char[]> chunk(new (std::nothrow) char[kChunkSize]);
  if (!chunk) return -1;

  // The oldest half of the limit is dropped; the rest moves to the start.
  const std::uint64_t half = limit / 2;
  if (half < size) {
    std::uint64_t read_pos = half;
    std::uint64_t write_pos = 0;
    while (read_pos < size) {
      const long count = file->read_at(chunk.get(), kChunkSize, read_pos);
      read_pos += kChunkSize;
      if (count > 0) file->write_at(chunk.get(), static_cast<std::size_t>(count), write_pos);
      write_pos += kChunkSize;
    }
  }
  file->truncate(size - half);
  return 0;
}

int log_printf(Clock& clock, Files& files, const char* link_path, std::uint32_t limit, const char* format, ...) {
  const std::tm now = clock.local_now();
  const std::string target = log_target(files, link_path);
  const char* path = target.c_str();
  std::lock_guard<std::mutex> lock(log_lock());
  check_log_size(files, path, limit);
  FilePtr file = files.open_stream(path, "a");
  if (!file) return -1;
  std::fprintf(file.get(), "%02d.%02d.%04d %02d:%02d:%02d ", now.tm_mday, now.tm_mon + 1,
               now.tm_year + 1900, now.tm_hour, now.tm_min, now.tm_sec);
  std::va_list args;
  va_start(args, format);
  std::vfprintf(file.get(), format, args);
  va_end(args);
  std::fputc('\n', file.get());
  return 0;
}

}  // namespace solvane
