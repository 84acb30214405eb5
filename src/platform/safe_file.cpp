/*
 * Writes files through Files so that a failure leaves no partial result. folder_fault checks a
 * folder before it is trusted. Replacement writes the whole new content into a temporary beside
 * the target and renames it over the target only after every step has succeeded. append_whole adds
 * one line and undoes a short append. Errors come back as errno values, with 0 for success.
 */
#include "platform/safe_file.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>

namespace solvane {

const char* folder_fault(Files& files, const std::string& folder) {
  // Not following links means a link at folder itself is reported, not trusted; a folder that
  // cannot be looked at gives null, no fault.
  const std::optional<FileInfo> info = files.look(folder, false);
  if (!info) return nullptr;
  if (info->kind == FileInfo::Kind::Link) return "is a symbolic link";
  if (info->kind != FileInfo::Kind::Folder) return "is not a directory";
  if (info->owner != files.user()) return "is owned by another user";
  if ((info->mode & 0002U) != 0) return "is writable by others";
  return nullptr;
}

int write_all(File& file, std::string_view text) {
  while (!text.empty()) {
    const long written = file.write(text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes no bytes would loop for ever, so it counts as a full disk.
    if (written == 0) return ENOSPC;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

Replacement::Replacement(Files& files, std::string target)
    : files_(files), target_(std::move(target)), temporary_(target_ + ".XXXXXX") {
  // make_temporary fills in the pattern's XXXXXX in temporary_, so the later remove and rename use
  // the name really made.
  file_ = files_.make_temporary(temporary_);
  made_ = file_ != nullptr;
  if (!made_) error_ = errno;
}

Replacement::~Replacement() {
  if (file_) file_->close();
  if (made_) files_.remove(temporary_);
}

int Replacement::commit(std::string_view text) {
  if (!file_) return error_ != 0 ? error_ : EBADF;
  error_ = write_all(*file_, text);
  // mkostemp makes the file for its owner only; the web interface reads it.
  if (error_ == 0 && file_->set_mode(kPublicFileMode) != 0) error_ = errno;
  // close can be where a delayed write failure shows.
  if (file_->close() != 0 && error_ == 0) error_ = errno;
  file_.reset();
  if (error_ == 0 && files_.rename(temporary_, target_) != 0) error_ = errno;
  // Once renamed the temporary name no longer exists, so the destructor must not remove it.
  if (error_ == 0) made_ = false;
  return error_;
}

int replace_file(Files& files, const std::string& path, std::string_view text) {
  Replacement replacement(files, path);
  return replacement.commit(text);
}

namespace {

// The graph file for appending; made (and noted as made) when missing.
std::unique_ptr<File> open_for_append(Files& files, const std::string& path, bool* created) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW;
  *created = false;
  // First open an existing file, then create it exclusively; losing that race gives EEXIST and one
  // more attempt.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::unique_ptr<File> file = files.open(path, kFlags);
    if (file || errno != ENOENT) return file;
    file = files.open(path, kFlags | O_CREAT | O_EXCL, kPublicFileMode);
    if (file) {
      *created = true;
      return file;
    }
    // Someone else made it in between: append to theirs.
    if (errno != EEXIST) return file;
  }
  return nullptr;
}

}  // namespace

int append_whole(Files& files, const std::string& path, std::string_view line) {
  bool created = false;
  std::unique_ptr<File> file = open_for_append(files, path, &created);
  if (!file) return errno;
  // The size before the write is what a short write is truncated back to.
  const std::optional<std::uint64_t> before = file->size();
  if (!before) return errno;
  long written = 0;
  do {
    written = file->write(line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<long>(line.size())) return file->close() == 0 ? 0 : errno;
  const int error = written < 0 ? errno : ENOSPC;
  // A file made by this call is removed whole rather than left empty.
  if (created) {
    files.remove(path);
  } else if (file->truncate(*before) != 0) {
    std::perror(path.c_str());
  }
  return error;
}

}  // namespace solvane
