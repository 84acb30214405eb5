#include "sim/bus_port.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace solvane::sim {

long BusPort::carry(const std::uint8_t* packet, std::size_t length, std::uint8_t* reply, std::size_t capacity) {
  if (hung_up_) return 0;
  std::vector<std::uint8_t> answer;
  if (!bus_.reply_to(packet, length, &answer)) {
    hung_up_ = true;
    return 0;
  }
  // A packet socket drops what does not fit.
  const std::size_t n = std::min(answer.size(), capacity);
  if (n > 0) std::memcpy(reply, answer.data(), n);
  // An empty reply packet reads as the end of the connection.
  return static_cast<long>(n);
}

SpiPortOpener bus_opener(SpiBus& bus, std::string device_path) {
  return [&bus, device_path = std::move(device_path)](const std::string& path) -> std::unique_ptr<SpiPort> {
    if (path != device_path) return nullptr;
    return std::make_unique<BusPort>(bus);
  };
}

}  // namespace solvane::sim
