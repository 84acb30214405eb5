/*
 * Host implementations of File and Files. HostFile owns one descriptor and forwards each call to
 * the matching system call. HostFiles opens paths with O_CLOEXEC and hands descriptors to HostFile
 * through wrap. host_files gives out one instance for the whole process. read_file works over any
 * Files, reading in chunks until max_bytes, end of file or an error.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <utility>

namespace solvane {

namespace {

// Keeps -1 from a failed call as -1, so errno still explains it.
long result(ssize_t count) { return static_cast<long>(count); }

// A descriptor of the host.
class HostFile final : public File {
 public:
  explicit HostFile(UniqueFd fd) : fd_(std::move(fd)) {}

  long read(char* buffer, std::size_t size) override { return result(::read(fd_.get(), buffer, size)); }
  long write(const char* data, std::size_t size) override { return result(::write(fd_.get(), data, size)); }
  long read_at(char* buffer, std::size_t size, std::uint64_t offset) override {
    return result(::pread(fd_.get(), buffer, size, static_cast<off_t>(offset)));
  }
  long write_at(const char* data, std::size_t size, std::uint64_t offset) override {
    return result(::pwrite(fd_.get(), data, size, static_cast<off_t>(offset)));
  }
  int truncate(std::uint64_t length) override { return ::ftruncate(fd_.get(), static_cast<off_t>(length)); }
  int set_mode(unsigned mode) override { return ::fchmod(fd_.get(), static_cast<mode_t>(mode)); }
  int sync() override { return ::fsync(fd_.get()); }
  std::optional<std::uint64_t> size() override {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
  }
  std::optional<unsigned> mode() override {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) return std::nullopt;
    // The mask keeps permission, setuid, setgid and sticky bits and drops the file-type bits.
    return static_cast<unsigned>(info.st_mode & 07777);
  }
  int close() override { return fd_.close(); }
  FilePtr stream(const char* mode) override {
    FilePtr file(::fdopen(fd_.get(), mode));
    // The descriptor is released only when fdopen succeeds. On failure fd_ still owns it and
    // closes it. On success only the stream closes it, so it is never closed twice.
    if (file) fd_.release();
    return file;
  }

 private:
  UniqueFd fd_;
};

// A negative descriptor from a failed open or mkostemp gives null, with errno left as the call set
// it.
std::unique_ptr<File> wrap(int fd) {
  if (fd < 0) return nullptr;
  return std::make_unique<HostFile>(UniqueFd(fd));
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Link can come only from lstat; stat follows links and reports what they point at.
FileInfo::Kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileInfo::Kind::Regular;
  if (S_ISDIR(mode)) return FileInfo::Kind::Folder;
  if (S_ISLNK(mode)) return FileInfo::Kind::Link;
  return FileInfo::Kind::Other;
}

class HostFiles final : public Files {
 public:
  std::unique_ptr<File> open(const std::string& path, int flags, unsigned mode) override {
    return wrap(::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode)));
  }
  std::unique_ptr<File> make_temporary(std::string& pattern) override {
    // mkostemp rewrites the trailing XXXXXX of pattern in place, so the caller's string ends up
    // holding the created name.
    return wrap(::mkostemp(pattern.data(), O_CLOEXEC));
  }
  FilePtr open_stream(const std::string& path, const char* mode) override { return open_file(path.c_str(), mode); }
  int remove(const std::string& path) override { return ::unlink(path.c_str()); }
  int rename(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str());
  }
  int make_folder(const std::string& path, unsigned mode) override {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode));
  }
  int make_link(const std::string& target, const std::string& path) override {
    return ::symlink(target.c_str(), path.c_str());
  }
  std::optional<std::vector<std::string>> list(const std::string& folder) override {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    // A null from readdir ends the list, both at its end and on a read error.
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    return names;
  }
  std::optional<FileInfo> look(const std::string& path, bool follow) override {
    struct stat info {};
    if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) return std::nullopt;
    FileInfo found;
    found.kind = kind_of(info.st_mode);
    found.mode = static_cast<unsigned>(info.st_mode & 07777);
    found.owner = static_cast<unsigned>(info.st_uid);
    found.size = static_cast<std::uint64_t>(info.st_size);
    return found;
  }
  int sync(std::FILE* stream) override {
    // The stdio buffer is flushed first; otherwise fsync would write out a descriptor still
    // missing the buffered bytes.
    if (std::fflush(stream) != 0) return -1;
    return ::fsync(::fileno(stream));
  }
  unsigned user() override { return static_cast<unsigned>(::geteuid()); }
  std::optional<FreeRoom> free_room(const std::string& path) override { return statvfs_.free_room(path); }

 private:
  StatvfsDiskSpace statvfs_;
};

}  // namespace

// Function-local static: built on the first call, then shared by every caller.
Files& host_files() {
  static HostFiles files;
  return files;
}

std::optional<std::string> read_file(Files& files, const std::string& path, std::size_t max_bytes) {
  std::unique_ptr<File> file = files.open(path, O_RDONLY);
  if (!file) return std::nullopt;
  std::string text;
  char chunk[4096];
  // With max_bytes 10000 the reads ask for 4096, 4096, then 1808 bytes. A read of 0 ends the loop
  // early. An interrupted read is retried. Any other error drops what was read so far.
  while (text.size() < max_bytes) {
    const std::size_t want = std::min(sizeof chunk, max_bytes - text.size());
    const long count = file->read(chunk, want);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (count == 0) break;
    text.append(chunk, static_cast<std::size_t>(count));
  }
  return text;
}

}  // namespace solvane
