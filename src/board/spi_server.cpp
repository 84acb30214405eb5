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

constexpr std::size_t kRequestKinds = 6;  // indexed by request code 1..5

std::size_t kind_index(SpiRequest request) { return static_cast<std::size_t>(request); }

bool is_read(std::uint8_t code) {
  return code == static_cast<std::uint8_t>(SpiRequest::kReadMode) ||
         code == static_cast<std::uint8_t>(SpiRequest::kReadBits);
}

using Reply = std::vector<std::uint8_t>;

}  // namespace

struct SpiServer::Impl {
  struct Fault {
    SpiFault fault = SpiFault::kStatus;
    int times = 0;  // < 0: every request
    int status = 0;
  };

  Impl(std::string socket_path, SpiTarget& bus_target)
      : path(std::move(socket_path)), target(bus_target) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) throw_errno("SpiServer: pipe");
    wake_read = UniqueFd(wake[0]);
    wake_write = UniqueFd(wake[1]);
    listen_on_path();
    thread = std::thread([this] { serve(); });
  }

  ~Impl() {
    const char stop = 1;
    while (::write(wake_write.get(), &stop, 1) < 0 && errno == EINTR) {
    }
    thread.join();
    ::unlink(path.c_str());
  }

  void listen_on_path() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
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
      if (polled[0].revents != 0) return;
      if ((polled[1].revents & POLLIN) != 0) {
        UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (accepted.get() >= 0) connections.push_back(std::move(accepted));
      }
      std::size_t index = 2;
      for (auto it = connections.begin(); it != connections.end(); ++index) {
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
    std::array<std::uint8_t, 512> packet{};
    ssize_t got;
    do {
      got = ::recv(fd, packet.data(), packet.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;

    Reply reply;
    if (!reply_to(packet.data(), static_cast<std::size_t>(got), &reply)) return false;
    ssize_t sent;
    do {
      sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent >= 0;
  }

  // Builds the reply to one request; false to hang up instead.
  bool reply_to(const std::uint8_t* packet, std::size_t length, Reply* reply) {
    const std::uint8_t code = packet[0];
    if (code < 1 || code >= kRequestKinds) {
      *reply = {EINVAL};
      return true;
    }
    Fault fault;
    if (take_fault(code, &fault)) return faulty_reply(code, fault, reply);

    switch (static_cast<SpiRequest>(code)) {
      case SpiRequest::kWriteMode:
        if (length != 2) break;
        mode = packet[1];
        *reply = {0};
        return true;
      case SpiRequest::kReadMode:
        if (length != 1) break;
        *reply = {0, mode};
        return true;
      case SpiRequest::kWriteBits:
        if (length != 2) break;
        // As on the device, 0 selects the default word of 8 bits.
        bits = packet[1] == 0 ? 8 : packet[1];
        *reply = {0};
        return true;
      case SpiRequest::kReadBits:
        if (length != 1) break;
        *reply = {0, bits};
        return true;
      case SpiRequest::kTransfer: {
        if (length < 2 || length != 2u + packet[1]) break;
        std::vector<std::uint8_t> received =
            target.transfer(std::vector<std::uint8_t>(packet + 2, packet + length));
        received.resize(packet[1], 0);
        *reply = {0};
        reply->insert(reply->end(), received.begin(), received.end());
        return true;
      }
    }
    *reply = {EINVAL};
    return true;
  }

  bool faulty_reply(std::uint8_t code, const Fault& fault, Reply* reply) {
    switch (fault.fault) {
      case SpiFault::kStatus:
        *reply = {static_cast<std::uint8_t>(fault.status)};
        return true;
      case SpiFault::kHangUp:
        return false;
      case SpiFault::kMalformed:
        // A read loses its value; any other reply loses its status.
        *reply = is_read(code) ? Reply{0} : Reply{};
        return true;
      case SpiFault::kShort:
        *reply = {0};
        return true;
    }
    return false;
  }

  // Counts the request and takes the fault armed for its kind, if any.
  bool take_fault(std::uint8_t code, Fault* fault) {
    std::lock_guard<std::mutex> lock(mutex);
    ++served[code];
    Fault& armed = faults[code];
    if (armed.times == 0) return false;
    *fault = armed;
    if (armed.times > 0) --armed.times;
    return true;
  }

  const std::string path;
  SpiTarget& target;
  UniqueFd listener;
  UniqueFd wake_read;
  UniqueFd wake_write;

  mutable std::mutex mutex;  // guards faults and served
  std::array<Fault, kRequestKinds> faults{};
  std::array<int, kRequestKinds> served{};

  // Server thread only: the device settings the client wrote.
  std::uint8_t mode = 0;
  std::uint8_t bits = 8;

  std::thread thread;
};

SpiServer::SpiServer(std::string socket_path, SpiTarget& target)
    : impl_(std::make_unique<Impl>(std::move(socket_path), target).release()) {}

SpiServer::~SpiServer() { delete impl_; }

void SpiServer::fail(SpiRequest request, SpiFault fault, int times, int status) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->faults[kind_index(request)] = Impl::Fault{fault, times, status};
}

void SpiServer::clear_faults() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->faults.fill(Impl::Fault{});
}

int SpiServer::served(SpiRequest request) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->served[kind_index(request)];
}

const std::string& SpiServer::path() const { return impl_->path; }

}  // namespace solvane
