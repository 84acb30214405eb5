#include "platform/safe_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace solvane {

const char* folder_fault(const std::string& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return nullptr;
  if (S_ISLNK(info.st_mode)) return "is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return "is not a directory";
  if (info.st_uid != ::geteuid()) return "is owned by another user";
  if ((info.st_mode & S_IWOTH) != 0) return "is writable by others";
  return nullptr;
}

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return ENOSPC;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

Replacement::Replacement(std::string target) : target_(std::move(target)), temporary_(target_ + ".XXXXXX") {
  fd_ = UniqueFd(::mkostemp(temporary_.data(), O_CLOEXEC));
  made_ = fd_.valid();
  if (!made_) error_ = errno;
}

Replacement::~Replacement() {
  fd_.close();
  if (made_) ::unlink(temporary_.c_str());
}

int Replacement::commit(std::string_view text) {
  if (!fd_.valid()) return error_ != 0 ? error_ : EBADF;
  error_ = write_all(fd_.get(), text);
  // mkostemp makes the file for its owner only; the web interface reads it.
  if (error_ == 0 && ::fchmod(fd_.get(), kPublicFileMode) != 0) error_ = errno;
  // close can be where a delayed write failure shows.
  if (fd_.close() != 0 && error_ == 0) error_ = errno;
  if (error_ == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0) error_ = errno;
  if (error_ == 0) made_ = false;
  return error_;
}

int replace_file(const std::string& path, std::string_view text) {
  Replacement replacement(path);
  return replacement.commit(text);
}

namespace {

// The graph file for appending; made (and noted as made) when missing.
UniqueFd open_for_append(const std::string& path, bool* created) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
  *created = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(::open(path.c_str(), kFlags));
    if (fd.valid() || errno != ENOENT) return fd;
    fd = UniqueFd(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, kPublicFileMode));
    if (fd.valid()) {
      *created = true;
      return fd;
    }
    // Someone else made it in between: append to theirs.
    if (errno != EEXIST) return fd;
  }
  return UniqueFd();
}

}  // namespace

int append_whole(const std::string& path, std::string_view line) {
  bool created = false;
  UniqueFd fd = open_for_append(path, &created);
  if (!fd.valid()) return errno;
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0) return errno;
  ssize_t written = 0;
  do {
    written = ::write(fd.get(), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(line.size())) return fd.close() == 0 ? 0 : errno;
  const int error = written < 0 ? errno : ENOSPC;
  if (created) {
    ::unlink(path.c_str());
  } else if (::ftruncate(fd.get(), before.st_size) != 0) {
    std::perror(path.c_str());
  }
  return error;
}

}  // namespace solvane
