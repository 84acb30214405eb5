// Writing files in the RAM disk, a folder other processes can reach and that
// may be full: a replacement goes to a private temporary file beside its
// target (unique name, created exclusively) and is renamed over the target
// only once it is whole, so the last whole version stays when anything
// fails; a line is appended whole or not at all.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

namespace solvane {

// Why the daemon must not write into folder: "is a symbolic link", "is not
// a directory", "is owned by another user", "is writable by others";
// nullptr when it may, and when the folder cannot be looked at (missing).
const char* folder_fault(Files& files, const std::string& folder);

// Mode of the files the web interface reads.
inline constexpr unsigned kPublicFileMode = 0644;

// Writes all of text to file, going on after short writes. 0, or the errno of
// the failed write (ENOSPC for a write that moved nothing).
int write_all(File& file, std::string_view text);

// The replacement of one file. The temporary file ("<target>.XXXXXX") is
// made when the object is; commit writes it, closes it, gives it mode 0644
// and renames it over the target. A temporary that is not renamed is
// removed when the object goes.
class Replacement {
 public:
  Replacement(Files& files, std::string target);
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // True when the temporary file could be made.
  bool is_open() const { return file_ != nullptr; }
  // errno of the failed step; 0 when none failed.
  int error() const { return error_; }
  // 0 when the target now holds text, else the errno of the failed step
  // (the target is then as it was).
  int commit(std::string_view text);

 private:
  Files& files_;
  std::string target_;
  std::string temporary_;
  std::unique_ptr<File> file_;
  bool made_ = false;  // the temporary file exists and is not renamed
  int error_ = 0;
};

// Replaces path with text through a Replacement. 0 or an errno.
int replace_file(Files& files, const std::string& path, std::string_view text);

// Appends line to path with one write, creating the file (mode 0644) when it
// is missing. When the write fails or comes up short the file is cut back to
// its old length, and a file this call made is removed again, so no part of
// line stays. 0, the errno of the failed step, or ENOSPC for a short write.
int append_whole(Files& files, const std::string& path, std::string_view line);

}  // namespace solvane
