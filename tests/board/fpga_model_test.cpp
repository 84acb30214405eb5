// The FPGA model as the register command reaches it: frames, the control
// word, the time load checked against the true time, the phase register,
// packet counters, over-conditions and the signature gate.
#include <gtest/gtest.h>

#include <vector>

#include "board/fpga_model.h"
#include "board_test_support.h"

namespace solvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Loads are judged as UTC seconds plus this offset, which the fixture sets on the model.
constexpr int kTai = 37;

// The clock starts 0.3 s into the start second, so a load and its checks stay inside one second
// unless a test moves time.
class FpgaModelTest : public ::testing::Test {
 protected:
  // In the middle of a second, as the daemon's transfers are.
  FpgaModelTest() : clock(seconds_ns(kFriday204103) + 300000000), fpga(clock) { fpga.set_tai(kTai); }

  // A write frame is 0x80 ORed with the data length, then the address, then the data; write(1,
  // {0x34, 0x12}) sends 82 01 34 12.
  Bytes write(int address, Bytes data) {
    Bytes frame = {static_cast<std::uint8_t>(0x80 | data.size()), static_cast<std::uint8_t>(address)};
    frame.insert(frame.end(), data.begin(), data.end());
    return fpga.transfer(frame);
  }
  // A read frame carries the count with the top bit clear, the address, and count zero bytes to
  // clock out the answer. The reply leads with two zero bytes before the data.
  Bytes read(int address, std::size_t count) {
    Bytes frame = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(address)};
    frame.resize(count + 2, 0);
    return fpga.transfer(frame);
  }
  // The seconds value is split into six bytes, low byte first.
  static Bytes seconds_bytes(std::uint64_t value) {
    Bytes bytes;
    for (int i = 0; i < 6; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return bytes;
  }
  // This is the second after the clock's current one, in TAI: start + 1 + 37.
  std::uint64_t next_tai_second() const { return static_cast<std::uint64_t>(kFriday204103 + 1 + kTai); }

  ManualClock clock;
  FpgaModel fpga;
};

// The bytes 0x34, 0x12 are stored as 0x1234 and read back in the same order.
TEST_F(FpgaModelTest, ControlWordIsKeptAsWrittenAndReadBackLowByteFirst) {
  write(1, {0x34, 0x12});
  EXPECT_EQ(read(1, 2), (Bytes{0, 0, 0x34, 0x12}));
  EXPECT_EQ(fpga.snapshot().control, 0x1234);
  EXPECT_EQ(fpga.snapshot().control_writes, 1);
}

struct LoadCase {
  const char* description;
  std::vector<int> steps;  // 10 = announce, 3 = load, 11 = confirm
  int announced;
  int confirmed;
  std::int64_t value_offset;  // from the right seconds value
  int expect_confirmed;
  int expect_wrong;
  int expect_unconfirmed;
};

// This joins the fixture with a LoadCase parameter, so each case starts on a fresh model.
class TimeLoad : public FpgaModelTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(TimeLoad, IsCheckedAgainstTheTrueTimePlusTai) {
  const LoadCase& c = GetParam();
  // The steps are replayed in the case's order, each as the register write named in steps.
  for (int step : c.steps) {
    if (step == 10) write(10, {static_cast<std::uint8_t>(c.announced)});
    if (step == 3) write(3, seconds_bytes(next_tai_second() + c.value_offset));
    if (step == 11) write(11, {static_cast<std::uint8_t>(c.confirmed)});
  }
  const TimeLoads loads = fpga.snapshot().loads;
  EXPECT_EQ(loads.confirmed, c.expect_confirmed) << c.description;
  EXPECT_EQ(loads.wrong, c.expect_wrong) << c.description;
  EXPECT_EQ(loads.unconfirmed, c.expect_unconfirmed) << c.description;
}

// A load counts as confirmed only when the same number is announced and confirmed around a load of
// exactly the next TAI second. Loading one second early or without TAI counts as wrong. A second
// announce after a load leaves the first load unconfirmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeLoad,
    ::testing::Values(
        LoadCase{"announce, load, confirm the next second", {10, 3, 11}, 7, 7, 0, 1, 0, 0},
        LoadCase{"the current second instead of the next", {10, 3, 11}, 7, 7, -1, 0, 1, 0},
        LoadCase{"UTC seconds without the TAI offset", {10, 3, 11}, 7, 7, -kTai, 0, 1, 0},
        LoadCase{"confirmed with another number", {10, 3, 11}, 7, 8, 0, 0, 1, 0},
        LoadCase{"confirmed without a load", {10, 11}, 7, 7, 0, 0, 1, 0},
        LoadCase{"loaded, then announced again", {10, 3, 10, 3, 11}, 7, 7, 0, 1, 0, 1},
        LoadCase{"load without announce, then confirm", {3, 11}, 7, 7, 0, 0, 1, 0}));

// The load is made at 0.3 s and confirmed at 1.1 s; it is still judged against the second it was
// written in, so it counts as right.
TEST_F(FpgaModelTest, LoadIsJudgedBySecondItWasMadeInNotTheConfirmation) {
  write(10, {1});
  write(3, seconds_bytes(next_tai_second()));
  clock.advance_ms(800);  // the confirmation falls into the next second
  write(11, {1});
  const TimeLoads loads = fpga.snapshot().loads;
  EXPECT_EQ(loads.confirmed, 1);
  EXPECT_EQ(loads.right_in_a_row, 1);
  EXPECT_EQ(loads.last_loaded, next_tai_second());
}

