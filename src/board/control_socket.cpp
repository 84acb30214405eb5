/*
 * Serves a Unix stream socket on a background thread: the constructor binds, listens, opens a wake
 * pipe and then starts serve. serve polls the listener and the pipe together and answers one
 * connection at a time, one command line in and one reply line out. The destructor writes a byte
 * to the pipe so serve returns, joins the thread, then closes the descriptors and removes the
 * socket file. send_control is the client side: it connects, sends the command with a line feed
 * and reads one reply line.
 */
#include "board/control_socket.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/file_handles.h"

namespace solvane {

namespace {

constexpr std::size_t kMaxLine = 4096;
constexpr int kReplyTimeoutMs = 5000;
// A client that connects and says nothing does not hold the board up.
constexpr int kRequestTimeoutMs = 2000;

// The path must leave room for its terminating NUL in sun_path, so a path of sizeof sun_path
// characters or more is refused rather than cut short.
bool socket_address(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads up to a line feed (or the end) with a deadline per wait.
bool read_line(int fd, int timeout_ms, std::string* line) {
  line->clear();
  // One byte is read per poll, so nothing after the line feed is consumed; a line that reaches
  // kMaxLine bytes is returned as it stands.
  while (line->size() < kMaxLine) {
    pollfd polled{fd, POLLIN, 0};
    const int ready = ::poll(&polled, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    // A timeout or poll error fails the read, even if part of a line has already arrived.
    if (ready <= 0) return false;
    char c;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // End of stream counts as a line only when some text came first; a connection that closes at
    // once gives false.
    if (got <= 0) return !line->empty();
    if (c == '\n') return true;
    *line += c;
  }
  return true;
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE; a failed or zero send ends
    // the loop without telling the caller.
    const ssize_t written = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

[[noreturn]] void fail(const std::string& what) {
  // errno must still hold the failing call's code here; the constructor sets ENAMETOOLONG itself
  // for an overlong path.
  throw std::system_error(errno, std::generic_category(), "control socket: " + what);
}

}  // namespace

ControlServer::ControlServer(std::string socket_path,
                             std::function<std::string(const std::string&)> handler)
    : path_(std::move(socket_path)), handler_(std::move(handler)) {
  sockaddr_un address;
  if (!socket_address(path_, &address)) {
    errno = ENAMETOOLONG;
    fail(path_);
  }
  struct stat info {};
  // Only a socket file is removed before bind, so one left at the path does not block bind; any
  // other kind of file stays and bind fails.
  if (::lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path_.c_str());
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) fail("socket");
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fail("bind " + path_);
  }
  if (::listen(listener.get(), 8) != 0) fail("listen " + path_);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) fail("pipe");
  // The listener moves into the raw member only after every step that can throw, so until then
  // UniqueFd closes it.
  listener_ = listener.release();
  wake_read_ = wake[0];
  wake_write_ = wake[1];
  thread_ = std::thread([this] { serve(); });
}

ControlServer::~ControlServer() {
  const char stop = 1;
  while (::write(wake_write_, &stop, 1) < 0 && errno == EINTR) {
  }
  // Joining before closing means serve never polls a closed descriptor.
  thread_.join();
  ::close(listener_);
  ::close(wake_read_);
  ::close(wake_write_);
  ::unlink(path_.c_str());
}

void ControlServer::serve() {
  for (;;) {
    pollfd polled[2] = {{wake_read_, POLLIN, 0}, {listener_, POLLIN, 0}};
    if (::poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is checked first, so a pending connection is not taken once shutdown has
    // begun.
    if (polled[0].revents != 0) return;
    if ((polled[1].revents & POLLIN) == 0) continue;
    UniqueFd connection(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
    // Connections are answered one after another on this thread, so a slow handler delays the next
    // client.
    if (connection.get() >= 0) answer(connection.get());
  }
}

void ControlServer::answer(int connection) {
  std::string line;
  if (!read_line(connection, kRequestTimeoutMs, &line)) return;
  const std::string error = handler_(line);
  // An empty handler result means success.
  write_all(connection, error.empty() ? "ok\n" : "error: " + error + "\n");
}

bool send_control(const std::string& socket_path, const std::string& command, std::string* reply) {
  reply->clear();
  sockaddr_un address;
  if (!socket_address(socket_path, &address)) return false;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  write_all(fd.get(), command + "\n");
  // A failed send is not reported by write_all; it shows here as no reply within kReplyTimeoutMs.
  return read_line(fd.get(), kReplyTimeoutMs, reply);
}

}  // namespace solvane
