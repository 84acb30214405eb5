// What the simulated board's SPI bus answers, apart from how packets travel:
// every spidev request of the register command is one request packet
// answered by one reply packet; transfers go to an SpiTarget (the FPGA
// model). Each request kind can be made to fail, so every error the register
// command reports can be produced. The socket server and the in-process bus
// of the virtual-time simulation both answer through this.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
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

class SpiBus {
 public:
  explicit SpiBus(SpiTarget& target) : target_(target) {}
  SpiBus(const SpiBus&) = delete;
  SpiBus& operator=(const SpiBus&) = delete;

  // Builds the reply to one request packet; false when the board hangs up
  // instead of replying.
  bool reply_to(const std::uint8_t* packet, std::size_t length, std::vector<std::uint8_t>* reply);

  // The next `times` requests of this kind fail (times < 0: every one).
  void fail(SpiRequest request, SpiFault fault, int times = 1, int status = 5 /* EIO */);
  void clear_faults();
  // Requests served so far, by kind.
  int served(SpiRequest request) const;
  // True while any request kind is armed to fail.
  bool faults_armed() const;

 private:
  struct Fault {
    SpiFault fault = SpiFault::kStatus;
    int times = 0;  // < 0: every request
    int status = 0;
  };
  static constexpr std::size_t kRequestKinds = 6;  // indexed by request code 1..5

  bool take_fault(std::uint8_t code, Fault* fault);
  static bool faulty_reply(std::uint8_t code, const Fault& fault, std::vector<std::uint8_t>* reply);

  SpiTarget& target_;
  mutable std::mutex mutex_;  // guards everything below
  std::array<Fault, kRequestKinds> faults_{};
  std::array<int, kRequestKinds> served_{};
  // The device settings the client wrote.
  std::uint8_t mode_ = 0;
  std::uint8_t bits_ = 8;
};

}  // namespace solvane