// The middle of three loads leaves out TAI, so the run of right loads restarts and only the third
// counts in it.
TEST_F(FpgaModelTest, WrongLoadBreaksTheRunOfRightOnes) {
  for (int i = 0; i < 3; ++i) {
    write(10, {static_cast<std::uint8_t>(i + 1)});
    write(3, seconds_bytes(next_tai_second() - (i == 1 ? kTai : 0)));
    write(11, {static_cast<std::uint8_t>(i + 1)});
  }
  const TimeLoads loads = fpga.snapshot().loads;
  EXPECT_EQ(loads.right_in_a_row, 1);
  EXPECT_EQ(loads.confirmed, 2);
  EXPECT_EQ(loads.wrong, 1);
}

// 99999990 is 0x05F5E0F6, which sent low byte first gives F6 E0 F5 05 after the two leading zeros.
TEST_F(FpgaModelTest, PhaseRegisterAnswersFourBytesLowFirst) {
  fpga.set_phase(99999990);  // the local pulse 100 ns behind
  EXPECT_EQ(read(25, 4), (Bytes{0, 0, 0xF6, 0xE0, 0xF5, 0x05}));
}

// PTP requests and responses sit at 35 and 37 and NTP at 44 and 46, each answered as two bytes low
// first.
TEST_F(FpgaModelTest, PacketCountersAnswerPerRegisterAndNoCountAsFFFF) {
  PacketCounts counts;
  counts.ptp_requests = 0x0102;
  counts.ptp_responses = 0x0304;
  counts.ntp_requests = 0xFFFF;
  counts.ntp_responses = 7;
  fpga.set_packet_counts(counts);
  EXPECT_EQ(read(35, 2), (Bytes{0, 0, 0x02, 0x01}));
  EXPECT_EQ(read(37, 2), (Bytes{0, 0, 0x04, 0x03}));
  EXPECT_EQ(read(44, 2), (Bytes{0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(read(46, 2), (Bytes{0, 0, 7, 0}));
}

// Register 39 shows condition 1 as bit 1 and condition 2 as bit 2, giving 0x06. A condition clears
// only when control bit 9 or 10 goes from 0 to 1; writing a bit that is already set clears
// nothing.
TEST_F(FpgaModelTest, OverConditionsClearOnlyAtTheirOwnRisingResetBit) {
  fpga.raise_over_condition(1);
  fpga.raise_over_condition(2);
  EXPECT_EQ(read(39, 1), (Bytes{0, 0, 0x06}));

  write(1, {0x00, 0x02});  // bit 9 rises: over-condition 1 goes
  EXPECT_EQ(read(39, 1), (Bytes{0, 0, 0x04}));
  fpga.raise_over_condition(1);
  write(1, {0x00, 0x02});  // bit 9 still set: no new pulse
  EXPECT_EQ(read(39, 1), (Bytes{0, 0, 0x06}));
  write(1, {0x00, 0x00});
  write(1, {0x00, 0x04});  // bit 10 rises: over-condition 2 goes
  EXPECT_EQ(read(39, 1), (Bytes{0, 0, 0x02}));

  const FpgaSnapshot snapshot = fpga.snapshot();
  // Each reset bit rose once, so each pulse count is 1.
  EXPECT_EQ(snapshot.reset_pulses[0], 1);
  EXPECT_EQ(snapshot.reset_pulses[1], 1);
}

// The signature reads as zeros before any image and after an image that does not fit, and reads as
// data after one that fits.
TEST_F(FpgaModelTest, SignatureAnswersOnlyAfterAnImageThatFits) {
  EXPECT_EQ(read(40, 4), (Bytes{0, 0, 0, 0, 0, 0}));
  fpga.load_image(false);
  EXPECT_EQ(read(40, 4), (Bytes{0, 0, 0, 0, 0, 0}));
  fpga.load_image(true);
  EXPECT_EQ(read(40, 4), (Bytes{0, 0, 0xAA, 0x0C, 0x00, 0x00}));
  const FpgaSnapshot snapshot = fpga.snapshot();
  // Both images count, but only the read after the fitting one counts as a signature read, and the
  // earlier zero reads fall before the last image.
  EXPECT_EQ(snapshot.images_loaded, 2);
  EXPECT_EQ(snapshot.signature_reads, 1);
  EXPECT_EQ(snapshot.unsigned_reads, 0);  // counted since the last image
}

// A new image returns the control word to 0 while the load counters carry over.
TEST_F(FpgaModelTest, NewImageStartsTheRegistersAgainButKeepsTheCounts) {
  write(1, {0xC1, 0x19});
  write(10, {1});
  write(3, seconds_bytes(next_tai_second()));
  write(11, {1});
  fpga.load_image(true);
  const FpgaSnapshot snapshot = fpga.snapshot();
  EXPECT_EQ(snapshot.control, 0);
  EXPECT_EQ(snapshot.loads.confirmed, 1);
}

// Malformed frames answer zeros of the frame's own length: an empty frame gives nothing and a lone
// byte gives one zero.
TEST_F(FpgaModelTest, OddFramesAnswerZerosOfTheirOwnLength) {
  EXPECT_EQ(fpga.transfer({}), Bytes{});
  EXPECT_EQ(fpga.transfer({0x02}), Bytes{0});
  // A count larger than the bytes sent reads only what fits.
  fpga.set_phase(0x12345678);
  // The count 0x7F asks for far more than the one data byte sent, so only the phase's low byte
  // 0x78 comes back.
  EXPECT_EQ(fpga.transfer({0x7F, 25, 0}), (Bytes{0, 0, 0x78}));
  // A write whose count runs past the frame stores what it carries.
  fpga.transfer({0xFF, 1, 0x55});
  EXPECT_EQ(fpga.snapshot().control, 0x0055);
  // An unknown register reads as zeros.
  EXPECT_EQ(read(99, 3), (Bytes{0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace solvane
