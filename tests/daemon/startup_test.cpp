/*
 * Tests the daemon's start-up steps against a Daemon built on a temporary board root, a fake clock
 * and a recording runner, so the shell commands CreateRAMDisk issues are captured as text instead
 * of being run. The fixture is rebuilt for each test. One test gives CreateRAMDisk a Platform with
 * an empty BoardRoot to check the appliance's own paths. CreateThreads gets a starter callback in
 * place of real thread creation, so a refused thread can be simulated.
 */
#include "daemon/startup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "hw/register_command.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/temp_root.h"

namespace solvane {
namespace {

class CreateRAMDiskTest : public ::testing::Test {
 protected:
  TempRoot board;
  FakeClock clock;
  RecordingRunner runner;
  // The Platform's root is the temporary board's, so every path the start-up builds is prefixed
  // with board.dir(); registers and the Daemon take their root from it.
  Platform os{board.root(), clock, runner};
  RegisterCommand registers{os.root};
  Daemon d{os, registers};
  Insight insight;  // the worker's, handed to the PPS thread and the monitor
};

TEST_F(CreateRAMDiskTest, RunsTheStartUpCommandsInOrderUnderTheBoardRoot) {
  // The clock fixes the stamp file's name: 09:05 on 2026-03-04 gives 09_05_2026-03-04.time, with
  // hour and minute first and then the date.
  clock.set(2026, 3, 4, 9, 5, 17);
  CreateRAMDisk(d);

  const std::string r = board.dir();
  const std::vector<std::string> expected = {
      "mkdir -p " + r + "/ramcache",
      "mkdir " + r + "/ramcache/ntp",
      "mkdir " + r + "/ramcache/solvane",
      "touch " + r + "/mnt/D/errorlog.log; ln -s " + r + "/mnt/D/errorlog.log " + r +
          "/ramcache/solvane/errorlog.log",
      "kill -9 `pidof agetty`",
      r + "/sbin/agetty -h 115200 ttyO1 vt100 &",
      r + "/usr/bin/fwversion",
      "touch " + r + "/ramcache/solvane/ptp_data_0000_00_01;touch " + r +
          "/ramcache/solvane/ptp_data_0000_00_02;touch " + r + "/ramcache/solvane/ptp_data_0000_00_03",
      "touch " + r + "/ramcache/solvane/09_05_2026-03-04.time",
  };
  EXPECT_EQ(runner.shell_lines(), expected);
  // Every start-up command goes through the shell runner; none is opened as a pipe.
  EXPECT_TRUE(runner.pipe_lines().empty());
}

TEST_F(CreateRAMDiskTest, AppliancePathsAreUnchangedWithAnEmptyRoot) {
  Platform appliance{BoardRoot(), clock, runner};
  RegisterCommand appliance_registers{appliance.root};
  Daemon on_appliance{appliance, appliance_registers};
  clock.set(2026, 12, 31, 23, 59, 59);
  CreateRAMDisk(on_appliance);
  const auto lines = runner.shell_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "mkdir -p /ramcache");
  EXPECT_EQ(lines.back(), "touch /ramcache/solvane/23_59_2026-12-31.time");
}

TEST_F(CreateRAMDiskTest, EmptiesTheDriftFileAndClearsTheStatistics) {
  board.write("/ramcache/solvane/ntp.drift", "12.345\n");
  // Counters set to non-zero before the call show that CreateRAMDisk zeroes both statistics
  // blocks.
  d.Stat_Out_ptp.Req_Sec[7] = 99;
  d.Stat_Out_ntp.Resp_Day[3] = 5;
  d.Stat_Out_ntp.Req_Avg_Hour = 1.5f;

  CreateRAMDisk(d);

  EXPECT_TRUE(board.exists("/ramcache/solvane/ntp.drift"));
  EXPECT_EQ(board.read("/ramcache/solvane/ntp.drift"), "");
  EXPECT_EQ(d.Stat_Out_ptp.Req_Sec[7], 0u);
  EXPECT_EQ(d.Stat_Out_ntp.Resp_Day[3], 0u);
  EXPECT_EQ(d.Stat_Out_ntp.Req_Avg_Hour, 0.0f);
}

// A thread the system will not create is logged by name; the others are
// still started, in their order.
TEST_F(CreateRAMDiskTest, ThreadThatCannotBeCreatedIsLoggedAndTheOthersStart) {
  board.write("/ramcache/solvane/errorlog.log", "");
  int attempts = 0;
  std::vector<int> started;
  CreateThreads(d, insight, [&](const std::function<void()>&) {
    const int number = ++attempts;
    // Only the second start fails, with EAGAIN; the callback numbers each attempt, so started
    // records which ones succeeded.
    if (number == 2) throw std::system_error(EAGAIN, std::generic_category(), "thread");
    started.push_back(number);
  });
  EXPECT_EQ(started, (std::vector<int>{1, 3}));
  EXPECT_EQ(board.read("/ramcache/solvane/errorlog.log"),
            "04.03.2026 09:05:00 Thread ThreadSrvLED not created: thread: Resource temporarily unavailable\n");
}

}  // namespace
}  // namespace solvane
