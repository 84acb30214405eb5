// The GNSS receiver apart from true time: the spoofer's drag, step and
// seconds, the flywheel after a loss of fix, and what the board makes of
// them: the phase register, the pulse on line 19, the NTP tools' time and
// the appliance's true time error.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_files.h"
#include "board/gnss_receiver.h"
#include "board/tools.h"
#include "board_test_support.h"

namespace solvane {
namespace {

// The start second in nanoseconds; every time in these tests is counted from it.
constexpr std::int64_t kAt = seconds_ns(kFriday204103);

// With no spoofer and no loss, the receiver pulses with no offset, shows no extra seconds and
// writes no settings.
TEST(GnssReceiver, HonestWithoutASpoofer) {
  GnssReceiver receiver;
  EXPECT_TRUE(receiver.pulses(kAt));
  EXPECT_EQ(receiver.pulse_offset_ns(kAt + seconds_ns(1000)), 0.0);
  EXPECT_EQ(receiver.shown_seconds(kAt), 0);
  EXPECT_FALSE(receiver.spoofed());
  EXPECT_EQ(receiver.settings_text(), "");
}

// At 10 ns/s, 300 s gives 3000 ns. Rate 0 holds the 3000 until 900 s, then -4 ns/s for 100 s gives
// 2600. The settings text keeps the current rate, not the history.
TEST(GnssReceiver, DragMovesThePulseAtItsRateAndKeepsWhatItReached) {
  GnssReceiver receiver;
  receiver.spoof_drag(10, kAt);
  EXPECT_DOUBLE_EQ(receiver.pulse_offset_ns(kAt + seconds_ns(300)), 3000);
  // A new rate starts from the offset reached; 0 holds it.
  receiver.spoof_drag(0, kAt + seconds_ns(300));
  EXPECT_DOUBLE_EQ(receiver.pulse_offset_ns(kAt + seconds_ns(900)), 3000);
  receiver.spoof_drag(-4, kAt + seconds_ns(900));
  EXPECT_DOUBLE_EQ(receiver.pulse_offset_ns(kAt + seconds_ns(1000)), 2600);
  EXPECT_TRUE(receiver.spoofed());
  EXPECT_EQ(receiver.settings_text(), "gnss_spoof_drag=-4\ngnss_spoof_seconds=0\n");
}

// Drag 2 for 100 s gives 200, and the step of -500 makes -300. Fifty more seconds gives -200, and
// +250 makes 50.
TEST(GnssReceiver, StepsAddUpOnTheDrag) {
  GnssReceiver receiver;
  receiver.spoof_drag(2, kAt);
  receiver.spoof_step(-500, kAt + seconds_ns(100));
  EXPECT_DOUBLE_EQ(receiver.pulse_offset_ns(kAt + seconds_ns(100)), -300);
  EXPECT_DOUBLE_EQ(receiver.pulse_offset_ns(kAt + seconds_ns(150)), -200);
  receiver.spoof_step(250, kAt + seconds_ns(150));
  EXPECT_DOUBLE_EQ(receiver.pulse_offset_ns(kAt + seconds_ns(150)), 50);
}

// The offsets accumulate: +3600 then -7200 gives -3600. Adding -86400 would reach -90000, beyond a
// day, so it is refused. Adding +90000 lands on exactly 86400, which is allowed.
TEST(GnssReceiver, SecondsAddUpWithinADayOfTrueTime) {
  GnssReceiver receiver;
  EXPECT_EQ(receiver.spoof_seconds(3600), "");
  EXPECT_EQ(receiver.spoof_seconds(-7200), "");
  EXPECT_EQ(receiver.shown_seconds(kAt), -3600);
  EXPECT_EQ(receiver.pulse_offset_ns(kAt), 0.0) << "whole seconds leave the pulse where it was";
  EXPECT_NE(receiver.spoof_seconds(-86400), "");
  EXPECT_EQ(receiver.shown_seconds(kAt), -3600) << "a refused jump changes nothing";
  EXPECT_EQ(receiver.spoof_seconds(86400 + 3600), "");
  EXPECT_EQ(receiver.shown_seconds(kAt), 86400);
}

// At 100000 ns/s the offset is 499.9 ms at 4999 s and 500.1 ms at 5001 s, and only the second of
// these moves the shown seconds by one.
TEST(GnssReceiver, APulseDraggedPastHalfASecondShiftsTheShownSeconds) {
  GnssReceiver receiver;
  receiver.spoof_drag(100000, kAt);
  EXPECT_EQ(receiver.shown_seconds(kAt + seconds_ns(4999)), 0);
  EXPECT_EQ(receiver.shown_seconds(kAt + seconds_ns(5001)), 1);
}

// Off clears the drag and the extra seconds together.
TEST(GnssReceiver, OffStepsBackToTrueTime) {
  GnssReceiver receiver;
  receiver.spoof_drag(10, kAt);
  ASSERT_EQ(receiver.spoof_seconds(5), "");
  receiver.spoof_off(kAt + seconds_ns(60));
  EXPECT_EQ(receiver.pulse_offset_ns(kAt + seconds_ns(61)), 0.0);
  EXPECT_EQ(receiver.shown_seconds(kAt + seconds_ns(61)), 0);
  EXPECT_FALSE(receiver.spoofed());
}

// A 60 s flywheel at -20 ns/s gives -600 at 30 s. Pulses continue through 60 s and stop after it,
// and the offset freezes at -1200, which is 60 × -20.
TEST(GnssReceiver, FlywheelPulsesForItsTimeDriftingThenStops) {
  GnssReceiver receiver;
  receiver.set_flywheel(60, -20);
  EXPECT_EQ(receiver.settings_text(), "gnss_flywheel_s=60\ngnss_flywheel_drift=-20\n");
  receiver.lose_fix(kAt);
  EXPECT_FALSE(receiver.has_fix());
  EXPECT_TRUE(receiver.pulses(kAt + seconds_ns(1)));
  EXPECT_DOUBLE_EQ(receiver.pulse_offset_ns(kAt + seconds_ns(30)), -600);
  EXPECT_TRUE(receiver.pulses(kAt + seconds_ns(60)));
  EXPECT_FALSE(receiver.pulses(kAt + seconds_ns(61)));
  EXPECT_DOUBLE_EQ(receiver.pulse_offset_ns(kAt + seconds_ns(600)), -1200);
  // The fix again: true time, at once.
  receiver.regain_fix();
  EXPECT_TRUE(receiver.pulses(kAt + seconds_ns(601)));
  EXPECT_EQ(receiver.pulse_offset_ns(kAt + seconds_ns(601)), 0.0);
}

// With the default flywheel, the first second after the loss already has no pulse.
TEST(GnssReceiver, WithoutAFlywheelALostFixEndsThePulsesAtOnce) {
  GnssReceiver receiver;
  receiver.lose_fix(kAt);
  EXPECT_FALSE(receiver.pulses(kAt + seconds_ns(1)));
}

// At the loss the offset is 500 (10 ns/s for 50 s), and the flywheel adds 1 ns/s: 510 at 60 s and
// 530 at 80 s. The flywheel reset and spoof_off made during the loss do not change the offset;
// only regaining the fix returns it to zero.
TEST(GnssReceiver, FlywheelRunsOnFromTheSpoofedTimeAndIgnoresTheSpooferUntilTheFix) {
  GnssReceiver receiver;
  receiver.spoof_drag(10, kAt);
  ASSERT_EQ(receiver.spoof_seconds(2), "");
  receiver.set_flywheel(100, 1);
  receiver.lose_fix(kAt + seconds_ns(50));
  // A flywheel set during the loss counts from the next one.
  receiver.set_flywheel(0, 0);
  EXPECT_DOUBLE_EQ(receiver.pulse_offset_ns(kAt + seconds_ns(60)), 510);
  EXPECT_EQ(receiver.shown_seconds(kAt + seconds_ns(60)), 2);
  receiver.spoof_off(kAt + seconds_ns(70));
  EXPECT_DOUBLE_EQ(receiver.pulse_offset_ns(kAt + seconds_ns(80)), 530);
  EXPECT_EQ(receiver.shown_seconds(kAt + seconds_ns(80)), 2);
  receiver.regain_fix();
  EXPECT_EQ(receiver.pulse_offset_ns(kAt + seconds_ns(81)), 0.0);
  EXPECT_EQ(receiver.shown_seconds(kAt + seconds_ns(81)), 0);
}

// The board with a receiver and a quiet oscillator, stepped by hand.
class ReceiverOnTheBoard : public ::testing::Test {
 protected:
  // The clock starts half a second in. The oscillator's offset, ageing, walk and jitter are all
  // zero, so every measured offset comes from the receiver, and the control socket is off.
  ReceiverOnTheBoard() : clock(kAt + 500000000) {
    CreateOptions create;
    create.bin_dir = SOLVANE_BIN_DIR;
    std::string error;
    EXPECT_TRUE(create_board_root(dir.path(), create, &error)) << error;
    BoardOptions options;
    options.root = dir.path();
    options.oscillator.frequency_offset = 0;
    options.oscillator.ageing_per_day = 0;
    options.oscillator.random_walk = 0;
    options.oscillator.pps_jitter_ns = 0;
    options.control_socket = false;
    board = std::make_unique<Board>(options, clock);
    board->step();
  }

