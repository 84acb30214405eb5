// Files kept in memory: a tree of folders, files and symbolic links under
// mounts that each have their room (bytes and inodes) and can be made to
// fail as a real file system fails: full, out of inodes, EIO on writes
// under a path, read-only. The simulation keeps a board root here so a
// second of the daemon costs no system call; every answer is the same for
// the same calls, so runs stay deterministic.
//
// Paths are absolute or relative to the working folder given at
// construction; "." and ".." parts and repeated slashes are resolved as the
// kernel does, links are followed where the system call follows them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace solvane {

// A fault of the memory files, from when it is set until it is cleared.
enum class FileFault {
  Full,      // the mount holding the path has no byte left: ENOSPC on growth
  NoInodes,  // the mount holding the path has no inode left: ENOSPC on create
  WriteEio,  // every write into a file under the path fails with EIO
  ReadOnly,  // the mount holding the path is read-only: EROFS on any change
};

class MemoryFiles final : public Files {
 public:
  struct Node;

  // Block size of the room reported and counted, as tmpfs counts it.
  static constexpr std::uint64_t kBlockSize = 4096;
  // The room reported for a folder outside every mount.
  static constexpr std::uint64_t kUnlimitedBytes = std::uint64_t{1} << 40;
  static constexpr std::uint64_t kUnlimitedInodes = std::uint64_t{1} << 30;

  explicit MemoryFiles(std::string working_folder = "/", unsigned user = 0);
  ~MemoryFiles() override;
  MemoryFiles(const MemoryFiles&) = delete;
  MemoryFiles& operator=(const MemoryFiles&) = delete;

  // A mount at folder (made when missing) with that much room; files under
  // it count against it. A folder outside every mount has no limit.
  void mount(const std::string& folder, std::uint64_t bytes, std::uint64_t inodes);
  // Sets or clears a fault for path (a folder or file; Full, NoInodes and
  // ReadOnly act on the mount holding it, WriteEio on the files under it).
  void set_fault(FileFault fault, const std::string& path);
  void clear_fault(FileFault fault, const std::string& path);

  // Test and setup helpers: a file's content (nothing when there is no
  // regular file), a file made with its folders, a symbolic link.
  std::optional<std::string> content(const std::string& path);
  bool put(const std::string& path, const std::string& text, unsigned mode = 0644);
  bool link(const std::string& target, const std::string& path);
  // Every path below folder (itself left out), sorted, with its node kind:
  // for saving the tree to the host.
  struct Entry {
    std::string path;
    FileInfo::Kind kind;
    std::string text;  // content of a file, target of a link
    unsigned mode;
  };
  std::vector<Entry> walk(const std::string& folder);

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
  unsigned user() override { return user_; }
  std::optional<FreeRoom> free_room(const std::string& path) override;

  // Internal to the open files: a file's new size within its mount's room
  // (0 or ENOSPC, EROFS), and whether writes into path fail (EIO).
  struct Mount;
  int grow(Node& node, std::uint64_t new_size);
  bool write_fails(const std::string& path);

 private:
  struct Found;
  std::string absolute(const std::string& path) const;
  Found find(const std::string& path, bool follow_last);
  Mount* mount_of(const std::string& absolute_path);
  int check_create(const std::string& absolute_path);
  std::shared_ptr<Node> make_node(const std::string& absolute_path, FileInfo::Kind kind, unsigned mode);
  void switch_fault(FileFault fault, const std::string& path, bool on);

  std::recursive_mutex lock_;
  std::string working_;
  unsigned user_;
  std::map<std::string, std::shared_ptr<Node>> nodes_;  // by absolute path; "/" is the top
  std::map<std::string, std::unique_ptr<Mount>> mounts_;
  std::vector<std::string> eio_paths_;
  std::uint64_t temporaries_ = 0;
};

}  // namespace solvane
