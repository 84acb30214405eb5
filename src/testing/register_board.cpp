#include "testing/register_board.h"

#include <algorithm>
#include <cstddef>

namespace solvane {

namespace {

// A register value holds at most 8 bytes; data bytes beyond that are carried
// on the bus but not kept.
constexpr std::size_t kValueBytes = 8;

}  // namespace

void RegisterBoard::set_register(int address, std::uint64_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  registers_[address] = value;
}

std::uint64_t RegisterBoard::register_value(int address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = registers_.find(address);
  return it == registers_.end() ? 0 : it->second;
}

std::vector<RegisterBoard::Access> RegisterBoard::accesses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accesses_;
}

std::vector<RegisterBoard::Access> RegisterBoard::writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Access> result;
  std::copy_if(accesses_.begin(), accesses_.end(), std::back_inserter(result),
               [](const Access& access) { return access.write; });
  return result;
}

std::vector<int> RegisterBoard::written_addresses() const {
  std::vector<int> result;
  for (const Access& access : writes()) result.push_back(access.address);
  return result;
}

void RegisterBoard::clear_accesses() {
  std::lock_guard<std::mutex> lock(mutex_);
  accesses_.clear();
}

// Byte 0 carries the write bit and the data byte count, byte 1 the address.
// The count and address bytes are answered with 0; a read answers the
// register's bytes, least significant first; a write replaces the register
// with the bytes sent and answers 0s. A frame shorter than count + 2 bytes
// moves only the data bytes it carries.
std::vector<std::uint8_t> RegisterBoard::transfer(const std::vector<std::uint8_t>& sent) {
  std::vector<std::uint8_t> received(sent.size(), 0);
  if (sent.size() < 2) return received;

  const bool write = (sent[0] & 0x80) != 0;
  const std::size_t count = std::min<std::size_t>(sent[0] & 0x7F, sent.size() - 2);
  Access access{write, sent[1], std::vector<std::uint8_t>(sent.begin() + 2, sent.begin() + 2 + count)};

  std::lock_guard<std::mutex> lock(mutex_);
  if (write) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count && i < kValueBytes; ++i) {
      value |= static_cast<std::uint64_t>(access.data[i]) << (8 * i);
    }
    registers_[access.address] = value;
  } else {
    const auto it = registers_.find(access.address);
    const std::uint64_t value = it == registers_.end() ? 0 : it->second;
    for (std::size_t i = 0; i < count && i < kValueBytes; ++i) {
      received[2 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }
  accesses_.push_back(std::move(access));
  return received;
}

}  // namespace solvane
