// The SPI transport under the register command. A character device is driven
// with the spidev requests; a Unix domain socket is a simulated board's SPI
// bus (SOCK_SEQPACKET, one request packet answered by one reply packet).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace solvane {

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

// Opens the device at path (already board-prefixed) for reading and writing
// and picks the transport by what the path is. Null when it cannot be opened.
std::unique_ptr<SpiPort> open_spi_port(const std::string& path);

// Request codes of the simulated SPI bus protocol.
enum class SpiRequest : std::uint8_t {
  kWriteMode = 0x01,
  kReadMode = 0x02,
  kWriteBits = 0x03,
  kReadBits = 0x04,
  kTransfer = 0x05,
};

}  // namespace solvane
