// The register command's SPI port in the simulation: request packets go to
// the board's bus in process, through the same client logic as the socket.
#pragma once

#include "board/spi_bus.h"
#include "platform/spi_port.h"

namespace solvane::sim {

class BusPort final : public PacketSpiPort {
 public:
  explicit BusPort(SpiBus& bus) : bus_(bus) {}

 private:
  long carry(const std::uint8_t* packet, std::size_t length, std::uint8_t* reply,
             std::size_t capacity) override;

  SpiBus& bus_;
  bool hung_up_ = false;  // the board closed this connection
};

// Opens a BusPort for the board's SPI device path; any other path fails to
// open, as a missing device does.
SpiPortOpener bus_opener(SpiBus& bus, std::string device_path);

}  // namespace solvane::sim
