// The simulated board's SPI bus as a SOCK_SEQPACKET Unix socket at the path
// of the SPI device; each request packet is answered by the bus (spi_bus.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/spi_bus.h"

namespace solvane {

class SpiServer {
 public:
  // Binds and listens at socket_path (replacing a stale socket file) and
  // serves connections on a thread of its own until destroyed. Throws
  // std::system_error when the socket cannot be made.
  SpiServer(std::string socket_path, SpiTarget& target);
  // The same, answering through a bus that the caller owns and that
  // outlives the server.
  SpiServer(std::string socket_path, SpiBus& bus);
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
  std::unique_ptr<SpiBus> own_bus_;  // null when the caller owns the bus
  Impl* impl_;
};

}  // namespace solvane
