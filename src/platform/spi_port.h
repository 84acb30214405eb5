// The SPI transport under the register command. A character device is driven
// with the spidev requests; a Unix domain socket is a simulated board's SPI
// bus (SOCK_SEQPACKET, one request packet answered by one reply packet).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace solvane {

// Request codes of the simulated SPI bus protocol.
enum class SpiRequest : std::uint8_t {
  kWriteMode = 0x01,
  kReadMode = 0x02,
  kWriteBits = 0x03,
  kReadBits = 0x04,
  kTransfer = 0x05,
};

class SpiPort {
 public:
  virtual ~SpiPort() = default;
  // Each request returns 0 on success and -1 on failure, like the ioctl.
  virtual int write_mode(std::uint8_t mode) = 0;
  virtual int read_mode(std::uint8_t* mode) = 0;
  virtual int write_bits_per_word(std::uint8_t bits) = 0;
  virtual int read_bits_per_word(std::uint8_t* bits) = 0;
  // One full-duplex transfer of length bytes; returns the number of bytes
  // transferred, or -1.
  virtual int transfer(const std::uint8_t* tx, std::uint8_t* rx, unsigned length,
                       std::uint8_t bits_per_word) = 0;
};

// The client side of a simulated board's SPI bus over any carrier of
// packets (the board's socket, or the board model in the same process).
class PacketSpiPort : public SpiPort {
 public:
  int write_mode(std::uint8_t mode) override { return set(SpiRequest::kWriteMode, mode); }
  int read_mode(std::uint8_t* mode) override { return get(SpiRequest::kReadMode, mode); }
  int write_bits_per_word(std::uint8_t bits) override { return set(SpiRequest::kWriteBits, bits); }
  int read_bits_per_word(std::uint8_t* bits) override { return get(SpiRequest::kReadBits, bits); }
  // The bus carries no word size: the board moves 8-bit words.
  int transfer(const std::uint8_t* tx, std::uint8_t* rx, unsigned length,
               std::uint8_t bits_per_word) override;

 protected:
  // Sends one request packet and receives its reply into reply (at most
  // capacity bytes). The reply's length; 0 when the board hung up; -1 with
  // errno set when the packet could not travel.
  virtual long carry(const std::uint8_t* packet, std::size_t length, std::uint8_t* reply,
                     std::size_t capacity) = 0;

 private:
  static constexpr unsigned kMaxTransfer = 255;
  // Room for the largest valid packet and then some, so an oversized reply
  // shows as one rather than being cut to a valid length.
  using Packet = std::array<std::uint8_t, 512>;

  static int fail(int error);
  int set(SpiRequest request, std::uint8_t value);
  int get(SpiRequest request, std::uint8_t* value);
  // One request and its reply: the reply's length when its status is 0; -1
  // with errno set when the request failed, the board hung up or the reply
  // carried no status.
  int exchange(const std::uint8_t* packet, std::size_t length, Packet* reply);
};

// Opens the device at path (already board-prefixed) for reading and writing
// and picks the transport by what the path is. Null when it cannot be opened.
std::unique_ptr<SpiPort> open_spi_port(const std::string& path);

// What opens the SPI device for the register command: open_spi_port on a
// board; the simulation's in-process bus in virtual time.
using SpiPortOpener = std::function<std::unique_ptr<SpiPort>(const std::string& path)>;


}  // namespace solvane
