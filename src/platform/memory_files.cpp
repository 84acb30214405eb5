/*
 * Keeps a whole file tree in memory: a map from resolved path to shared node, walked part by part
 * with links followed. Mounts cap blocks and inodes and can be switched into full, no-inodes or
 * read-only states, and folders can be set to fail writes. Open files hold a shared pointer to
 * their node, so a removed or replaced file stays usable by whoever still has it open. A node
 * gives its blocks and inode back to its mount only when its last holder lets go. Every call takes
 * one recursive mutex, which open files share, and errors come back as -1, null or nullopt with
 * errno set.
 */
#include "platform/memory_files.h"

#include "platform/safe_file.h"

#include <fcntl.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace solvane {

// One mounted folder's budget: limits and current use, counted in blocks and inodes, and the
// switches that set_fault turns on.
struct MemoryFiles::Mount {
  std::string folder;
  std::uint64_t block_limit = 0;
  std::uint64_t inode_limit = 0;
  std::uint64_t blocks = 0;
  std::uint64_t inodes = 0;
  bool full = false;
  bool no_inodes = false;
  bool read_only = false;
};

namespace {

// Rounds up to whole blocks: 0 bytes take none, 1 byte takes one block, and a block plus one byte
// takes two.
std::uint64_t blocks_of(std::uint64_t size) { return (size + MemoryFiles::kBlockSize - 1) / MemoryFiles::kBlockSize; }

// New files get the mode asked for less the usual umask, as open(2) does.
constexpr unsigned kUmask = 022;
// Links followed in one path before ELOOP, as the kernel's limit.
constexpr int kMaxLinks = 40;

// For folder "/a", both "/a" and "/a/b" are under it but "/ab" is not, because the character after
// the prefix must be a slash.
bool is_under(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

// Expects an absolute path: "/a" gives "/", "/a/b" gives "/a".
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "." and ".." resolved and repeated slashes dropped, without following
// links (those are followed by find, part by part).
std::vector<std::string> parts_of(const std::string& path) {
  // For "/a/./b//../c" the pieces are "", "a", ".", "b", "", "..", "c". Empties and dots are
  // skipped and ".." drops "b", leaving a, c. A ".." at the top is dropped, since the root is its
  // own parent.
  std::vector<std::string> parts;
  std::size_t at = 0;
  // Running on to at == size takes the last piece after the final slash; at then passes the end
  // and the loop stops.
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  return parts;
}

// A path in its resolved form already: absolute, without "." or ".." parts,
// repeated or trailing slashes.
bool is_plain(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() == 1) return true;
  for (std::size_t at = 1; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::size_t length = end - at;
    // An empty piece means a doubled slash or a trailing one: "/a/" fails here on its last, empty
    // piece.
    if (length == 0) return false;
    if (path[at] == '.' && (length == 1 || (length == 2 && path[at + 1] == '.'))) return false;
    at = end + 1;
  }
  return true;
}

// Joins the first count parts; zero parts give the root, so path_of(parts, i) is the folder
// holding part i.
std::string path_of(const std::vector<std::string>& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) path += "/" + parts[i];
  return path.empty() ? "/" : path;
}

}  // namespace

// A file, folder or link. It points to the mount it counts against, which is null for the root and
// for anything outside every mount. Copying is deleted, so the destructor gives back its blocks
// and inode exactly once.
struct MemoryFiles::Node {
  Node(FileInfo::Kind node_kind, unsigned node_mode, Mount* node_mount)
      : kind(node_kind), mode(node_mode), mount(node_mount) {}
  ~Node() {
    if (mount == nullptr) return;
    mount->blocks -= blocks_of(data.size());
    mount->inodes -= 1;
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  FileInfo::Kind kind;
  unsigned mode;
  Mount* mount;
  std::string data;  // content of a file, target of a link
};

// With node null and error 0, path is the place where a new entry would be made.
struct MemoryFiles::Found {
  std::string path;            // the path with every link before its last part followed
  std::shared_ptr<Node> node;  // null when the last part does not exist
  int error = 0;               // why the path cannot be walked (ENOENT, ENOTDIR, ELOOP)
};

namespace {

// One open file of the memory files: a position on a node, and the flags it
// was opened with.
class MemoryFile final : public File {
 public:
  MemoryFile(MemoryFiles& owner, std::recursive_mutex& lock, std::shared_ptr<MemoryFiles::Node> node,
             std::string path, int flags)
      : owner_(owner), lock_(lock), node_(std::move(node)), path_(std::move(path)), flags_(flags) {}
  // A file already closed (or handed to a stream) leaves errno alone.
  ~MemoryFile() override {
    if (node_) close();
  }

