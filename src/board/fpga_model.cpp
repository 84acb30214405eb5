/*
 * Models the FPGA's register file behind the SPI bus: transfer decodes a frame under the mutex,
 * records its timing, then dispatches to read_register or write_register. Writes to registers 10,
 * 3 and 11 form a time load that announce, load and confirm check in that order against the board
 * clock plus the TAI offset. The setters, mark_pulse and snapshot take the same mutex, so control
 * commands and SPI frames never interleave mid-update. load_image restarts the registers but keeps
 * the board's counts.
 */
#include "board/fpga_model.h"

#include <algorithm>

namespace solvane {

namespace {

constexpr std::uint8_t kWriteFlag = 0x80;
constexpr std::uint8_t kCountMask = 0x7F;
constexpr std::size_t kHeaderBytes = 2;
constexpr std::uint8_t kOverConditionBits = 0x06;
const std::uint8_t kSignature[] = {0xAA, 0x0C, 0x00, 0x00};

std::vector<std::uint8_t> little_endian(std::uint64_t value, std::size_t count) {
  std::vector<std::uint8_t> bytes(count, 0);
  // Bytes past the eighth stay zero; e.g. 0x1234 with count 3 gives 34 12 00.
  for (std::size_t i = 0; i < count && i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

std::uint64_t from_little_endian(const std::uint8_t* data, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count && i < 8; ++i) value |= static_cast<std::uint64_t>(data[i]) << (8 * i);
  return value;
}

}  // namespace

std::vector<std::uint8_t> FpgaModel::transfer(const std::vector<std::uint8_t>& sent) {
  // The reply is always as long as the frame; a frame shorter than the header is counted but
  // answered with zeros.
  std::vector<std::uint8_t> received(sent.size(), 0);
  std::lock_guard<std::mutex> lock(mutex_);
  ++state_.transfers;
  if (sent.size() < kHeaderBytes) return received;
  const bool write = (sent[0] & kWriteFlag) != 0;
  // The frame carries no more data than was sent, whatever its count says.
  const std::size_t count = std::min<std::size_t>(sent[0] & kCountMask, sent.size() - kHeaderBytes);
  const int address = sent[1];
  // Every frame, read or write, is timed before its register acts.
  time_access(write, address);
  if (write) {
    write_register(address, sent.data() + kHeaderBytes, count);
  } else {
    const std::vector<std::uint8_t> data = read_register(address, count);
    // Read data lands after the two header bytes, which stay zero.
    std::copy(data.begin(), data.end(), received.begin() + kHeaderBytes);
  }
  return received;
}

std::vector<std::uint8_t> FpgaModel::read_register(int address, std::size_t count) {
  switch (address) {
    case 1:
      return little_endian(state_.control, count);
    case 25:
      return little_endian(state_.phase, count);
    case 35:
      return little_endian(counts_.ptp_requests, count);
    case 37:
      return little_endian(counts_.ptp_responses, count);
    case 44:
      return little_endian(counts_.ntp_requests, count);
    case 46:
      return little_endian(counts_.ntp_responses, count);
    case 39:
      return little_endian(state_.over_conditions, count);
    case 40: {
      if (!state_.configured) {
        ++state_.unsigned_reads;
        return std::vector<std::uint8_t>(count, 0);
      }
      ++state_.signature_reads;
      std::vector<std::uint8_t> data(count, 0);
      // A read longer than four bytes gets zeros after the signature.
      std::copy_n(kSignature, std::min(count, sizeof kSignature), data.begin());
      return data;
    }
    default:
      return std::vector<std::uint8_t>(count, 0);
  }
}

void FpgaModel::write_register(int address, const std::uint8_t* data, std::size_t count) {
  switch (address) {
    case 1: {
      // A short write keeps the bytes it does not carry.
      std::uint16_t word = state_.control;
      // e.g. control 0x0301 and a one-byte write of 0x05 gives 0x0305.
      if (count >= 1) word = static_cast<std::uint16_t>((word & 0xFF00) | data[0]);
      if (count >= 2) word = static_cast<std::uint16_t>((word & 0x00FF) | (data[1] << 8));
      write_control(word);
      break;
    }
    case 10:
      if (count >= 1) announce(data[0]);
      break;
    case 3:
      // At most six bytes form the seconds value; bytes not sent count as zero.
      load(from_little_endian(data, std::min<std::size_t>(count, 6)));
      break;
    case 11:
      if (count >= 1) confirm(data[0]);
      break;
    default:
      break;
  }
}

void FpgaModel::time_access(bool write, int address) {
  // edge_ns is -1 until the first mark_pulse, so nothing is timed before the first pulse.
  if (timing_.edge_ns < 0) return;
  const std::int64_t now = clock_.now_ns();
  if (timing_.first_access_ns < 0) timing_.first_access_ns = now;
  if (!write) return;
  // Only the first register 11 write after the edge counts, and register 1 is timed only once it
  // has come.
  if (address == 11 && timing_.time_loaded_ns < 0) timing_.time_loaded_ns = now;
  if (address == 1 && timing_.time_loaded_ns >= 0 && timing_.control_written_ns < 0) {
    timing_.control_written_ns = now;
  }
}

PulseTiming FpgaModel::mark_pulse(std::int64_t edge_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  const PulseTiming done = timing_;
  timing_ = PulseTiming{};
  timing_.edge_ns = edge_ns;
  return done;
}

void FpgaModel::write_control(std::uint16_t word) {
  // Only bits going from 0 to 1 act, so a reset bit held high clears its over-condition once and
  // must be written low before it acts again.
  const std::uint16_t rising = static_cast<std::uint16_t>(word & ~state_.control);
  if ((rising & kCtrlReset1) != 0) {
    state_.over_conditions &= static_cast<std::uint8_t>(~0x02);
    ++state_.reset_pulses[0];
  }
  if ((rising & kCtrlReset2) != 0) {
    state_.over_conditions &= static_cast<std::uint8_t>(~0x04);
    ++state_.reset_pulses[1];
  }
  state_.control = word;
  ++state_.control_writes;
}

void FpgaModel::announce(int number) {
  // A load still pending when a new number is announced counts as unconfirmed and is dropped.
  if (pending_.loaded) ++state_.loads.unconfirmed;
  pending_ = PendingLoad{};
  pending_.announced = true;
  pending_.number = number;
}

void FpgaModel::load(std::uint64_t value) {
  pending_.loaded = true;
  pending_.value = value;
  // The load's second is the board clock's whole second when register 3 is written.
  pending_.loaded_at_s = whole_seconds(clock_.now_ns());
}

void FpgaModel::drop_next_confirmation() {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_confirmation_ = true;
}

void FpgaModel::confirm(int number) {
  // A dropped confirmation leaves the pending load in place, so the next announce counts it
  // unconfirmed.
  if (drop_confirmation_) {
    drop_confirmation_ = false;
    return;
  }
  TimeLoads& loads = state_.loads;
  const bool matches = pending_.announced && pending_.loaded && pending_.number == number;
  // The load carries the second that begins at the next pulse after it.
  const std::uint64_t expected = static_cast<std::uint64_t>(pending_.loaded_at_s + 1 + tai_);
  if (matches) {
    // seconds_ahead moves only on a matching number, so a mismatched confirmation leaves the
    // previous figure.
    loads.seconds_ahead = static_cast<std::int64_t>(pending_.value) - static_cast<std::int64_t>(expected);
  }
  if (matches && pending_.value == expected) {
    ++loads.confirmed;
    ++loads.right_in_a_row;
  } else {
    // A mismatched number, or a confirm with nothing announced or loaded, counts wrong and ends
    // the run.
    ++loads.wrong;
    loads.right_in_a_row = 0;
  }
  // These are recorded on every confirmation that is not dropped, right or wrong.
  loads.last_loaded = pending_.value;
  loads.last_expected = expected;
  loads.last_number = number;
  pending_ = PendingLoad{};
}

void FpgaModel::load_image(bool fits) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The registers start again; what the board has counted stays.
  FpgaSnapshot fresh;
  fresh.transfers = state_.transfers;
  fresh.loads = state_.loads;
  fresh.images_loaded = state_.images_loaded + 1;
  fresh.configured = fits;
  state_ = fresh;
  pending_ = PendingLoad{};
}

void FpgaModel::set_tai(int tai) {
  std::lock_guard<std::mutex> lock(mutex_);
  tai_ = tai;
}

void FpgaModel::set_phase(std::uint32_t phase_register) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.phase = phase_register;
}

void FpgaModel::set_packet_counts(const PacketCounts& counts) {
  std::lock_guard<std::mutex> lock(mutex_);
  counts_ = counts;
}

void FpgaModel::raise_over_condition(int which) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (which == 1) state_.over_conditions |= 0x02;
  if (which == 2) state_.over_conditions |= 0x04;
  // Any other value of which changes nothing; the mask keeps only bits 1 and 2.
  state_.over_conditions &= kOverConditionBits;
}

FpgaSnapshot FpgaModel::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

}  // namespace solvane
