// The simulation's board root in memory: the root made on the host (with
// every file the daemon and its tools expect, and what a test puts there
// before the run) is taken into MemoryFiles, mounted as on the appliance (the
// RAM disk of its size, the flash), the run reads and writes only there, and
// at its end the root is written back to the host folder, where tests and
// people look at it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/memory_files.h"

namespace solvane::sim {

struct MemoryRootSize {
  std::uint64_t ramdisk_bytes = 64ULL << 20;
  std::uint64_t ramdisk_inodes = 16384;
  std::uint64_t flash_bytes = 256ULL << 20;
  std::uint64_t flash_inodes = 65536;
};

// Mounts <root>/ramcache and <root>/mnt/D and copies the host folder root
// (folders, files with their modes, links) into memory; "" or what failed.
// loaded: every path taken.
std::string load_root(MemoryFiles& memory, const std::string& root, const MemoryRootSize& size,
                      std::vector<std::string>* loaded);

// Writes the memory's root over the host folder root: the same folders,
// files (content and mode) and links; what the run removed of loaded is
// removed there too, anything else the host folder holds (a trace written
// into it) is left; "" or what failed.
std::string save_root(MemoryFiles& memory, const std::string& root, const std::vector<std::string>& loaded);

}  // namespace solvane::sim
