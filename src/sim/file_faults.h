// The worker's files in the simulation: the host's board root, with the
// file faults a scenario sets and ends. A full RAM disk ("ramdisk full on")
// and one out of inodes ("ramdisk inodes-out on") refuse, under
// <root>/ramcache, every write (ENOSPC) and every new file (ENOSPC); EIO
// under a path ("eio on <path>") fails every write into a file under it; a
// read-only flash ("flash read-only on") refuses, under <root>/mnt/D, every
// change (EROFS). Each ends with its "off" command. A path counts where its
// links lead (the error log's link in the RAM disk writes to the flash). A
// stdio stream that
// would write under a fault fails when it is opened; a descriptor's write
// fails as the system's would.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/memory_files.h"

namespace solvane::sim {

// The scenario commands of the file faults, for the scenario parser: whole
// commands, and prefixes (ending in a blank) that take an appliance path.
std::vector<std::string> file_fault_commands();

class FaultyFiles final : public Files {
 public:
  FaultyFiles(Files& inner, std::string root);
  // Over a board root kept in memory: each fault is set on the memory files
  // themselves (a full RAM disk is their RAM disk's mount full, and so on),
  // which then fail as a file system would; nothing is checked here.
  FaultyFiles(MemoryFiles& memory, std::string root);

  // Applies a scenario command when it is one of the file faults' (true);
  // false for any other command.
  bool apply(const std::string& command);
  // The RAM disk has no byte, no inode left.
  bool ramdisk_full() const { return full_; }
  bool ramdisk_inodes_out() const { return inodes_out_; }
  // Any fault is set: what the invariants excuse.
  bool any() const { return full_ || inodes_out_ || read_only_ || !eio_.empty(); }

  // Why a write into path fails now (ENOSPC, EIO, EROFS); 0 when it does not.
  int write_error(const std::string& path) const;
  // Why a new file at path cannot be made now; 0 when it can.
  int create_error(const std::string& path) const;

  std::unique_ptr<File> open(const std::string& path, int flags, unsigned mode = 0) override;
  std::unique_ptr<File> make_temporary(std::string& pattern) override;
  FilePtr open_stream(const std::string& path, const char* mode) override;
  int remove(const std::string& path) override;
  int rename(const std::string& from, const std::string& to) override;
  int make_folder(const std::string& path, unsigned mode) override;
  int make_link(const std::string& target, const std::string& path) override;
  std::optional<std::vector<std::string>> list(const std::string& folder) override;
  std::optional<FileInfo> look(const std::string& path, bool follow) override;
  int sync(std::FILE* stream) override;
  unsigned user() override;
  std::optional<FreeRoom> free_room(const std::string& path) override;

 private:
  // Where path leads, links followed: the host's canonical form.
  std::string real(const std::string& path) const;
  bool under(const std::string& real_path, const char* folder) const;
  int change_error(const std::string& real_path) const;
  // Sets or clears the memory files' faults as the flags say.
  void pass_on(const std::string& eio_path, bool eio_on);

  Files& inner_;
  MemoryFiles* memory_ = nullptr;
  std::string root_;
  bool full_ = false;
  bool inodes_out_ = false;
  bool read_only_ = false;
  std::string real_root_;          // the root's canonical form, taken when a fault is set
  std::vector<std::string> eio_;  // canonical paths
};

}  // namespace solvane::sim
