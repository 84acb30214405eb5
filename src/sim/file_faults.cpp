#include "sim/file_faults.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace solvane::sim {

namespace {

constexpr const char* kRamDisk = "/ramcache";
constexpr const char* kFlash = "/mnt/D";
constexpr const char* kEioOn = "eio on ";
constexpr const char* kEioOff = "eio off ";

int fail(int error) {
  errno = error;
  return -1;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool is_under(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

// A file of the faulty files: writes fail while a fault covers its path.
class FaultyFile final : public File {
 public:
  FaultyFile(std::unique_ptr<File> inner, const FaultyFiles& owner, std::string path)
      : inner_(std::move(inner)), owner_(owner), path_(std::move(path)) {}

  long read(char* buffer, std::size_t size) override { return inner_->read(buffer, size); }
  long write(const char* data, std::size_t size) override {
    const int error = owner_.write_error(path_);
    return error != 0 ? fail(error) : inner_->write(data, size);
  }
  long read_at(char* buffer, std::size_t size, std::uint64_t offset) override {
    return inner_->read_at(buffer, size, offset);
  }
  long write_at(const char* data, std::size_t size, std::uint64_t offset) override {
    const int error = owner_.write_error(path_);
    return error != 0 ? fail(error) : inner_->write_at(data, size, offset);
  }
  int truncate(std::uint64_t length) override { return inner_->truncate(length); }
  int set_mode(unsigned mode) override { return inner_->set_mode(mode); }
  int sync() override { return inner_->sync(); }
  std::optional<std::uint64_t> size() override { return inner_->size(); }
  std::optional<unsigned> mode() override { return inner_->mode(); }
  int close() override { return inner_->close(); }
  FilePtr stream(const char* mode) override {
    if (mode[0] != 'r' || std::strchr(mode, '+') != nullptr) {
      const int error = owner_.write_error(path_);
      if (error != 0) return fail(error), nullptr;
    }
    return inner_->stream(mode);
  }

 private:
  std::unique_ptr<File> inner_;
  const FaultyFiles& owner_;
  std::string path_;
};

std::unique_ptr<File> wrap(std::unique_ptr<File> file, const FaultyFiles& owner, const std::string& path) {
  if (!file) return nullptr;
  return std::make_unique<FaultyFile>(std::move(file), owner, path);
}

}  // namespace

std::vector<std::string> file_fault_commands() {
  return {"ramdisk full on",     "ramdisk full off", "ramdisk inodes-out on", "ramdisk inodes-out off",
          "flash read-only on", "flash read-only off", kEioOn,              kEioOff};
}

FaultyFiles::FaultyFiles(Files& inner, std::string root) : inner_(inner), root_(std::move(root)) {}

FaultyFiles::FaultyFiles(MemoryFiles& memory, std::string root)
    : inner_(memory), memory_(&memory), root_(std::move(root)) {}

bool FaultyFiles::apply(const std::string& command) {
  real_root_ = real(root_);
  if (command == "ramdisk full on" || command == "ramdisk full off") {
    full_ = command.back() == 'n';
  } else if (command == "ramdisk inodes-out on" || command == "ramdisk inodes-out off") {
    inodes_out_ = command.back() == 'n';
  } else if (command == "flash read-only on" || command == "flash read-only off") {
    read_only_ = command.back() == 'n';
  } else if (starts_with(command, kEioOn)) {
    const std::string path = real(root_ + command.substr(std::strlen(kEioOn)));
    if (std::find(eio_.begin(), eio_.end(), path) == eio_.end()) eio_.push_back(path);
    pass_on(path, true);
    return true;
  } else if (starts_with(command, kEioOff)) {
    const std::string path = real(root_ + command.substr(std::strlen(kEioOff)));
    eio_.erase(std::remove(eio_.begin(), eio_.end(), path), eio_.end());
    pass_on(path, false);
    return true;
  } else {
    return false;
  }
  pass_on("", false);
  return true;
}

void FaultyFiles::pass_on(const std::string& eio_path, bool eio_on) {
  if (memory_ == nullptr) return;
  const auto set = [this](FileFault fault, const std::string& path, bool on) {
    if (on) {
      memory_->set_fault(fault, path);
    } else {
      memory_->clear_fault(fault, path);
    }
  };
  set(FileFault::Full, root_ + kRamDisk, full_);
  set(FileFault::NoInodes, root_ + kRamDisk, inodes_out_);
  set(FileFault::ReadOnly, root_ + kFlash, read_only_);
  if (!eio_path.empty()) set(FileFault::WriteEio, eio_path, eio_on);
}

std::string FaultyFiles::real(const std::string& path) const {
  // In memory the path is taken as written: the memory files follow its
  // links themselves.
  if (memory_ != nullptr) return path;
  std::error_code ec;
  const std::filesystem::path found = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : found.string();
}

bool FaultyFiles::under(const std::string& real_path, const char* folder) const {
  return is_under(real_path, real_root_ + folder);
}

int FaultyFiles::change_error(const std::string& real_path) const {
  if (memory_ != nullptr) return 0;
  return read_only_ && under(real_path, kFlash) ? EROFS : 0;
}

int FaultyFiles::write_error(const std::string& path) const {
  if (memory_ != nullptr || !any()) return 0;
  const std::string where = real(path);
  if (const int error = change_error(where)) return error;
  if (full_ && under(where, kRamDisk)) return ENOSPC;
  for (const std::string& folder : eio_) {
    if (is_under(where, folder)) return EIO;
  }
  return 0;
}

int FaultyFiles::create_error(const std::string& path) const {
  if (memory_ != nullptr || !any()) return 0;
  const std::string where = real(path);
  if (const int error = change_error(where)) return error;
  return inodes_out_ && under(where, kRamDisk) ? ENOSPC : 0;
}

std::unique_ptr<File> FaultyFiles::open(const std::string& path, int flags, unsigned mode) {
  const bool writing = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0;
  if (writing && any()) {
    if (const int error = change_error(real(path))) return fail(error), nullptr;
  }
  if ((flags & O_CREAT) != 0 && any() && !inner_.look(path, (flags & O_NOFOLLOW) == 0)) {
    if (const int error = create_error(path)) return fail(error), nullptr;
  }
  return wrap(inner_.open(path, flags, mode), *this, path);
}

std::unique_ptr<File> FaultyFiles::make_temporary(std::string& pattern) {
  if (const int error = create_error(pattern)) return fail(error), nullptr;
  return wrap(inner_.make_temporary(pattern), *this, pattern);
}

FilePtr FaultyFiles::open_stream(const std::string& path, const char* mode) {
  if (mode[0] != 'r' || std::strchr(mode, '+') != nullptr) {
    if (const int error = write_error(path)) return fail(error), nullptr;
    if (any() && !inner_.look(path, true)) {
      if (const int error = create_error(path)) return fail(error), nullptr;
    }
  }
  return inner_.open_stream(path, mode);
}

int FaultyFiles::remove(const std::string& path) {
  if (const int error = any() ? change_error(real(path)) : 0) return fail(error);
  return inner_.remove(path);
}

int FaultyFiles::rename(const std::string& from, const std::string& to) {
  if (any()) {
    const int error = change_error(real(from)) != 0 ? change_error(real(from)) : change_error(real(to));
    if (error != 0) return fail(error);
  }
  return inner_.rename(from, to);
}

int FaultyFiles::make_folder(const std::string& path, unsigned mode) {
  if (const int error = create_error(path)) return fail(error);
  return inner_.make_folder(path, mode);
}

int FaultyFiles::make_link(const std::string& target, const std::string& path) {
  if (const int error = create_error(path)) return fail(error);
  return inner_.make_link(target, path);
}

std::optional<std::vector<std::string>> FaultyFiles::list(const std::string& folder) { return inner_.list(folder); }

std::optional<FileInfo> FaultyFiles::look(const std::string& path, bool follow) { return inner_.look(path, follow); }

int FaultyFiles::sync(std::FILE* stream) { return inner_.sync(stream); }

unsigned FaultyFiles::user() { return inner_.user(); }

std::optional<FreeRoom> FaultyFiles::free_room(const std::string& path) { return inner_.free_room(path); }

}  // namespace solvane::sim
