// An FPGA register file for tests, to put behind an SpiServer: register reads
// answer the values set here (least significant byte first), register writes
// are stored and recorded in order. Frames follow the register convention:
// byte 0 = write bit 7 + data byte count, byte 1 = address, then data.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "board/spi_server.h"

namespace solvane {

class RegisterBoard final : public SpiTarget {
 public:
  struct Access {
    bool write;
    int address;
    std::vector<std::uint8_t> data;  // the register data bytes sent
  };

  void set_register(int address, std::uint64_t value);
  std::uint64_t register_value(int address) const;

  std::vector<Access> accesses() const;
  std::vector<Access> writes() const;
  // The addresses written, in order.
  std::vector<int> written_addresses() const;
  void clear_accesses();

  std::vector<std::uint8_t> transfer(const std::vector<std::uint8_t>& sent) override;

 private:
  mutable std::mutex mutex_;  // guards registers_ and accesses_
  std::map<int, std::uint64_t> registers_;
  std::vector<Access> accesses_;
};

}  // namespace solvane
