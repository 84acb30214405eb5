/*
 * Turns scenario command texts into faults on the in-memory file system under the board root.
 * apply matches each command by its whole text, or by the "eio on " / "eio off " prefix, and
 * records the state in FileFaults' flags or its eio_ list. It then hands the fault, the
 * root-joined path and on/off to set, which sets or clears it in MemoryFiles. file_fault_commands
 * lists the same texts and prefixes for the parser.
 */
#include "sim/file_faults.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace solvane::sim {

namespace {

constexpr const char* kRamDisk = "/ramcache";
constexpr const char* kFlash = "/mnt/D";
constexpr const char* kEioOn = "eio on ";
constexpr const char* kEioOff = "eio off ";

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::vector<std::string> file_fault_commands() {
  return {"ramdisk full on",     "ramdisk full off", "ramdisk inodes-out on", "ramdisk inodes-out off",
          "flash read-only on", "flash read-only off", kEioOn,              kEioOff};
}

FileFaults::FileFaults(MemoryFiles& memory, std::string root) : memory_(memory), root_(std::move(root)) {}

void FileFaults::set(FileFault fault, const std::string& path, bool on) {
  if (on) {
    memory_.set_fault(fault, root_ + path);
  } else {
    memory_.clear_fault(fault, root_ + path);
  }
}

bool FileFaults::apply(const std::string& command) {
  if (command == "ramdisk full on" || command == "ramdisk full off") {
    // "on" ends in 'n' and "off" in 'f', so the last character alone gives the new state.
    full_ = command.back() == 'n';
    set(FileFault::Full, kRamDisk, full_);
  } else if (command == "ramdisk inodes-out on" || command == "ramdisk inodes-out off") {
    inodes_out_ = command.back() == 'n';
    set(FileFault::NoInodes, kRamDisk, inodes_out_);
  } else if (command == "flash read-only on" || command == "flash read-only off") {
    read_only_ = command.back() == 'n';
    set(FileFault::ReadOnly, kFlash, read_only_);
  } else if (starts_with(command, kEioOn)) {
    const std::string path = command.substr(std::strlen(kEioOn));
    // Each path is kept once, so a repeated "eio on" leaves one entry and a single "eio off" drops
    // it.
    if (std::find(eio_.begin(), eio_.end(), path) == eio_.end()) eio_.push_back(path);
    set(FileFault::WriteEio, path, true);
  } else if (starts_with(command, kEioOff)) {
    const std::string path = command.substr(std::strlen(kEioOff));
    eio_.erase(std::remove(eio_.begin(), eio_.end(), path), eio_.end());
    set(FileFault::WriteEio, path, false);
  } else {
    return false;
  }
  return true;
}

}  // namespace solvane::sim