  long read(char* buffer, std::size_t size) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const long count = read_at(buffer, size, position_);
    if (count > 0) position_ += static_cast<std::uint64_t>(count);
    return count;
  }
  long write(const char* data, std::size_t size) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // With O_APPEND every write starts at the current end, wherever the position was.
    if (node_ && (flags_ & O_APPEND) != 0) position_ = node_->data.size();
    const long count = write_at(data, size, position_);
    if (count > 0) position_ += static_cast<std::uint64_t>(count);
    return count;
  }
  long read_at(char* buffer, std::size_t size, std::uint64_t offset) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!node_ || (flags_ & O_ACCMODE) == O_WRONLY) return fail(EBADF);
    const std::string& data = node_->data;
    // Reading at or past the end gives 0, the end-of-file result.
    if (offset >= data.size()) return 0;
    const std::size_t count = std::min<std::uint64_t>(size, data.size() - offset);
    std::memcpy(buffer, data.data() + offset, count);
    return static_cast<long>(count);
  }
  long write_at(const char* data, std::size_t size, std::uint64_t offset) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!node_ || (flags_ & O_ACCMODE) == O_RDONLY) return fail(EBADF);
    // A path under a folder set with WriteEio fails every write, even an empty one.
    if (owner_.write_fails(path_)) return fail(EIO);
    if (size == 0) return 0;
    const std::uint64_t end = offset + size;
    std::uint64_t room = end;
    if (end > node_->data.size()) {
      // grow zero-fills any gap between the old end and offset, so a write past the end leaves a
      // hole of zeros.
      const int error = owner_.grow(*node_, end);
      if (error != 0) {
        // As a full disk takes what still fits and refuses the rest.
        room = node_->data.size();
        // With 10 bytes held, a write of 8 at offset 6 that cannot grow writes the 4 bytes up to
        // 10 and returns 4. At offset 10 or beyond nothing fits, and the error comes back.
        if (room <= offset) return fail(error);
      }
    }
    const std::size_t count = static_cast<std::size_t>(room - offset);
    // After a successful grow the data already reaches end, so this overwrites count bytes in
    // place rather than inserting them.
    node_->data.replace(static_cast<std::size_t>(offset), std::min<std::size_t>(count, node_->data.size() - offset),
                        data, count);
    return static_cast<long>(count);
  }
  int truncate(std::uint64_t length) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!node_ || (flags_ & O_ACCMODE) == O_RDONLY) return fail(EBADF);
    // grow both shrinks and extends. Shrinking frees blocks and is refused only on a read-only
    // mount.
    const int error = owner_.grow(*node_, length);
    return error == 0 ? 0 : fail(error);
  }
  int set_mode(unsigned mode) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!node_) return fail(EBADF);
    if (node_->mount != nullptr && node_->mount->read_only) return fail(EROFS);
    // Only the permission bits are kept.
    node_->mode = mode & 07777;
    return 0;
  }
  int sync() override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!node_) return fail(EBADF);
    return 0;
  }
  std::optional<std::uint64_t> size() override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!node_) return fail_empty<std::uint64_t>();
    return node_->data.size();
  }
  std::optional<unsigned> mode() override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!node_) return fail_empty<unsigned>();
    return node_->mode;
  }
  int close() override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!node_) return fail(EBADF);
    // This handle lets go of the node; the node and its room go once nothing else holds it.
    node_.reset();
    return 0;
  }
  FilePtr stream(const char* mode) override;

  // Moves the position as lseek(2); the new position or -1 with errno.
  long long seek(long long offset, int whence) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!node_) return fail(EBADF);
    long long base = 0;
    if (whence == SEEK_CUR) base = static_cast<long long>(position_);
    if (whence == SEEK_END) base = static_cast<long long>(node_->data.size());
    // A position before 0 is refused. One past the end is kept, and a later write fills the gap
    // with zeros.
    if (base + offset < 0) return fail(EINVAL);
    position_ = static_cast<std::uint64_t>(base + offset);
    return static_cast<long long>(position_);
  }
  // A copy of this open file that owns the node from now on.
  std::unique_ptr<MemoryFile> take() {
    // Moving the node out leaves this object closed, so its own destructor does nothing.
    auto copy = std::make_unique<MemoryFile>(owner_, lock_, std::move(node_), path_, flags_);
    copy->position_ = position_;
    return copy;
  }

 private:
  static int fail(int error) {
    errno = error;
    return -1;
  }
  template <typename T>
  static std::optional<T> fail_empty() {
    errno = EBADF;
    return std::nullopt;
  }

  MemoryFiles& owner_;
  std::recursive_mutex& lock_;
  std::shared_ptr<MemoryFiles::Node> node_;
  std::string path_;
  int flags_;
  std::uint64_t position_ = 0;
};

