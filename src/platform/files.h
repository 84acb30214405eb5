// The file system as the daemon uses it: every file of the board root above
// the platform is opened, read, written, renamed and listed through a Files.
// The host's Files makes the system calls the daemon always made (same
// flags, modes and temporary names); the simulation keeps the board root in
// memory behind the same interface. Failures are reported as the system
// calls report them: -1 or nothing, with errno set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk_space.h"
#include "platform/file_handles.h"

namespace solvane {

// One open file, as a descriptor is used: read and write at its position or
// at an offset, cut, its size and mode, flushed to storage, closed.
class File {
 public:
  virtual ~File() = default;
  // As read(2) and write(2): bytes moved, or -1 with errno.
  virtual long read(char* buffer, std::size_t size) = 0;
  virtual long write(const char* data, std::size_t size) = 0;
  // As pread(2) and pwrite(2).
  virtual long read_at(char* buffer, std::size_t size, std::uint64_t offset) = 0;
  virtual long write_at(const char* data, std::size_t size, std::uint64_t offset) = 0;
  // As ftruncate(2), fchmod(2), fsync(2): 0 or -1 with errno.
  virtual int truncate(std::uint64_t length) = 0;
  virtual int set_mode(unsigned mode) = 0;
  virtual int sync() = 0;
  // The file's size and permission bits (fstat); nothing with errno.
  virtual std::optional<std::uint64_t> size() = 0;
  virtual std::optional<unsigned> mode() = 0;
  // Closes now: 0, or -1 with errno (where a delayed write failure shows);
  // -1 when already closed.
  virtual int close() = 0;
  // A stdio stream over the file (fdopen); the stream owns it from then on
  // and this object is closed. Null with errno when none could be made.
  virtual FilePtr stream(const char* mode) = 0;
};

// What lstat or stat tells of a path.
struct FileInfo {
  enum class Kind { Regular, Folder, Link, Other };
  Kind kind = Kind::Regular;
  unsigned mode = 0;  // permission bits
  unsigned owner = 0;
  std::uint64_t size = 0;
};

class Files : public DiskSpace {
 public:
  // open(2) with O_CLOEXEC added; null with errno when it fails.
  virtual std::unique_ptr<File> open(const std::string& path, int flags, unsigned mode = 0) = 0;
  // mkostemp(3) with O_CLOEXEC: pattern ends in "XXXXXX", which becomes the
  // name of the file made (owner-only, created exclusively).
  virtual std::unique_ptr<File> make_temporary(std::string& pattern) = 0;
  // fopen(3) close-on-exec; mode is a short fopen mode.
  virtual FilePtr open_stream(const std::string& path, const char* mode) = 0;
  // unlink(2), rename(2), mkdir(2): 0 or -1 with errno.
  virtual int remove(const std::string& path) = 0;
  virtual int rename(const std::string& from, const std::string& to) = 0;
  virtual int make_folder(const std::string& path, unsigned mode) = 0;
  // symlink(2): a link at path to target; 0 or -1 with errno.
  virtual int make_link(const std::string& target, const std::string& path) = 0;
  // The names in folder, "." and ".." left out, in the order the folder
  // gives them; nothing with errno when it cannot be read.
  virtual std::optional<std::vector<std::string>> list(const std::string& folder) = 0;
  // lstat(2) (follow false) or stat(2); nothing with errno.
  virtual std::optional<FileInfo> look(const std::string& path, bool follow) = 0;
  // Writes what a stream of a file of these Files holds through to storage
  // (fflush, then fsync of its descriptor): 0 or -1 with errno.
  virtual int sync(std::FILE* stream) = 0;
  // The user the daemon runs as, the owner its own files have.
  virtual unsigned user() = 0;
};

// The process's host Files: the system calls themselves.
Files& host_files();

// Reads path whole, at most max_bytes of it; nothing with errno when it
// cannot be opened or read.
std::optional<std::string> read_file(Files& files, const std::string& path, std::size_t max_bytes);

}  // namespace solvane
