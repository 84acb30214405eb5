#include "panel/antenna.h"

#include <gtest/gtest.h>

#include "panel_fixture.h"

namespace solvane {
namespace {

class AntennaTest : public PanelTest {};

struct LinesCase {
  const char* description;
  int status;  // line 86
  int supply;  // line 85
  bool ptp_slave;
  int state;
  const char* led74;
  const char* led75;
};

TEST_F(AntennaTest, LinesGiveStateBitsAndLed) {
  const LinesCase cases[] = {
      {"all good", 1, 1, false, 7, "0", "1"},
      {"all good, PTP slave", 1, 1, true, 7, "0", "1"},
      {"status line low", 0, 1, false, 6, "1", "0"},
      {"status line low, PTP slave", 0, 1, true, 6, "0", "0"},
      {"supply off", 1, 0, false, 3, "1", "0"},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.description);
    tmp.set_gpio(86, c.status);
    tmp.set_gpio(85, c.supply);
    d.fpga.ptpSlaveMode = c.ptp_slave ? 1 : 0;
    // Each row keeps the previous row's antenna state, and no row here shorts, so none is held
    // back by a restart.
    ControlAntenna(d);
    EXPECT_EQ(d.Command_Out.Antenna_State, c.state);
    EXPECT_EQ(level(74), c.led74);
    EXPECT_EQ(level(75), c.led75);
    EXPECT_EQ(level(85), std::to_string(c.supply)) << "no short: the supply is left alone";
  }
}

TEST_F(AntennaTest, OddLineValuesStayOneBitEach) {
  // A value of 3 must count as one high line, giving 7 as in "all good".
  tmp.write("/sys/class/gpio/gpio86/value", "3\n");
  ControlAntenna(d);
  EXPECT_EQ(d.Command_Out.Antenna_State, 7);
}

TEST_F(AntennaTest, ShortCutsTheSupplyAndRestartsItMoreThanFourSecondsLater) {
  tmp.set_gpio(87, 0);
  ControlAntenna(d);
  EXPECT_EQ(d.Command_Out.Antenna_State, 5);
  EXPECT_EQ(level(85), "0");

  clock.advance_seconds(4);
  ControlAntenna(d);
  EXPECT_EQ(level(85), "0") << "4 s is not more than 4 s";

  clock.advance_seconds(1);
  ControlAntenna(d);
  EXPECT_EQ(level(85), "1");

  // Still shorted: the next check cuts the supply again.
  clock.advance_seconds(3);
  ControlAntenna(d);
  EXPECT_EQ(level(85), "0");
  // The second cut sets the antenna's over field to 1.
  EXPECT_EQ(d.antenna.over, 1);
}

// Across the wrap of the 32-bit time fields the restart stays due after
// more than 4 s (the plain subtraction overflowed there).
TEST_F(AntennaTest, RestartsTheSupplyAcross2038) {
  clock.set_epoch(2147483645);  // 2038-01-19 03:14:05 UTC
  tmp.set_gpio(87, 0);
  ControlAntenna(d);
  EXPECT_EQ(level(85), "0");
  clock.advance_seconds(4);
  ControlAntenna(d);
  EXPECT_EQ(level(85), "0") << "4 s is not more than 4 s";
  clock.advance_seconds(1);
  ControlAntenna(d);
  EXPECT_EQ(level(85), "1");
}

TEST_F(AntennaTest, SupplyComesBackWhenTheShortLineClearsWhileItIsOff) {
  tmp.set_gpio(87, 0);
  ControlAntenna(d);
  ASSERT_EQ(level(85), "0");

  // With the supply off the short can no longer be seen.
  tmp.set_gpio(87, 1);
  // Only 3 s so far, so the supply stays off even though the short line has cleared.
  clock.advance_seconds(3);
  ControlAntenna(d);
  EXPECT_EQ(level(85), "0");

  // 6 s in all, more than 4 s, so the supply returns and over is 0.
  clock.advance_seconds(3);
  ControlAntenna(d);
  EXPECT_EQ(level(85), "1");
  EXPECT_EQ(d.antenna.over, 0);
}

}  // namespace
}  // namespace solvane