ssize_t cookie_read(void* cookie, char* buffer, std::size_t size) {
  return static_cast<MemoryFile*>(cookie)->read(buffer, size);
}

// stdio takes 0 for a failed write (errno says why).
ssize_t cookie_write(void* cookie, const char* data, std::size_t size) {
  const long count = static_cast<MemoryFile*>(cookie)->write(data, size);
  return count < 0 ? 0 : count;
}

int cookie_seek(void* cookie, off64_t* position, int whence) {
  const long long moved = static_cast<MemoryFile*>(cookie)->seek(static_cast<long long>(*position), whence);
  if (moved < 0) return -1;
  *position = static_cast<off64_t>(moved);
  return 0;
}

int cookie_close(void* cookie) {
  // From stream() on, the stream owns the MemoryFile; closing the stream deletes it.
  std::unique_ptr<MemoryFile> file(static_cast<MemoryFile*>(cookie));
  return file->close();
}

FilePtr MemoryFile::stream(const char* mode) {
  // fopencookie knows r, w, a and +; the close-on-exec 'e' means nothing here.
  std::string cookie_mode(1, mode[0]);
  if (std::strchr(mode, '+') != nullptr) cookie_mode += '+';
  // Taken before fopencookie, so this File is closed afterwards either way. If fopencookie fails,
  // the taken copy is destroyed and closes the node.
  std::unique_ptr<MemoryFile> owned = take();
  const cookie_io_functions_t functions{cookie_read, cookie_write, cookie_seek, cookie_close};
  std::FILE* file = ::fopencookie(owned.get(), cookie_mode.c_str(), functions);
  if (file == nullptr) return nullptr;
  // Only now does the stream own the copy; cookie_close frees it.
  owned.release();
  return FilePtr(file);
}

// Sets errno and returns -1 for the MemoryFiles members below. The comma operator pairs it with a
// null or nullopt return.
int fail(int error) {
  errno = error;
  return -1;
}

}  // namespace

MemoryFiles::MemoryFiles(std::string working_folder, unsigned user) : working_("/"), user_(user) {
  // The root exists and working_ is still "/" before absolute is first used, so a relative
  // working_folder is taken from the root.
  nodes_["/"] = std::make_shared<Node>(FileInfo::Kind::Folder, 0755, nullptr);
  working_ = absolute(working_folder);
}

// Clearing in the body runs the nodes' destructors while the mounts they update still exist.
MemoryFiles::~MemoryFiles() {
  // Nodes give their room back to their mount as they go.
  nodes_.clear();
}

// A relative path goes after the working folder, and a path already plain skips the split. With
// working folder "/a/b", "../x" becomes "/a/b/../x" and then "/a/x". No link is followed here.
std::string MemoryFiles::absolute(const std::string& path) const {
  const std::string whole = !path.empty() && path[0] == '/' ? path : working_ + "/" + path;
  if (is_plain(whole)) return whole;
  const std::vector<std::string> parts = parts_of(whole);
  return path_of(parts, parts.size());
}

