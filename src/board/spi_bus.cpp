/*
 * Answers spidev request packets for the simulated board. reply_to reads the request code from the
 * first byte and checks it. take_fault counts the request and may consume an armed fault, which
 * faulty_reply turns into a broken reply or a hang-up. Otherwise transfers go to the target
 * outside the lock, and mode and word-size requests read or write the stored settings under the
 * lock. Every reply starts with a status byte, 0 on success.
 */
#include "board/spi_bus.h"

#include <cerrno>

namespace solvane {

namespace {

bool is_read(std::uint8_t code) {
  return code == static_cast<std::uint8_t>(SpiRequest::kReadMode) ||
         code == static_cast<std::uint8_t>(SpiRequest::kReadBits);
}

}  // namespace

bool SpiBus::reply_to(const std::uint8_t* packet, std::size_t length, std::vector<std::uint8_t>* reply) {
  // An empty packet gets code 0, so it is refused with EINVAL like any code outside 1 to 5; these
  // requests are not counted.
  const std::uint8_t code = length > 0 ? packet[0] : 0;
  if (code < 1 || code >= kRequestKinds) {
    *reply = {EINVAL};
    return true;
  }
  Fault fault;
  // The count rises before the fault check, so a faulted request still counts as served.
  if (take_fault(code, &fault)) return faulty_reply(code, fault, reply);

  // The transfer runs without the bus lock: the target has its own.
  if (static_cast<SpiRequest>(code) == SpiRequest::kTransfer) {
    // packet[1] is the transfer length, and the packet must carry exactly that many bytes: a
    // transfer of 3 bytes is a 5-byte packet.
    if (length < 2 || length != 2u + packet[1]) {
      *reply = {EINVAL};
      return true;
    }
    std::vector<std::uint8_t> received = target_.transfer(std::vector<std::uint8_t>(packet + 2, packet + length));
    // The reply carries exactly packet[1] received bytes, whatever length the target returns:
    // missing bytes become 0, and extra ones are dropped.
    received.resize(packet[1], 0);
    *reply = {0};
    reply->insert(reply->end(), received.begin(), received.end());
    return true;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  switch (static_cast<SpiRequest>(code)) {
    case SpiRequest::kWriteMode:
      // Each setting request needs its exact length; a wrong length ends in the EINVAL reply
      // below.
      if (length != 2) break;
      mode_ = packet[1];
      *reply = {0};
      return true;
    case SpiRequest::kReadMode:
      if (length != 1) break;
      *reply = {0, mode_};
      return true;
    case SpiRequest::kWriteBits:
      if (length != 2) break;
      // As on the device, 0 selects the default word of 8 bits.
      bits_ = packet[1] == 0 ? 8 : packet[1];
      *reply = {0};
      return true;
    case SpiRequest::kReadBits:
      if (length != 1) break;
      *reply = {0, bits_};
      return true;
    case SpiRequest::kTransfer:
      break;
  }
  *reply = {EINVAL};
  return true;
}

bool SpiBus::faulty_reply(std::uint8_t code, const Fault& fault, std::vector<std::uint8_t>* reply) {
  switch (fault.fault) {
    case SpiFault::kStatus:
      *reply = {static_cast<std::uint8_t>(fault.status)};
      return true;
    case SpiFault::kHangUp:
      return false;
    case SpiFault::kMalformed:
      // A read loses its value; any other reply loses its status.
      *reply = is_read(code) ? std::vector<std::uint8_t>{0} : std::vector<std::uint8_t>{};
      return true;
    case SpiFault::kShort:
      *reply = {0};
      return true;
  }
  return false;
}

bool SpiBus::take_fault(std::uint8_t code, Fault* fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++served_[code];
  Fault& armed = faults_[code];
  if (armed.times == 0) return false;
  *fault = armed;
  // A negative count is never decremented, so it fails every request until clear_faults or a new
  // fail call.
  if (armed.times > 0) --armed.times;
  return true;
}

void SpiBus::fail(SpiRequest request, SpiFault fault, int times, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_[static_cast<std::size_t>(request)] = Fault{fault, times, status};
}

void SpiBus::clear_faults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.fill(Fault{});
}

int SpiBus::served(SpiRequest request) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return served_[static_cast<std::size_t>(request)];
}

bool SpiBus::faults_armed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Fault& fault : faults_) {
    if (fault.times != 0) return true;
  }
  return false;
}

}  // namespace solvane
