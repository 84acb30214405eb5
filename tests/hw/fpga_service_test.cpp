/*
 * Runs the FPGA service functions against a temporary root, a fake clock and a runner that records
 * command lines and returns canned output. The fixture builds one Daemon over a Platform and a
 * RegisterCommand whose pipes go to the runner, so each signature read is the kSignatureRead line
 * answered with register40 text. The tests cover the PTP role and one-step queries in CheckPTPCfg,
 * which image SrvFPGA loads, how BurnFPGA parses and rereads the signature, the status lines used
 * by InitFPGA and IsFPGA_CRC_Ok, and the ThreadSrvFPGA loop. That loop is stopped by setting
 * stop_requested and joining the thread.
 */
#include "hw/fpga_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "board/spi_server.h"
#include "process/state.h"
#include "hw/register_command.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/register_board.h"
#include "testing/temp_root.h"
#include "testing/wait.h"

namespace solvane {
namespace {

// A read (-m 0) of 6 bytes: the count 4, register 40, then four zero data words. The runner
// matches this exact text.
constexpr const char* kSignatureRead = "./spiWrite -m 0 -l 6 -d 4 40 0 0 0 0";

// The register command's output for a 4-byte read of register 40.
std::string register40(const char* received) {
  // The Write line is the frame kSignatureRead sends: 04 is the count and 28 is register 40 in
  // hex, then four zeros. The received bytes become the fifth line of the output, the line the
  // signature parser reads.
  return std::string("\n Write: \n04 28 00 00 00 00 \n Read: \n") + received + "\n";
}

class FpgaServiceTest : public ::testing::Test {
 protected:
  // The signature parser is fed canned output of the register command
  // through the runner; the in-process read is tested on its own below.
  FpgaServiceTest() : platform(tmp.root(), clock, runner), d(platform, registers) {
    tmp.make_gpio({13, 182});
    registers.pipes_in_process = false;
  }

  // The runner matches whole command lines, so these helpers rebuild the absolute tool and image
  // paths under the temporary root.
  std::string ptpstat(const char* option) const {
    return tmp.path("/usr/bin/ptpstat") + " " + option;
  }
  std::string loader(const char* image) const {
    return "./fpgaload --file " + tmp.path(std::string("/mnt/D/usr/bin/Solvane/fpga/") + image);
  }

