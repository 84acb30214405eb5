// The file faults a scenario sets and ends on the simulation's board root in
// memory. A full RAM disk ("ramdisk full on") and one out of inodes
// ("ramdisk inodes-out on") refuse, under <root>/ramcache, every write that
// needs room and every new file (ENOSPC); EIO under a path ("eio on <path>")
// fails every write into a file under it; a read-only flash ("flash
// read-only on") refuses, under <root>/mnt/D, every change (EROFS). Each
// ends with its "off" command. The memory files themselves fail as a file
// system would, following links (the error log's link in the RAM disk
// writes to the flash).
#pragma once

#include <string>
#include <vector>

#include "platform/memory_files.h"

namespace solvane::sim {

// The scenario commands of the file faults, for the scenario parser: whole
// commands, and prefixes (ending in a blank) that take an appliance path.
std::vector<std::string> file_fault_commands();

class FileFaults {
 public:
  FileFaults(MemoryFiles& memory, std::string root);

  // Applies a scenario command when it is one of the file faults' (true);
  // false for any other command.
  bool apply(const std::string& command);
  // Any fault is set.
  bool any() const { return full_ || inodes_out_ || read_only_ || !eio_.empty(); }

 private:
  void set(FileFault fault, const std::string& path, bool on);

  MemoryFiles& memory_;
  std::string root_;
  bool full_ = false;
  bool inodes_out_ = false;
  bool read_only_ = false;
  std::vector<std::string> eio_;  // appliance paths under the root
};

}  // namespace solvane::sim
