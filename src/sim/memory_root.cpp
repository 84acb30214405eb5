/*
 * Copies a host folder tree into MemoryFiles before a run and writes it back to the host
 * afterwards. load_root first makes each ancestor folder of the root in memory, then walks the
 * host tree and records every path it takes in loaded. Only after that does it mount the RAM disk
 * and the flash, so the loaded content counts against their limits. save_root uses loaded to
 * remove the host paths the run deleted, then walks the memory tree in path order, replacing host
 * entries of another kind and recreating folders, links and files. Both return "" on success or a
 * message naming the path that failed.
 */
#include "sim/memory_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>

#include "platform/file_handles.h"

namespace fs = std::filesystem;

namespace solvane::sim {

namespace {

// The file is created 0600 and gets its real mode through fchmod only after the text is in, so a
// read-only mode such as 0444 cannot block the write; any failed open, write, chmod or close gives
// false.
bool write_host_file(const std::string& path, const std::string& text, unsigned mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return false;
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(fd.get(), text.data() + done, text.size() - done);
    // A write cut short by a signal is retried; a zero return counts as failure so the loop cannot
    // spin.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return ::fchmod(fd.get(), static_cast<mode_t>(mode)) == 0 && fd.close() == 0;
}

}  // namespace

std::string load_root(MemoryFiles& memory, const std::string& root, const MemoryRootSize& size,
                      std::vector<std::string>* loaded) {
  // Makes each prefix of the root in turn: for "/tmp/x" that is "/tmp", then "/tmp/x" (substr to
  // npos gives the whole string), so the walk below has parents to put into.
  for (std::size_t end = root.find('/', 1);; end = root.find('/', end + 1)) {
    memory.make_folder(root.substr(0, end), 0755);
    if (end == std::string::npos) break;
  }
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string path = it->path().string();
    // symlink_status, so a link is copied as a link and never followed.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return "cannot look at " + path;
    const auto mode = static_cast<unsigned>(status.permissions() & fs::perms::mask);
    bool made = true;
    if (fs::is_symlink(status)) {
      const std::string target = fs::read_symlink(it->path(), ec).string();
      made = !ec && memory.make_link(target, path) == 0;
    } else if (fs::is_directory(status)) {
      made = memory.make_folder(path, mode) == 0;
    } else if (fs::is_regular_file(status)) {
      // A path of any other kind (a FIFO, a socket) is not copied and is no error, but it still
      // goes into loaded.
      const auto text = read_file(host_files(), path, std::numeric_limits<std::size_t>::max());
      made = text && memory.put(path, *text, mode);
    }
    if (!made) return "cannot take " + path + " into memory";
    loaded->push_back(path);
  }
  if (ec) return "cannot read " + root + ": " + ec.message();
  // Mounted once loaded: what the root held counts against its mount.
  memory.mount(root + "/ramcache", size.ramdisk_bytes, size.ramdisk_inodes);
  memory.mount(root + "/mnt/D", size.flash_bytes, size.flash_inodes);
  return "";
}

std::string save_root(MemoryFiles& memory, const std::string& root, const std::vector<std::string>& loaded) {
  std::error_code ec;
  for (const std::string& path : loaded) {
    // A loaded path the memory no longer holds was removed by the run; its errors on the host are
    // not checked.
    if (!memory.look(path, false)) fs::remove_all(path, ec);
  }
  // The walk is sorted by path: a folder comes before what it holds.
  for (const MemoryFiles::Entry& entry : memory.walk(root)) {
    const fs::file_status there = fs::symlink_status(entry.path, ec);
    const bool folder_there = fs::is_directory(there);
    // The host entry stays only if it is a folder where memory has a folder, or a regular file
    // where memory has one; a link is always replaced, because symlink fails on an existing path.
    if (fs::exists(there) && (entry.kind != FileInfo::Kind::Folder || !folder_there) &&
        (entry.kind != FileInfo::Kind::Regular || !fs::is_regular_file(there))) {
      fs::remove_all(entry.path, ec);
    }
    bool made = true;
    switch (entry.kind) {
      case FileInfo::Kind::Folder:
        // An existing host folder keeps its own mode.
        made = folder_there || ::mkdir(entry.path.c_str(), static_cast<mode_t>(entry.mode)) == 0;
        break;
      case FileInfo::Kind::Link:
        made = ::symlink(entry.text.c_str(), entry.path.c_str()) == 0;
        break;
      case FileInfo::Kind::Regular:
        made = write_host_file(entry.path, entry.text, entry.mode);
        break;
      case FileInfo::Kind::Other:
        break;
    }
    if (!made) return "cannot write " + entry.path;
  }
  return "";
}

}  // namespace solvane::sim
