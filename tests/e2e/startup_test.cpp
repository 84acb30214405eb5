// Start-up on the board: the RAM-disk tree, the start-up commands once each,
// the FPGA image for the role and its signature, and a worker that is
// replaced after SIGKILL.
#include <csignal>
#include <filesystem>
#include <string>

#include "board/civil_time.h"
#include "e2e_support.h"

namespace solvane {
namespace {

class StartUp : public DaemonOnBoard {
 protected:
  std::string marker_name(std::int64_t unix_seconds) const {
    const CivilTime t = civil_time(unix_seconds);
    char name[64];
    std::snprintf(name, sizeof name, "%02d_%02d_%d-%02d-%02d.time", t.hour, t.minute, t.year, t.month, t.day);
    return name;
  }
  int index_of(const std::string& name, const std::string& args) const {
    const auto log = read_log(root());
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i].name == name && log[i].args == args) return static_cast<int>(i);
    }
    return -1;
  }
};

TEST_F(StartUp, BuildsTheTreeRunsEachCommandOnceAndAwaitsTheSignature) {
  RealBoardClock clock;
  const std::int64_t started = whole_seconds(clock.now_ns());
  start();
  ASSERT_TRUE(wait_for([&] { return exists("/ramcache/solvane/snmp.txt"); }, 30s));

  EXPECT_TRUE(exists("/ramcache/ntp"));
  EXPECT_TRUE(exists("/ramcache/solvane/ntp.drift"));
  for (const char* placeholder : {"01", "02", "03"}) {
    EXPECT_TRUE(exists(std::string("/ramcache/solvane/ptp_data_0000_00_") + placeholder));
  }
  EXPECT_EQ(std::filesystem::read_symlink(path("/ramcache/solvane/errorlog.log")).string(),
            path("/mnt/D/errorlog.log"));
  EXPECT_TRUE(exists("/ramcache/solvane/" + marker_name(started)) ||
              exists("/ramcache/solvane/" + marker_name(started + 60)));
  EXPECT_EQ(read("/usr/bin/Solvane/options_control"), "\tALARM_CTRL_ENABLED: 0\n");

  // The image of the master role, once; the signature read until it answers.
  ASSERT_TRUE(wait_for([&] { return board_status().fpga.signature_reads >= 1; }, 30s));
  ASSERT_TRUE(wait_for_seconds(3, 20s));
  EXPECT_EQ(board_status().fpga.signature_reads, 1);
  EXPECT_EQ(board_status().image, "master");
  EXPECT_EQ(calls("fpgaload", "--file " + path("/mnt/D/usr/bin/Solvane/fpga/master.rbf")), 1);
  EXPECT_EQ(calls_of("fpgaload").size(), 1u);

  const std::pair<std::string, std::string> once[] = {
      {"mkdir", "-p " + path("/ramcache")},
      {"mkdir", path("/ramcache/ntp")},
      {"mkdir", path("/ramcache/solvane")},
      {"touch", path("/mnt/D/errorlog.log")},
      {"ln", "-s " + path("/mnt/D/errorlog.log") + " " + path("/ramcache/solvane/errorlog.log")},
      {"pidof", "agetty"},
      {"agetty", "-h 115200 ttyO1 vt100"},
      {"fwversion", ""},
      {"touch", path("/ramcache/solvane/ptp_data_0000_00_03")},
      {"ptpstat", "-r"},
      {"ptpstat", "-onestep"},
      {"riruva", "ptp"},
      {"adjtimex", "-t 10082"},
      {"gnssconf", "info"},
  };
  for (const auto& [name, args] : once) EXPECT_EQ(calls(name, args), 1) << name << " " << args;
  // The tree and the login come before the version stamp and the
  // placeholders (the login program itself runs in the background).
  EXPECT_LT(index_of("mkdir", path("/ramcache/solvane")), index_of("pidof", "agetty"));
  EXPECT_LT(index_of("pidof", "agetty"), index_of("fwversion", ""));
  EXPECT_LT(index_of("fwversion", ""), index_of("touch", path("/ramcache/solvane/ptp_data_0000_00_01")));
}

TEST_F(StartUp, KilledWorkerIsReplacedAndStartsAgain) {
  start();
  ASSERT_TRUE(wait_for([&] { return worker() != 0 && board_status().fpga.signature_reads >= 1; }, 30s));
  const pid_t first = worker();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(wait_for([&] { return worker() != 0 && worker() != first; }, 5s));

  // The new worker builds its start again: one more image load and login.
  ASSERT_TRUE(wait_for([&] { return calls_of("fpgaload").size() == 2; }, 20s));
  EXPECT_EQ(calls("agetty", "-h 115200 ttyO1 vt100"), 2);
  ASSERT_TRUE(wait_for(
      [&] {
        const FpgaSnapshot fpga = board_status().fpga;
        return fpga.images_loaded == 2 && fpga.signature_reads >= 1;
      },
      20s));
  EXPECT_TRUE(wait_for_seconds(2, 20s));
  EXPECT_NE(worker(), first);
}

// After a worker restart the first time loads already carry the TAI
// offset: the PPS thread waits for the monitor's first leap-second query.
// A hung receiver query holds the new worker's monitor for the runner's
// deadline before that query, while pulses keep coming.
TEST_F(StartUp, FirstLoadsAfterARestartCarryTheTaiOffset) {
  start();
  ASSERT_TRUE(wait_for([&] { return board_status().fpga.loads.right_in_a_row >= 2; }, 40s));
  const int wrong = board_status().fpga.loads.wrong;
  control("tool gnssconf hang");
  const pid_t old = worker();
  ::kill(old, SIGKILL);
  ASSERT_TRUE(wait_for([&] { return worker() != 0 && worker() != old; }, 10s));
  const int confirmed = board_status().fpga.loads.confirmed;
  ASSERT_TRUE(wait_for([&] { return board_status().fpga.loads.confirmed >= confirmed + 3; }, 40s));
  control("tool gnssconf ok");
  EXPECT_EQ(board_status().fpga.loads.wrong, wrong);
}

// A worker restarted while the NTP daemon does not answer: its first loads
// carry the offset the worker before it learned, kept in the RAM disk, and
// so do all its loads until the NTP daemon is back.
TEST_F(StartUp, ARestartWhileTheNtpDaemonIsDownKeepsTheTaiOffset) {
  start();
  ASSERT_TRUE(wait_for([&] { return board_status().fpga.loads.right_in_a_row >= 2; }, 40s));
  ASSERT_TRUE(wait_for([&] { return read("/ramcache/solvane/tai_offset") == "tai=37\n"; }, 20s));
  const int wrong = board_status().fpga.loads.wrong;
  control("ntp down");
  const pid_t old = worker();
  ::kill(old, SIGKILL);
  ASSERT_TRUE(wait_for([&] { return worker() != 0 && worker() != old; }, 10s));
  const int confirmed = board_status().fpga.loads.confirmed;
  ASSERT_TRUE(wait_for([&] { return board_status().fpga.loads.confirmed >= confirmed + 5; }, 40s));
  EXPECT_EQ(board_status().fpga.loads.wrong, wrong);
  control("ntp auto");
}

}  // namespace
}  // namespace solvane