MemoryFiles::Found MemoryFiles::find(const std::string& path, bool follow_last) {
  const std::string resolved = absolute(path);
  // A node's key is its path with every link resolved (what holds it is a
  // folder, never a link), so a key found whole needs no walk.
  const auto known = nodes_.find(resolved);
  // A link found whole still needs the walk when it must be followed.
  if (known != nodes_.end() && (known->second->kind != FileInfo::Kind::Link || !follow_last)) {
    return {resolved, known->second, 0};
  }
  std::vector<std::string> parts = parts_of(resolved);
  int links = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string here = path_of(parts, i + 1);
    const auto at = nodes_.find(here);
    const bool last = i + 1 == parts.size();
    // A missing last part is no error, since the caller may create it at here. A missing folder
    // before it gives ENOENT.
    if (at == nodes_.end()) {
      if (last) return {here, nullptr, 0};
      return {here, nullptr, ENOENT};
    }
    const Node& node = *at->second;
    if (node.kind == FileInfo::Kind::Link && (!last || follow_last)) {
      if (++links > kMaxLinks) return {here, nullptr, ELOOP};
      // A relative target is taken from the link's own folder. With /a a link to "b", looking up
      // /a/c gives parts a, c. At i 0 the target is "//b", whose parts are b, and with the rest
      // appended the walk restarts on b, c.
      const std::string target = !node.data.empty() && node.data[0] == '/' ? node.data : path_of(parts, i) + "/" + node.data;
      std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.end());
      parts = parts_of(target);
      parts.insert(parts.end(), rest.begin(), rest.end());
      // Wraps so that the loop's ++i restarts the walk at the first part. links counts across
      // restarts, so a cycle ends in ELOOP once kMaxLinks is passed.
      i = static_cast<std::size_t>(-1);
      continue;
    }
    if (!last && node.kind != FileInfo::Kind::Folder) return {here, nullptr, ENOTDIR};
  }
  const std::string whole = path_of(parts, parts.size());
  // Every part was found on the last pass, so the key exists.
  return {whole, nodes_.at(whole), 0};
}

// Picks the deepest mount holding the path: with mounts at "/data" and "/data/logs",
// "/data/logs/x" gets the second. Null when no mount holds it, and such a path has no limits.
MemoryFiles::Mount* MemoryFiles::mount_of(const std::string& absolute_path) {
  Mount* best = nullptr;
  for (auto& [folder, mount] : mounts_) {
    if (is_under(absolute_path, folder) && (best == nullptr || folder.size() > best->folder.size())) {
      best = mount.get();
    }
  }
  return best;
}

// Returns an error number rather than setting errno. The parent is looked up by key, so
// absolute_path must already be resolved, as find's path is.
int MemoryFiles::check_create(const std::string& absolute_path) {
  const auto parent = nodes_.find(parent_of(absolute_path));
  if (parent == nodes_.end()) return ENOENT;
  if (parent->second->kind != FileInfo::Kind::Folder) return ENOTDIR;
  const Mount* mount = mount_of(absolute_path);
  if (mount == nullptr) return 0;
  if (mount->read_only) return EROFS;
  if (mount->no_inodes || mount->inodes >= mount->inode_limit) return ENOSPC;
  return 0;
}

std::shared_ptr<MemoryFiles::Node> MemoryFiles::make_node(const std::string& absolute_path, FileInfo::Kind kind,
                                                          unsigned mode) {
  // Counts the inode without checking the limit; check_create decides that beforehand where it
  // applies.
  Mount* mount = mount_of(absolute_path);
  auto node = std::make_shared<Node>(kind, mode & 07777, mount);
  if (mount != nullptr) mount->inodes += 1;
  nodes_[absolute_path] = node;
  return node;
}

int MemoryFiles::grow(Node& node, std::uint64_t new_size) {
  // Takes the lock itself because MemoryFile calls it directly. The mutex is recursive, so calls
  // from members that already hold it are fine.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Mount* mount = node.mount;
  if (mount != nullptr) {
    if (mount->read_only) return EROFS;
    const std::uint64_t before = blocks_of(node.data.size());
    const std::uint64_t after = blocks_of(new_size);
    // Only growth that needs more blocks is checked; shrinking, or growing inside the last block,
    // always fits. A full mount refuses even one new block.
    if (after > before && (mount->full || mount->blocks + (after - before) > mount->block_limit)) return ENOSPC;
    mount->blocks = mount->blocks - before + after;
  }
  node.data.resize(static_cast<std::size_t>(new_size));
  return 0;
}

bool MemoryFiles::write_fails(const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const std::string whole = absolute(path);
  // True when the path lies under any folder set with WriteEio.
  return std::any_of(eio_paths_.begin(), eio_paths_.end(),
                     [&](const std::string& folder) { return is_under(whole, folder); });
}

