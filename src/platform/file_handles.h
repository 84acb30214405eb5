// Owners for a file descriptor and a stdio stream: each is closed exactly
// once, on every path out of the function that opened it.
#pragma once

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace solvane {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and gives the result of close, which some callers return;
  // -1 when nothing was open.
  int close() {
    if (fd_ < 0) return -1;
    return ::close(release());
  }

 private:
  int fd_;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens close-on-exec (mode plus "e"), so a program another thread starts
// meanwhile does not inherit the stream. mode is a short fopen mode.
inline FilePtr open_file(const char* path, const char* mode) {
  char with_cloexec[8] = {};
  std::snprintf(with_cloexec, sizeof with_cloexec, "%.6se", mode);
  return FilePtr(std::fopen(path, with_cloexec));
}

}  // namespace solvane
