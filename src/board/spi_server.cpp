/*
 * Serves an SpiBus over a Unix SOCK_SEQPACKET socket at a file path, so each recv takes one
 * request packet and each send is one reply packet. Impl's thread polls a wake-up pipe, the
 * listener and every connection; each readable connection has one request answered through the
 * bus. Destroying Impl writes to the pipe, joins the thread and removes the socket file. The fault
 * and count calls pass straight to the bus, which may be owned by the server or supplied by the
 * caller.
 */
#include "board/spi_server.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/file_handles.h"

namespace solvane {

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

using Reply = std::vector<std::uint8_t>;

}  // namespace

struct SpiServer::Impl {
  Impl(std::string socket_path, SpiBus& served_bus) : path(std::move(socket_path)), bus(served_bus) {
    int wake[2];
    // The pipe lets the destructor wake the thread out of a poll that has no timeout.
    if (::pipe2(wake, O_CLOEXEC) != 0) throw_errno("SpiServer: pipe");
    wake_read = UniqueFd(wake[0]);
    wake_write = UniqueFd(wake[1]);
    listen_on_path();
    thread = std::thread([this] { serve(); });
  }

  ~Impl() {
    const char stop = 1;
    // The write is retried only on EINTR, and one byte is enough to make polled[0] ready.
    while (::write(wake_write.get(), &stop, 1) < 0 && errno == EINTR) {
    }
    thread.join();
    ::unlink(path.c_str());
  }

  void listen_on_path() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL in sun_path.
    if (path.size() >= sizeof address.sun_path) {
      errno = ENAMETOOLONG;
      throw_errno("SpiServer: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    // Only a stale socket is replaced; any other file at the path is kept.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());

    listener = UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) throw_errno("SpiServer: socket");
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw_errno("SpiServer: bind " + path);
    }
    // Up to 16 connections can wait in the queue before they are accepted.
    if (::listen(listener.get(), 16) != 0) throw_errno("SpiServer: listen " + path);
  }

  // The server thread: accepts connections and answers their requests until
  // the wake-up pipe is written.
  void serve() {
    std::list<UniqueFd> connections;
    std::vector<pollfd> polled;
    for (;;) {
      polled.clear();
      polled.push_back({wake_read.get(), POLLIN, 0});
      polled.push_back({listener.get(), POLLIN, 0});
      for (const UniqueFd& connection : connections) polled.push_back({connection.get(), POLLIN, 0});

      if (::poll(polled.data(), polled.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Any event on the pipe, or a poll error other than EINTR, ends the thread, which closes
      // every connection as the list goes out of scope.
      if (polled[0].revents != 0) return;
      if ((polled[1].revents & POLLIN) != 0) {
        UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // A connection accepted here was not in this round's poll set, so the loop below skips it
        // and it is first polled in the next round.
        if (accepted.get() >= 0) connections.push_back(std::move(accepted));
      }
      // Entries from index 2 follow the list order, since connections are only appended and
      // erasure happens behind the index.
      std::size_t index = 2;
      for (auto it = connections.begin(); it != connections.end(); ++index) {
        // Any event, including a hang-up or an error, leads to a recv, which returns 0 or fails
        // and so closes the connection.
        if (index < polled.size() && polled[index].revents != 0 && !answer(it->get())) {
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  // Reads one request and replies. False when the connection is to be
  // closed (the client left, or a fault hangs up).
  bool answer(int fd) {
    // 512 bytes holds the largest request: a transfer of 255 bytes is a 257-byte packet.
    std::array<std::uint8_t, 512> packet{};
    ssize_t got;
    do {
      got = ::recv(fd, packet.data(), packet.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;

    Reply reply;
    if (!bus.reply_to(packet.data(), static_cast<std::size_t>(got), &reply)) return false;
    ssize_t sent;
    do {
      sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // A failed send closes the connection; on a blocking seqpacket socket, a successful send
    // carries the whole reply.
    return sent >= 0;
  }

  const std::string path;
  SpiBus& bus;
  UniqueFd listener;
  UniqueFd wake_read;
  UniqueFd wake_write;
  std::thread thread;
};

// This constructor builds a bus over target that the server owns, and the server lives as long as
// that bus.
SpiServer::SpiServer(std::string socket_path, SpiTarget& target)
    : own_bus_(std::make_unique<SpiBus>(target)),
      impl_(std::make_unique<Impl>(std::move(socket_path), *own_bus_).release()) {}

SpiServer::SpiServer(std::string socket_path, SpiBus& bus)
    : impl_(std::make_unique<Impl>(std::move(socket_path), bus).release()) {}

// Deleting Impl stops and joins the serving thread before the bus is released.
SpiServer::~SpiServer() { delete impl_; }

void SpiServer::fail(SpiRequest request, SpiFault fault, int times, int status) {
  impl_->bus.fail(request, fault, times, status);
}

void SpiServer::clear_faults() { impl_->bus.clear_faults(); }

int SpiServer::served(SpiRequest request) const { return impl_->bus.served(request); }

const std::string& SpiServer::path() const { return impl_->path; }

}  // namespace solvane