  // Steps the board through the pulse of second s after the start second.
  void pulse(int s) {
    // Setting the clock 1 ms past the edge of second s lets one step take that second's pulse.
    clock.set(kAt + seconds_ns(s) + 1000000);
    board->step();
  }
  double measured() { return board->status().measured_ns; }
  // A missing state file reads as empty text.
  std::string state() { return read_file(state_path(dir.path())).value_or(""); }

  ScratchDir dir;
  ManualClock clock;
  std::unique_ptr<Board> board;
};

// Announce, load and confirm one time load as the register command does.
void load_time(FpgaModel& fpga, int number, std::uint64_t seconds) {
  // These frames are a one-byte write of the number to 10, a six-byte write of the seconds to 3,
  // and the same number written to 11.
  fpga.transfer({0x81, 10, static_cast<std::uint8_t>(number)});
  std::vector<std::uint8_t> load{0x86, 3};
  for (int i = 0; i < 6; ++i) load.push_back(static_cast<std::uint8_t>(seconds >> (8 * i)));
  fpga.transfer(load);
  fpga.transfer({0x81, 11, static_cast<std::uint8_t>(number)});
}

// The drag starts at 0.5 s, so at the third pulse 2.5 s × 10 ns/s gives 25 ns. The true phase and
// time error stay zero because the oscillator is untouched.
TEST_F(ReceiverOnTheBoard, DragShowsAsAPhaseDriftWhileTheTruePhaseStays) {
  ASSERT_EQ(board->apply("gnss spoof drag 10"), "");
  pulse(1);
  pulse(2);
  pulse(3);
  // The receiver's pulse comes 25 ns early 2.5 s after the command: the
  // local pulse, on time, reads 25 ns behind it.
  const BoardStatus status = board->status();
  EXPECT_NEAR(status.measured_ns, -25.0, 0.02);
  EXPECT_EQ(status.fpga.phase, phase_register(-25.0));
  EXPECT_NEAR(status.gnss_offset_ns, 25.0, 0.02);
  EXPECT_NEAR(status.phase_ns, 0.0, 1e-6);
  EXPECT_NEAR(status.time_error_ns, 0.0, 1e-6);
  EXPECT_TRUE(status.gnss_spoofed);
  EXPECT_NE(state().find("\ngnss_spoof_drag=10\ngnss_spoof_seconds=0\n"), std::string::npos) << state();
  EXPECT_NE(state().find("\ngnss_offset_ns=25.0\n"), std::string::npos) << state();
}

// The receiver and the oscillator move by the same 300 ns, so the measured offset is zero while
// the true error is 300.
TEST_F(ReceiverOnTheBoard, AnOscillatorThatFollowsTheSpooferCarriesItsErrorAsTheTrueError) {
  ASSERT_EQ(board->apply("gnss spoof step 300"), "");
  ASSERT_EQ(board->apply("osc phase 300"), "");  // as a loop that follows would
  pulse(1);
  const BoardStatus status = board->status();
  EXPECT_NEAR(status.measured_ns, 0.0, 1e-6);
  EXPECT_NEAR(status.time_error_ns, 300.0, 1e-6);
  EXPECT_NE(state().find("\ntime_error_ns=300.0\n"), std::string::npos) << state();
}

TEST_F(ReceiverOnTheBoard, OffStepsThePulseBackToTrueTime) {
  ASSERT_EQ(board->apply("gnss spoof step -1000"), "");
  pulse(1);
  // A receiver pulse 1000 ns late reads as +1000, the opposite sign of the receiver's offset.
  EXPECT_NEAR(measured(), 1000.0, 1e-6);
  ASSERT_EQ(board->apply("gnss spoof off"), "");
  pulse(2);
  EXPECT_NEAR(measured(), 0.0, 1e-6);
  EXPECT_FALSE(board->status().gnss_spoofed);
  // After off, no key starting with gnss_spoof is left in the state file.
  EXPECT_EQ(state().find("gnss_spoof"), std::string::npos);
}

// Spoofed whole seconds leave the pulse alone but shift the time the tools print by an hour.
TEST_F(ReceiverOnTheBoard, SpoofedSecondsShiftTheToolsTimeAndMakeTheLoadsWrong) {
  ASSERT_EQ(board->apply("gnss spoof seconds 3600"), "");
  pulse(1);
  EXPECT_EQ(board->settings().gnss_seconds, 3600);
  EXPECT_NE(state().find("\ngnss_seconds=3600\n"), std::string::npos);
  // The pulse itself is where it was.
  EXPECT_NEAR(measured(), 0.0, 1e-6);

  const ToolResult ntptime = run_tool(dir.path(), "ntptime", {}, clock);
  EXPECT_NE(ntptime.out.find("Fri, Dec  4 2026 21:41:04"), std::string::npos) << ntptime.out;
  const ToolResult clockvar = run_tool(dir.path(), "ntpq", {"-c", "clockvar"}, clock);
  EXPECT_NE(clockvar.out.find("$GPRMC,214104.00,A,"), std::string::npos) << clockvar.out;

  // A load of the NTP daemon's next second plus TAI is an hour ahead.
  load_time(board->fpga(), 1, static_cast<std::uint64_t>(kFriday204103 + 1 + 3600 + 1 + 37));
  const BoardStatus status = board->status();
  EXPECT_EQ(status.fpga.loads.wrong, 1);
  EXPECT_EQ(status.fpga.loads.seconds_ahead, 3600);
  EXPECT_NEAR(status.time_error_ns, 3600e9, 1e-3);
  // A right load sets the FPGA's time right again.
  load_time(board->fpga(), 2, static_cast<std::uint64_t>(kFriday204103 + 1 + 1 + 37));
  EXPECT_EQ(board->status().fpga.loads.seconds_ahead, 0);
}

// At the one-day limit, even one more second is refused and the setting stays.
TEST_F(ReceiverOnTheBoard, ARefusedJumpIsNamed) {
  ASSERT_EQ(board->apply("gnss spoof seconds 86400"), "");
  EXPECT_NE(board->apply("gnss spoof seconds 1"), "");
  EXPECT_EQ(board->settings().gnss_seconds, 86400);
}

TEST_F(ReceiverOnTheBoard, FlywheelKeepsThePulseWithoutAValidTimeCodeThenStops) {
  ASSERT_EQ(board->apply("gnss flywheel 3 50"), "");
  pulse(1);
  ASSERT_EQ(board->status().good_seconds, 1);
  clock.set(kAt + seconds_ns(1) + 500000000);
  ASSERT_EQ(board->apply("gnss lost"), "");
  for (int s = 2; s <= 4; ++s) {
    pulse(s);
    EXPECT_EQ(read_line(dir.path(), 19), 1) << s;
    // 50 ns/s from the loss: the receiver's pulse early, the local one behind.
    EXPECT_NEAR(measured(), -50.0 * (s - 1.5), 0.1) << s;
    EXPECT_EQ(board->status().good_seconds, 0) << "the time code says no fix";
  }
  // The step at 4.3 s comes before pulse 5, which is 3.5 s after the loss and past the flywheel;
  // the NMEA status V marks the time as void.
  clock.set(kAt + seconds_ns(4) + 300000000);
  board->step();
  pulse(5);
  EXPECT_EQ(read_line(dir.path(), 19), 0) << "the flywheel has run out";
  const ToolResult clockvar = run_tool(dir.path(), "ntpq", {"-c", "clockvar"}, clock);
  EXPECT_NE(clockvar.out.find(",V,"), std::string::npos) << clockvar.out;

  ASSERT_EQ(board->apply("gnss locked"), "");
  pulse(6);
  EXPECT_EQ(read_line(dir.path(), 19), 1);
  EXPECT_NEAR(measured(), 0.0, 1e-6) << "the fix brings true time back";
}

// Scenario lines run as commands at their times: a drag of -2 ns/s from the start, then off at
// 2.2.
TEST_F(ReceiverOnTheBoard, ScenarioLinesDriveTheReceiver) {
  // The first board is released before a second one is built on the same root.
  board = nullptr;
  BoardOptions options;
  options.root = dir.path();
  options.oscillator.frequency_offset = 0;
  options.oscillator.random_walk = 0;
  options.oscillator.ageing_per_day = 0;
  options.oscillator.pps_jitter_ns = 0;
  options.control_socket = false;
  options.scenario = {{0, "gnss spoof drag -2", 1}, {2.2, "gnss spoof off", 2}};
  clock.set(kAt + 500000000);
  board = std::make_unique<Board>(options, clock);
  board->step();
  pulse(1);
  // The drag has run about 0.5 s at pulse 1 and 1.5 s at pulse 2, reading +1 and +3 ns.
  EXPECT_NEAR(measured(), 1.0, 0.01);
  pulse(2);
  EXPECT_NEAR(measured(), 3.0, 0.01);
  // The step at 2.8 s falls past the off line's time, so the next pulse is on true time.
  clock.set(kAt + seconds_ns(2) + 800000000);
  board->step();
  EXPECT_FALSE(board->status().gnss_spoofed);
  pulse(3);
  EXPECT_NEAR(measured(), 0.0, 1e-6);
}

}  // namespace
}  // namespace solvane
