/*
 * Opens the SPI transport for a path and speaks to it. open_spi_port looks at the path first: a
 * socket is connected to as a simulated bus, and anything else is opened as a spidev device.
 * DevicePort hands each request straight to the device's ioctl. PacketSpiPort turns each request
 * into one packet and checks the reply, whose first byte is a status. SocketPort carries those
 * packets over a SOCK_SEQPACKET socket, one send and then one recv.
 */
#include "platform/spi_port.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/file_handles.h"

namespace solvane {

namespace {

// The spidev character device (and anything else that opens: its requests
// then fail as the device's would).
class DevicePort final : public SpiPort {
 public:
  explicit DevicePort(int fd) : fd_(fd) {}

  int write_mode(std::uint8_t mode) override { return request(SPI_IOC_WR_MODE, &mode); }
  int read_mode(std::uint8_t* mode) override { return request(SPI_IOC_RD_MODE, mode); }
  int write_bits_per_word(std::uint8_t bits) override {
    return request(SPI_IOC_WR_BITS_PER_WORD, &bits);
  }
  int read_bits_per_word(std::uint8_t* bits) override {
    return request(SPI_IOC_RD_BITS_PER_WORD, bits);
  }

  // The ioctl's result is passed on: for a message request that is the number of bytes moved, or
  // -1.
  int transfer(const std::uint8_t* tx, std::uint8_t* rx, unsigned length,
               std::uint8_t bits_per_word) override {
    spi_ioc_transfer message{};
    message.tx_buf = reinterpret_cast<std::uintptr_t>(tx);
    message.rx_buf = reinterpret_cast<std::uintptr_t>(rx);
    message.len = length;
    message.speed_hz = 0;
    message.delay_usecs = 0;
    message.bits_per_word = bits_per_word;
    message.cs_change = 0;
    return ::ioctl(fd_.get(), SPI_IOC_MESSAGE(1), &message);
  }

 private:
  // Folds any ioctl result other than -1 into 0, so callers see only 0 or -1.
  int request(unsigned long code, std::uint8_t* value) {
    return ::ioctl(fd_.get(), code, value) == -1 ? -1 : 0;
  }

  UniqueFd fd_;
};

// A simulated board's SPI bus over its socket: one request packet, one
// reply packet.
class SocketPort final : public PacketSpiPort {
 public:
  explicit SocketPort(int fd) : fd_(fd) {}

 private:
  long carry(const std::uint8_t* packet, std::size_t length, std::uint8_t* reply,
             std::size_t capacity) override {
    ssize_t sent;
    do {
      // MSG_NOSIGNAL makes a send to a board that hung up fail with EPIPE rather than raise
      // SIGPIPE.
      sent = ::send(fd_.get(), packet, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // A send that moved fewer bytes than the packet counts as a failure; it gets EIO as its errno,
    // since send itself set none.
    if (sent != static_cast<ssize_t>(length)) {
      if (sent >= 0) errno = EIO;
      return -1;
    }
    ssize_t got;
    do {
      got = ::recv(fd_.get(), reply, capacity, 0);
    } while (got < 0 && errno == EINTR);
    return got;
  }

  UniqueFd fd_;
};

std::unique_ptr<SpiPort> connect_bus(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminator as well, so a path exactly its size is refused.
  if (path.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return nullptr;
  int connected;
  do {
    connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) return nullptr;
  // release hands the descriptor to the port, so the local UniqueFd does not close it.
  return std::make_unique<SocketPort>(fd.release());
}

}  // namespace

int PacketSpiPort::transfer(const std::uint8_t* tx, std::uint8_t* rx, unsigned length,
                            std::uint8_t /*bits_per_word*/) {
  // The length must fit the packet's single length byte.
  if (length > kMaxTransfer) return fail(EMSGSIZE);
  Packet packet{};
  packet[0] = static_cast<std::uint8_t>(SpiRequest::kTransfer);
  packet[1] = static_cast<std::uint8_t>(length);
  if (length > 0) std::memcpy(packet.data() + 2, tx, length);
  Packet reply{};
  // The request packet is the request code, the length, then the tx bytes: 3 bytes to send make a
  // 5-byte packet.
  const int replied = exchange(packet.data(), 2 + length, &reply);
  if (replied < 1) return -1;
  // More bytes back than were sent is a malformed reply.
  const unsigned received = static_cast<unsigned>(replied) - 1;
  // The reply is the status, then the rx bytes. For length 3, a 4-byte reply yields 3 bytes, a
  // 5-byte reply fails with EPROTO, and a 1-byte reply carrying no data fails with EIO.
  if (received > length) return fail(EPROTO);
  if (received < 1) return fail(EIO);
  std::memcpy(rx, reply.data() + 1, received);
  return static_cast<int>(received);
}

int PacketSpiPort::fail(int error) {
  errno = error;
  return -1;
}

int PacketSpiPort::set(SpiRequest request, std::uint8_t value) {
  const std::uint8_t packet[2] = {static_cast<std::uint8_t>(request), value};
  Packet reply{};
  const int replied = exchange(packet, sizeof packet, &reply);
  if (replied < 1) return -1;
  // A set is answered by the status byte alone; anything after it is a protocol error.
  return replied == 1 ? 0 : fail(EPROTO);
}

int PacketSpiPort::get(SpiRequest request, std::uint8_t* value) {
  const std::uint8_t packet[1] = {static_cast<std::uint8_t>(request)};
  Packet reply{};
  const int replied = exchange(packet, sizeof packet, &reply);
  if (replied < 1) return -1;
  // A get's reply must be the status plus exactly one value byte.
  if (replied != 2) return fail(EPROTO);
  *value = reply[1];
  return 0;
}

int PacketSpiPort::exchange(const std::uint8_t* packet, std::size_t length, Packet* reply) {
  const long got = carry(packet, length, reply->data(), reply->size());
  if (got < 0) return -1;
  if (got == 0) return fail(ECONNRESET);
  // A nonzero status byte is the board's errno and is passed on as errno.
  if ((*reply)[0] != 0) return fail((*reply)[0]);
  return static_cast<int>(got);
}

std::unique_ptr<SpiPort> open_spi_port(const std::string& path) {
  // A socket cannot be opened, only connected to: look first.
  struct stat info {};
  // When stat fails, the path is still tried with open, and open's failure gives null.
  if (::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return connect_bus(path);

  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<DevicePort>(fd);
}

}  // namespace solvane