void MemoryFiles::mount(const std::string& folder, std::uint64_t bytes, std::uint64_t inodes) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const std::string whole = absolute(folder);
  std::vector<std::string> parts = parts_of(whole);
  // Folders on the way are made without any check and before the new mount exists, so they first
  // count against the mount above, if any.
  for (std::size_t i = 1; i <= parts.size(); ++i) {
    const std::string here = path_of(parts, i);
    if (nodes_.count(here) == 0) make_node(here, FileInfo::Kind::Folder, 0755);
  }
  auto mount = std::make_unique<Mount>();
  mount->folder = whole;
  // Bytes become whole blocks, rounding down.
  mount->block_limit = bytes / kBlockSize;
  mount->inode_limit = inodes;
  Mount* made = mount.get();
  mounts_[whole] = std::move(mount);
  // What is already there counts against the new mount.
  for (auto& [path, node] : nodes_) {
    // The mount folder itself keeps counting against the mount above it, and a node under a deeper
    // mount stays with that one.
    if (path == whole || !is_under(path, whole) || mount_of(path) != made) continue;
    if (node->mount != nullptr) {
      node->mount->blocks -= blocks_of(node->data.size());
      node->mount->inodes -= 1;
    }
    node->mount = made;
    made->blocks += blocks_of(node->data.size());
    made->inodes += 1;
  }
}

void MemoryFiles::set_fault(FileFault fault, const std::string& path) { switch_fault(fault, path, true); }

void MemoryFiles::clear_fault(FileFault fault, const std::string& path) { switch_fault(fault, path, false); }

void MemoryFiles::switch_fault(FileFault fault, const std::string& path, bool on) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const std::string whole = absolute(path);
  if (fault == FileFault::WriteEio) {
    // Removing before adding keeps one entry per folder, so setting twice and clearing once clears
    // it.
    eio_paths_.erase(std::remove(eio_paths_.begin(), eio_paths_.end(), whole), eio_paths_.end());
    if (on) eio_paths_.push_back(whole);
    return;
  }
  Mount* mount = mount_of(whole);
  // The other states belong to the mount holding the path; without a mount they are ignored.
  if (mount == nullptr) return;
  if (fault == FileFault::Full) mount->full = on;
  if (fault == FileFault::NoInodes) mount->no_inodes = on;
  if (fault == FileFault::ReadOnly) mount->read_only = on;
}

std::optional<std::string> MemoryFiles::content(const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const Found found = find(path, true);
  // Follows links. Folders, links that lead nowhere and missing files give nullopt.
  if (found.error != 0 || !found.node || found.node->kind != FileInfo::Kind::Regular) return std::nullopt;
  return found.node->data;
}

bool MemoryFiles::put(const std::string& path, const std::string& text, unsigned mode) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const std::vector<std::string> parts = parts_of(absolute(path));
  // Makes each missing folder above the file and stops at the first that cannot be made; the file
  // itself is then created or emptied.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string here = path_of(parts, i);
    if (nodes_.count(here) == 0 && make_folder(here, 0755) != 0) return false;
  }
  std::unique_ptr<File> file = open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  return file && write_all(*file, text) == 0;
}

bool MemoryFiles::link(const std::string& target, const std::string& path) { return make_link(target, path) == 0; }

int MemoryFiles::make_link(const std::string& target, const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const Found found = find(path, false);
  if (found.error != 0) return fail(found.error);
  if (found.node) return fail(EEXIST);
  if (const int error = check_create(found.path)) return fail(error);
  // The target is stored as written and resolved only when the link is followed, so it may point
  // nowhere.
  make_node(found.path, FileInfo::Kind::Link, 0777)->data = target;
  return 0;
}

std::vector<MemoryFiles::Entry> MemoryFiles::walk(const std::string& folder) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const std::string whole = absolute(folder);
  std::vector<Entry> entries;
  for (const auto& [path, node] : nodes_) {
    // Takes every node at any depth below the folder, in path order, but not the folder itself;
    // links are not followed.
    if (path == whole || !is_under(path, whole)) continue;
    entries.push_back({path, node->kind, node->data, node->mode});
  }
  return entries;
}

