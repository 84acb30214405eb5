// The FPGA as the register command sees it over the SPI bus. Register frames:
// byte 0 = write flag (bit 7) + number of data bytes, byte 1 = address, then
// the data, least significant byte first; a read answers its data bytes after
// two ignored bytes.
//
//   1        control word, kept as written; a rising reset bit (9 or 10)
//            clears over-condition 1 or 2
//   10/3/11  time load: announce a transfer number, load the seconds value of
//            the next second, confirm the number; checked against the board's
//            true time plus the TAI offset
//   25       time from the GNSS PPS to the local PPS modulo one second, in
//            10 ns units
//   35/37    PTP requests/responses of the last second (0xFFFF: no count)
//   44/46    NTP requests/responses of the last second
//   39       over-conditions in bits 1 and 2
//   40       signature 0xAA 0x0C 0x00 0x00 once an image that fits is loaded
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "board/board_clock.h"
#include "board/spi_server.h"

namespace solvane {

// Control word bits the board looks at.
constexpr std::uint16_t kCtrlSync = 0x0001;
constexpr std::uint16_t kCtrlAlarm = 0x0100;
constexpr std::uint16_t kCtrlReset1 = 0x0200;
constexpr std::uint16_t kCtrlReset2 = 0x0400;

struct TimeLoads {
  int confirmed = 0;    // confirmed with the right seconds
  int wrong = 0;        // confirmed with other seconds, or a number never announced
  int unconfirmed = 0;  // loaded, then announced again without a confirmation
  int right_in_a_row = 0;
  std::uint64_t last_loaded = 0;    // seconds value of the last confirmed load
  std::uint64_t last_expected = 0;  // what it should have been
  int last_number = 0;              // transfer number of the last confirmation
  // The FPGA's time of day against true time, whole seconds: the last load
  // it took (announced, loaded and confirmed with one number) minus the
  // seconds it should have carried. 0 before the first.
  std::int64_t seconds_ahead = 0;
};

struct PacketCounts {
  std::uint16_t ptp_requests = 0;
  std::uint16_t ptp_responses = 0;
  std::uint16_t ntp_requests = 0;
  std::uint16_t ntp_responses = 0;
};

// When the register traffic of one pulse came, in board nanoseconds; -1 for
// what did not come before the next pulse.
struct PulseTiming {
  std::int64_t edge_ns = -1;              // line 19 written high
  std::int64_t first_access_ns = -1;      // first register access after it
  std::int64_t time_loaded_ns = -1;       // register 11 written (time load confirmed)
  std::int64_t control_written_ns = -1;   // register 1 written after that
};

struct FpgaSnapshot {
  std::uint16_t control = 0;
  int control_writes = 0;
  bool configured = false;
  int images_loaded = 0;
  // Reads of register 40 since the last image, with and without signature.
  int signature_reads = 0;
  int unsigned_reads = 0;
  std::uint8_t over_conditions = 0;  // register 39
  int reset_pulses[2] = {0, 0};
  std::uint32_t phase = 0;  // register 25
  TimeLoads loads;
  int transfers = 0;
};

class FpgaModel final : public SpiTarget {
 public:
  explicit FpgaModel(BoardClock& clock) : clock_(clock) {}

  std::vector<std::uint8_t> transfer(const std::vector<std::uint8_t>& sent) override;

  // A new image: the registers start again; the signature answers only when
  // the image fits the device's PTP role.
  void load_image(bool fits);
  void set_tai(int tai);
  void set_phase(std::uint32_t phase_register);
  void set_packet_counts(const PacketCounts& counts);
  // Raises over-condition 1 or 2 until its reset pulse.
  void raise_over_condition(int which);
  // Loses the next confirmation written to register 11, as a faulty FPGA
  // would: the load is neither confirmed nor counted wrong. A seam for the
  // simulation's tests, which must see such a second reported.
  void drop_next_confirmation();

  FpgaSnapshot snapshot() const;

  // Starts timing the register traffic of the pulse whose edge came at
  // edge_ns; returns the timing of the pulse before.
  PulseTiming mark_pulse(std::int64_t edge_ns);

 private:
  struct PendingLoad {
    bool announced = false;
    bool loaded = false;
    int number = 0;
    std::uint64_t value = 0;
    std::int64_t loaded_at_s = 0;
  };

  std::vector<std::uint8_t> read_register(int address, std::size_t count);
  void write_register(int address, const std::uint8_t* data, std::size_t count);
  void time_access(bool write, int address);
  void write_control(std::uint16_t word);
  void announce(int number);
  void load(std::uint64_t value);
  void confirm(int number);

  BoardClock& clock_;
  mutable std::mutex mutex_;  // guards everything below
  FpgaSnapshot state_;
  PacketCounts counts_;
  PendingLoad pending_;
  PulseTiming timing_;
  int tai_ = 37;
  bool drop_confirmation_ = false;
};

}  // namespace solvane
