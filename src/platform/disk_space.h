// Free room on a file system: bytes and inodes an unprivileged writer may
// still use. The host's answer comes from statvfs; tests and models put
// their own source in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace solvane {

struct FreeRoom {
  std::uint64_t bytes = 0;
  std::uint64_t inodes = 0;
};

class DiskSpace {
 public:
  virtual ~DiskSpace() = default;
  // The room left on the file system that holds path; nothing when it
  // cannot be asked (path missing, no permission).
  virtual std::optional<FreeRoom> free_room(const std::string& path) = 0;
};

// statvfs: f_bavail blocks of f_frsize bytes, f_favail inodes.
class StatvfsDiskSpace final : public DiskSpace {
 public:
  std::optional<FreeRoom> free_room(const std::string& path) override;
};

}  // namespace solvane