std::unique_ptr<File> MemoryFiles::open(const std::string& path, int flags, unsigned mode) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // With O_NOFOLLOW a link in the last part is found rather than followed, and is then refused
  // with ELOOP below, as open(2) does.
  const Found found = find(path, (flags & O_NOFOLLOW) == 0);
  if (found.error != 0) return fail(found.error), nullptr;
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  std::shared_ptr<Node> node = found.node;
  if (node) {
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) return fail(EEXIST), nullptr;
    if (node->kind == FileInfo::Kind::Link) return fail(ELOOP), nullptr;
    // A folder may be opened for reading only.
    if (node->kind == FileInfo::Kind::Folder && writing) return fail(EISDIR), nullptr;
    if (writing && node->mount != nullptr && node->mount->read_only) return fail(EROFS), nullptr;
    // Read-only mounts were refused above, and shrinking never needs room, so the truncation
    // cannot fail here.
    if (writing && (flags & O_TRUNC) != 0 && node->kind == FileInfo::Kind::Regular) grow(*node, 0);
  } else {
    if ((flags & O_CREAT) == 0) return fail(ENOENT), nullptr;
    const int error = check_create(found.path);
    if (error != 0) return fail(error), nullptr;
    // A requested 0666 becomes 0644 after the umask.
    node = make_node(found.path, FileInfo::Kind::Regular, mode & ~kUmask);
  }
  // The open file shares this object's mutex and holds the node, so it keeps working after the
  // node is removed or replaced.
  return std::make_unique<MemoryFile>(*this, lock_, node, found.path, flags);
}

std::unique_ptr<File> MemoryFiles::make_temporary(std::string& pattern) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  constexpr std::size_t kLetters = 6;
  if (pattern.size() < kLetters || pattern.compare(pattern.size() - kLetters, kLetters, "XXXXXX") != 0) {
    return fail(EINVAL), nullptr;
  }
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::size_t stem = pattern.size() - kLetters;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A counter spelled in the alphabet: the same names in every run.
    std::uint64_t number = temporaries_++;
    for (std::size_t i = 0; i < kLetters; ++i) {
      // Letters are taken least significant first: counter 0 gives "AAAAAA", 1 gives "BAAAAA", and
      // 62 gives "ABAAAA".
      pattern[stem + i] = kAlphabet[number % (sizeof kAlphabet - 1)];
      number /= sizeof kAlphabet - 1;
    }
    std::unique_ptr<File> file = open(pattern, O_RDWR | O_CREAT | O_EXCL, 0600);
    // Only a name already taken moves on to the next counter; any other failure is returned at
    // once. pattern ends up holding the last name tried.
    if (file || errno != EEXIST) return file;
  }
  return fail(EEXIST), nullptr;
}

FilePtr MemoryFiles::open_stream(const std::string& path, const char* mode) {
  int flags = 0;
  switch (mode[0]) {
    case 'r':
      flags = O_RDONLY;
      break;
    case 'w':
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = O_WRONLY | O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  // '+' turns either access into read-write and keeps create, truncate or append.
  if (std::strchr(mode, '+') != nullptr) flags = (flags & ~O_ACCMODE) | O_RDWR;
  if (std::strchr(mode, 'x') != nullptr) flags |= O_EXCL;
  // New files get 0666 less the umask, as fopen gives them.
  std::unique_ptr<File> file = open(path, flags, 0666);
  if (!file) return nullptr;
  return file->stream(mode);
}

int MemoryFiles::remove(const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const Found found = find(path, false);
  if (found.error != 0) return fail(found.error);
  if (!found.node) return fail(ENOENT);
  // The last part is not followed, so a link is removed rather than its target; folders are
  // refused.
  if (found.node->kind == FileInfo::Kind::Folder) return fail(EISDIR);
  if (found.node->mount != nullptr && found.node->mount->read_only) return fail(EROFS);
  // Open files still hold the node, and its room returns to the mount when the last of them
  // closes.
  nodes_.erase(found.path);
  return 0;
}

int MemoryFiles::rename(const std::string& from, const std::string& to) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const Found source = find(from, false);
  if (source.error != 0) return fail(source.error);
  if (!source.node) return fail(ENOENT);
  const Found target = find(to, false);
  if (target.error != 0) return fail(target.error);
  // Renaming an entry onto itself, even through links that resolve to it, changes nothing.
  if (source.path == target.path) return 0;
  const int error = target.node ? 0 : check_create(target.path);
  // An exhausted inode count does not stop a rename, which moves an entry without making a new
  // one.
  if (error != 0 && error != ENOSPC) return fail(error);
  Mount* from_mount = mount_of(source.path);
  Mount* to_mount = mount_of(target.path);
  if (from_mount != to_mount) return fail(EXDEV);
  if (from_mount != nullptr && from_mount->read_only) return fail(EROFS);
  // A folder cannot move into itself or below itself.
  if (is_under(target.path, source.path)) return fail(EINVAL);
  const bool source_folder = source.node->kind == FileInfo::Kind::Folder;
  if (target.node) {
    const bool target_folder = target.node->kind == FileInfo::Kind::Folder;
    if (target_folder && !source_folder) return fail(EISDIR);
    if (!target_folder && source_folder) return fail(ENOTDIR);
    if (target_folder) {
      const auto below = nodes_.lower_bound(target.path + "/");
      // The first key at or after the path plus a slash lies inside the folder exactly when the
      // folder holds anything.
      if (below != nodes_.end() && is_under(below->first, target.path)) return fail(ENOTEMPTY);
    }
    nodes_.erase(target.path);
  }
  std::vector<std::pair<std::string, std::shared_ptr<Node>>> moved;
  moved.emplace_back(target.path, source.node);
  // Children are collected first and reinserted afterwards, so the loop never meets keys it has
  // just added.
  nodes_.erase(source.path);
  // What it holds, from its path and a slash on: a sibling "<name>-..."
  // sorts between the two.
  for (auto at = nodes_.lower_bound(source.path + "/"); at != nodes_.end() && is_under(at->first, source.path);) {
    moved.emplace_back(target.path + at->first.substr(source.path.size()), at->second);
    at = nodes_.erase(at);
  }
  for (auto& [path, node] : moved) nodes_[path] = std::move(node);
  return 0;
}

