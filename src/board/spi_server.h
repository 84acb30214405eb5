// The simulated board's SPI bus: a SOCK_SEQPACKET Unix socket at the path of
// the SPI device. Every spidev request of the register command is one request
// packet answered by one reply packet; transfers go to an SpiTarget (the FPGA
// model). Each request kind can be made to fail, so every error the register
// command reports can be produced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/spi_port.h"

namespace solvane {

// What sits on the bus: answers one full-duplex transfer.
class SpiTarget {
 public:
  virtual ~SpiTarget() = default;
  // The bytes received for the bytes sent (same length).
  virtual std::vector<std::uint8_t> transfer(const std::vector<std::uint8_t>& sent) = 0;
};

// How a request fails.
enum class SpiFault {
  kStatus,     // the reply carries an errno-style status
  kHangUp,     // the board closes the connection instead of replying
  kMalformed,  // the reply is cut short
  kShort,      // a transfer reply with no received bytes (nothing moved)
};

class SpiServer {
 public:
  // Binds and listens at socket_path (replacing a stale socket file) and
  // serves connections on a thread of its own until destroyed. Throws
  // std::system_error when the socket cannot be made.
  SpiServer(std::string socket_path, SpiTarget& target);
  ~SpiServer();
  SpiServer(const SpiServer&) = delete;
  SpiServer& operator=(const SpiServer&) = delete;

  // The next `times` requests of this kind fail (times < 0: every one).
  void fail(SpiRequest request, SpiFault fault, int times = 1, int status = 5 /* EIO */);
  void clear_faults();

  // Requests served so far, by kind.
  int served(SpiRequest request) const;

  const std::string& path() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace solvane