  TempRoot tmp;
  FakeClock clock;
  RecordingRunner runner;
  Platform platform;
  RegisterCommand registers{platform.root};
  Daemon d;
};

// One row of the role table: the canned answers to ptpstat -r and -onestep, and the ptpSlaveMode
// and oneStep values expected after CheckPTPCfg.
struct RoleCase {
  const char* description;
  std::string role;
  std::string one_step;
  int slave;
  int one;
};

TEST_F(FpgaServiceTest, PtpDaemonAnswersSetRoleAndOneStep) {
  // Only the exact answers slaveonly and OneStep count, so a trailing line feed gives 0 for both.
  // Each field follows its own query, so an empty one-step answer still leaves slave mode at 1.
  const RoleCase cases[] = {
      {"slave-only, one-step", "slaveonly", "OneStep", 1, 1},
      {"master, two-step", "master", "TwoStep", 0, 0},
      {"answers with line feeds", "slaveonly\n", "OneStep\n", 0, 0},
      {"silent one-step query keeps the role answer", "slaveonly", "", 1, 0},
      {"silent tools", "", "", 0, 0},
  };
  for (const RoleCase& c : cases) {
    SCOPED_TRACE(c.description);
    // A fresh Daemon per row keeps fields from the last row. The runner is shared, so each row
    // sets both answers again.
    Daemon fresh(platform, registers);
    runner.answer(ptpstat("-r"), c.role);
    runner.answer(ptpstat("-onestep"), c.one_step);
    CheckPTPCfg(fresh);
    EXPECT_EQ(fresh.fpga.ptpSlaveMode, c.slave);
    EXPECT_EQ(fresh.fpga.oneStep, c.one);
  }
}

TEST_F(FpgaServiceTest, ToolThatCannotStartLeavesMasterAndTwoStep) {
  // A command that cannot start leaves both fields at 0, the same as a silent tool.
  runner.refuse(ptpstat("-r"));
  runner.refuse(ptpstat("-onestep"));
  CheckPTPCfg(d);
  EXPECT_EQ(d.fpga.ptpSlaveMode, 0);
  EXPECT_EQ(d.fpga.oneStep, 0);
}

TEST_F(FpgaServiceTest, RoleChoosesTheImage) {
  struct Case {
    int slave;
    const char* image;
  };
  // Slave mode 1 loads slave.rbf and 0 loads master.rbf. SrvFPGA returns 1 once the canned
  // signature read confirms the image.
  for (const Case& c : {Case{1, "slave.rbf"}, Case{0, "master.rbf"}}) {
    SCOPED_TRACE(c.image);
    Daemon fresh(platform, registers);
    fresh.fpga.ptpSlaveMode = c.slave;
    // After the clear, shell_lines holds only this row's calls. The loader is the only shell line,
    // because the signature read goes through the runner's pipe.
    runner.clear_calls();
    runner.answer(kSignatureRead, register40("00 00 AA 0C 00 00 "));
    EXPECT_EQ(SrvFPGA(fresh), 1);
    EXPECT_EQ(runner.shell_lines(), std::vector<std::string>{loader(c.image)});
  }
}

TEST_F(FpgaServiceTest, SlaveOnlyWithLineFeedLoadsTheMasterImage) {
  // CheckPTPCfg does not accept a role answer ending in a line feed as slaveonly, so SrvFPGA falls
  // back to master.rbf.
  runner.answer(ptpstat("-r"), "slaveonly\n");
  runner.answer(kSignatureRead, register40("00 00 AA 0C 00 00 "));
  CheckPTPCfg(d);
  SrvFPGA(d);
  EXPECT_EQ(runner.count(loader("master.rbf")), 1);
}

// The output of the first signature read, and whether that read alone confirms the image.
struct SignatureCase {
  const char* description;
  std::string output;
  int confirmed;
};

TEST_F(FpgaServiceTest, SignatureIsTheFifthLineCharactersNineToSixteen) {
  // Lines are counted from the leading empty line: empty, Write, bytes sent, Read, bytes received.
  // Changing AA still confirms, so that byte lies outside the compared characters. Shifted bytes,
  // a short fifth line or a missing fifth line do not match.
  const SignatureCase cases[] = {
      {"signature", register40("00 00 AA 0C 00 00 "), 1},
      {"first data byte not compared", register40("00 00 55 0C 00 00 "), 1},
      {"bytes shifted", register40("00 00 0C 00 00 00 "), 0},
      {"short fifth line", register40("00 00 AA 0C"), 0},
      {"four lines only", "\n Write: \n Read: \n00 00 AA 0C 00 00 \n", 0},
      {"no output", "", 0},
  };
  for (const SignatureCase& c : cases) {
    SCOPED_TRACE(c.description);
    Daemon fresh(platform, registers);
    // The second answer always holds the signature, so every row ends with cfgOk at 1. Only the
    // read count and the time slept show a mismatch.
    runner.answer_sequence(kSignatureRead, {c.output, register40("00 00 AA 0C 00 00 ")});
    runner.clear_calls();
    // The fake clock's sleep total grows across rows, so this row's sleep is taken as a
    // difference.
    const auto slept_before = clock.slept();
    BurnFPGA(fresh);
    EXPECT_EQ(fresh.fpga.cfgOk, 1);
    // A mismatch is read again after one second.
    EXPECT_EQ(runner.count(kSignatureRead), c.confirmed ? 1 : 2);
    EXPECT_EQ(clock.slept() - slept_before, std::chrono::seconds(c.confirmed ? 0 : 1));
  }
}

// In process: register 40 is read over the bus, no process is started.
TEST_F(FpgaServiceTest, SignatureIsReadOverTheBusInProcess) {
  // The simulated board answers on a device file under the temporary root, which the in-process
  // register command opens.
  RegisterBoard fpga;
  SpiServer spi(tmp.path("/dev/spidev1.0"), fpga);
  registers.pipes_in_process = true;
  // Stored low byte first, 0x00000CAA gives the bytes AA 0C 00 00, the same data as the canned
  // output.
  fpga.set_register(40, 0x00000CAA);
  BurnFPGA(d);
  EXPECT_EQ(d.fpga.cfgOk, 1);
  EXPECT_EQ(runner.count(kSignatureRead), 0);
  ASSERT_EQ(fpga.accesses().size(), 1U);
  EXPECT_EQ(fpga.accesses()[0].address, 40);
  // One bus access to register 40 with four zero data bytes: the same frame that kSignatureRead
  // describes.
  EXPECT_EQ(fpga.accesses()[0].data, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST_F(FpgaServiceTest, ConfirmedImageIsNeitherLoadedNorReadAgain) {
  // With cfgOk already 1, SrvFPGA returns 1 without starting any command, neither the loader nor a
  // signature read.
  d.fpga.cfgOk = 1;
  EXPECT_EQ(SrvFPGA(d), 1);
  EXPECT_TRUE(runner.calls().empty());
}

TEST_F(FpgaServiceTest, InitExportsTheStatusLinesAsInputs) {
  // The directions start as out, so reading in afterwards shows that InitFPGA rewrote them.
  tmp.write("/sys/class/gpio/gpio13/direction", "out\n");
  tmp.write("/sys/class/gpio/gpio182/direction", "out\n");
  InitFPGA(d);
  EXPECT_STREQ(tmp.read("/sys/class/gpio/gpio13/direction").c_str(), "in");
  EXPECT_STREQ(tmp.read("/sys/class/gpio/gpio182/direction").c_str(), "in");
}

TEST_F(FpgaServiceTest, ConfigurationCheckFollowsLine182) {
  tmp.set_gpio(182, 1);
  EXPECT_EQ(IsFPGA_CRC_Ok(d), 1);
  tmp.set_gpio(182, 0);
  EXPECT_EQ(IsFPGA_CRC_Ok(d), 0);
}

TEST_F(FpgaServiceTest, ThreadLoadsOnceAndPollsUntilTheSignatureComes) {
  // Each fake sleep also pauses for 200 microseconds of real time.
  clock.set_real_pause(std::chrono::microseconds(200));
  runner.answer(ptpstat("-r"), "slaveonly");
  // Two reads without the signature, then the signature. The image is loaded once and the third
  // read confirms it.
  runner.answer_sequence(kSignatureRead, {register40("00 00 00 00 00 00 "),
                                          register40("00 00 00 00 00 00 "),
                                          register40("00 00 AA 0C 00 00 ")});
  std::thread service([this] { ThreadSrvFPGA(d); });
  // Confirmed, then idle passes of 2 seconds each.
  const bool idled = wait_until([&] { return clock.slept() >= std::chrono::seconds(12); },
                                std::chrono::seconds(30));
  // The thread is joined before ASSERT_TRUE, so a failed wait cannot return from the test with the
  // thread still running.
  d.stop_requested = true;
  service.join();
  ASSERT_TRUE(idled);

  EXPECT_EQ(d.fpga.cfgOk, 1);
  EXPECT_EQ(d.fpga.ptpSlaveMode, 1);
  EXPECT_EQ(runner.count(loader("slave.rbf")), 1);
  // Only the two mismatches and the confirming read take place; the idle passes read nothing more.
  EXPECT_EQ(runner.count(kSignatureRead), 3);
}

// The loader is waited for however long it takes: a load of 5 s is not
// killed, and the image it loads is confirmed.
TEST_F(FpgaServiceTest, ASlowLoaderIsWaitedForAndItsImageConfirmed) {
  clock.set_real_pause(std::chrono::microseconds(200));
  // Until the loader has run, the signature read returns zeros.
  runner.answer(kSignatureRead, register40("00 00 00 00 00 00 "));
  // The loader takes 5 seconds of fake time before it returns.
  runner.delay(loader("master.rbf"), std::chrono::seconds(5), clock);
  // The signature only appears once the loader line has run, so cfgOk can become 1 only after the
  // load.
  runner.on_shell([this](const std::string& line) {
    if (line == loader("master.rbf")) runner.answer(kSignatureRead, register40("00 00 AA 0C 00 00 "));
  });
  std::thread service([this] { ThreadSrvFPGA(d); });
  const bool confirmed = wait_until([&] { return d.fpga.cfgOk.load() == 1; }, std::chrono::seconds(30));
  d.stop_requested = true;
  service.join();
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(runner.count(loader("master.rbf")), 1);
}

TEST_F(FpgaServiceTest, ThreadWithASilentFpgaKeepsPollingWithoutReloading) {
  clock.set_real_pause(std::chrono::microseconds(200));
  // No answers are set, so the ptpstat queries and the signature read give nothing. The role stays
  // master and every read mismatches.
  std::thread service([this] { ThreadSrvFPGA(d); });
  const bool polled = wait_until([&] { return runner.count(kSignatureRead) >= 5; },
                                 std::chrono::seconds(30));
  d.stop_requested = true;
  service.join();
  ASSERT_TRUE(polled);

  EXPECT_EQ(d.fpga.cfgOk, 0);
  // After five or more failed reads, the loader has still run only once.
  EXPECT_EQ(runner.shell_lines(), std::vector<std::string>{loader("master.rbf")});
}

}  // namespace
}  // namespace solvane