int MemoryFiles::make_folder(const std::string& path, unsigned mode) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const Found found = find(path, false);
  if (found.error != 0) return fail(found.error);
  if (found.node) return fail(EEXIST);
  const int error = check_create(found.path);
  if (error != 0) return fail(error);
  // Mode less the umask: 0755 stays 0755, and 0777 becomes 0755.
  make_node(found.path, FileInfo::Kind::Folder, mode & ~kUmask);
  return 0;
}

std::optional<std::vector<std::string>> MemoryFiles::list(const std::string& folder) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const Found found = find(folder, true);
  if (found.error != 0) return fail(found.error), std::nullopt;
  if (!found.node) return fail(ENOENT), std::nullopt;
  if (found.node->kind != FileInfo::Kind::Folder) return fail(ENOTDIR), std::nullopt;
  // The root already ends in a slash, and a second slash would match no key.
  const std::string below = found.path == "/" ? "/" : found.path + "/";
  std::vector<std::string> names;
  for (auto at = nodes_.lower_bound(below); at != nodes_.end() && at->first.compare(0, below.size(), below) == 0;
       ++at) {
    const std::string name = at->first.substr(below.size());
    // Only direct children are kept, since a remainder with a slash lies deeper. Names come in
    // sorted order.
    if (!name.empty() && name.find('/') == std::string::npos) names.push_back(name);
  }
  return names;
}

std::optional<FileInfo> MemoryFiles::look(const std::string& path, bool follow) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const Found found = find(path, follow);
  if (found.error != 0) return fail(found.error), std::nullopt;
  if (!found.node) return fail(ENOENT), std::nullopt;
  FileInfo info;
  info.kind = found.node->kind;
  info.mode = found.node->mode;
  // Every node reports the one user given at construction as its owner.
  info.owner = user_;
  info.size = found.node->data.size();
  return info;
}

// Only flushes the stream; there is nothing further to write out.
int MemoryFiles::sync(std::FILE* stream) { return std::fflush(stream) == 0 ? 0 : -1; }

std::optional<FreeRoom> MemoryFiles::free_room(const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const Found found = find(path, true);
  if (found.error != 0) return fail(found.error), std::nullopt;
  if (!found.node) return fail(ENOENT), std::nullopt;
  const Mount* mount = mount_of(found.path);
  if (mount == nullptr) return FreeRoom{kUnlimitedBytes, kUnlimitedInodes};
  FreeRoom room;
  // Clamping keeps the result from wrapping when use exceeds the limit, which mounting over
  // existing files can cause. A full mount reports no bytes at all.
  room.bytes = mount->full ? 0 : (mount->block_limit - std::min(mount->blocks, mount->block_limit)) * kBlockSize;
  room.inodes = mount->no_inodes ? 0 : mount->inode_limit - std::min(mount->inodes, mount->inode_limit);
  return room;
}

}  // namespace solvane
