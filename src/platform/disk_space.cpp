/*
 * Asks statvfs about the file system holding path, turning its available block and inode counts
 * into a FreeRoom, or nothing on failure.
 */
#include "platform/disk_space.h"

#include <sys/statvfs.h>

namespace solvane {

std::optional<FreeRoom> StatvfsDiskSpace::free_room(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  FreeRoom room;
  room.bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
  room.inodes = static_cast<std::uint64_t>(info.f_favail);
  return room;
}

}  // namespace solvane
