// The front panel on the board: the alarm and normal lines when the
// receiver is lost and regained, the antenna supply after a short, and the
// factory-defaults button.
#include <string>

#include "board/fpga_model.h"
#include "e2e_support.h"

namespace solvane {
namespace {

class Panel : public DaemonOnBoard {
 protected:
  bool normal() const { return line(77) == 1 && line(76) == 0; }
  bool in_alarm() const { return line(76) == 1 && line(77) == 0; }
};

TEST_F(Panel, ReceiverLostAndRegained) {
  start();
  ASSERT_TRUE(wait_for([&] { return normal() && log_entries("Reference time: GLONASS+GPS") == 1; }, 30s));
  ASSERT_TRUE(wait_for([&] { return !snmp()["startTime"].empty(); }, 10s));
  const std::string up_since = snmp()["startTime"];

  control("gnss lost");
  ASSERT_TRUE(wait_for([&] { return in_alarm(); }, 30s));
  EXPECT_TRUE(wait_for([&] { return (board_status().fpga.control & kCtrlAlarm) == 0; }, 10s));
  EXPECT_EQ(log_entries("Reference time: NULL"), 1);

  // The pulse is back at once; the NTP daemon selects the clock a few
  // seconds later, and until then the status shows when the alarm began.
  control("gnss locked");
  ASSERT_TRUE(wait_for([&] { return html().find("Alarm at:") != std::string::npos; }, 20s));
  const std::string alarm_since = snmp()["startTime"];
  EXPECT_NE(alarm_since, up_since);
  ASSERT_TRUE(wait_for([&] { return normal(); }, 30s));
  ASSERT_TRUE(wait_for([&] { return html().find("Uptime from:") != std::string::npos; }, 10s));
  // The key/value file is replaced just after the fragment, in the same run.
  EXPECT_TRUE(wait_for([&] { return snmp()["startTime"] != alarm_since; }, 10s)) << alarm_since;
  EXPECT_EQ(log_entries("Reference time: GLONASS+GPS"), 2);
  EXPECT_EQ(log_entries("Reference time: NULL"), 1);
  EXPECT_TRUE(wait_for([&] { return (board_status().fpga.control & kCtrlAlarm) != 0; }, 10s));
}

TEST_F(Panel, StatusInputForcesTheAlarm) {
  start();
  ASSERT_TRUE(wait_for([&] { return normal(); }, 30s));
  control("status-input 0");
  ASSERT_TRUE(wait_for([&] { return in_alarm(); }, 20s));
  EXPECT_TRUE(wait_for([&] { return html().find("Alarm at:") != std::string::npos; }, 10s));
  control("status-input 1");
  EXPECT_TRUE(wait_for([&] { return normal() && html().find("Uptime from:") != std::string::npos; }, 20s));
}

TEST_F(Panel, AntennaShortCutsTheSupplyForMoreThanFourSeconds) {
  start();
  ASSERT_TRUE(wait_for([&] { return log_entries("Antenna: Ok") == 1; }, 30s));
  control("antenna short on");
  ASSERT_TRUE(wait_for([&] { return line(85) == 0; }, 15s));
  // The supply is timed by the daemon's own writes of line 85 (written once
  // off and once on again), not by when this busy test happens to look.
  const std::string supply = "/sys/class/gpio/gpio85/value";
  const std::int64_t off_at = modified_ns(path(supply));
  control("antenna short off");
  ASSERT_TRUE(wait_for([&] { return line(85) == 1; }, 20s));
  EXPECT_GT(modified_ns(path(supply)) - off_at, 3900LL * 1000 * 1000);
  ASSERT_TRUE(wait_for([&] { return log_entries("Antenna: Ok") >= 2; }, 15s));
  EXPECT_EQ(log_entries("Antenna: Short"), 1);
  // The status files follow at the next handled second.
  EXPECT_TRUE(wait_for([&] { return snmp()["antenna"] == "Ok"; }, 10s)) << snmp()["antenna"];
}

TEST_F(Panel, FactoryDefaultsRestoreTheFactoryCopiesOnce) {
  const std::string ntp_conf = read("/mnt/D/etc/ntp.conf");
  const std::string resolv = read("/mnt/D/etc/resolv.conf");
  const std::string interfaces = read("/mnt/D/etc/network/interfaces");
  start();
  ASSERT_TRUE(wait_for([&] { return normal(); }, 30s));

  control("button defaults press");
  ASSERT_TRUE(wait_for([&] { return !calls_of("ifconfig").empty(); }, 20s));
  control("button defaults release");
  const std::string factory_interfaces = path("/mnt/D/usr/bin/Solvane/interfaces");
  ASSERT_TRUE(wait_for(
      [&] {
        return calls("cp", factory_interfaces + " " + path("/mnt/D/etc/network/interfaces")) == 1 &&
               line(78) == 0;
      },
      20s));
  // Two more passes of the monitor (two reference checks each) with the button up.
  const std::size_t checks = calls_of("ntpq").size();
  ASSERT_TRUE(wait_for([&] { return calls_of("ntpq").size() >= checks + 6; }, 20s));

  EXPECT_EQ(calls("ifconfig", "eth0 192.168.2.100 netmask 255.255.255.0"), 1);
  const std::pair<const char*, std::string> moves[] = {
      {"mv", "-f " + path("/mnt/D/etc/ntp.conf") + " " + path("/mnt/D/etc/ntp.conf.bak")},
      {"cp", path("/mnt/D/usr/bin/Solvane/defcnfg") + " " + path("/mnt/D/etc/ntp.conf")},
      {"mv", "-f " + path("/mnt/D/etc/resolv.conf") + " " + path("/mnt/D/etc/resolv.conf.bak")},
      {"cp", path("/mnt/D/usr/bin/Solvane/resolv.conf") + " " + path("/mnt/D/etc/resolv.conf")},
      {"mv", "-f " + path("/mnt/D/etc/network/interfaces") + " " + path("/mnt/D/etc/network/interfaces.bak")},
      {"cp", factory_interfaces + " " + path("/mnt/D/etc/network/interfaces")},
  };
  double previous = 0;
  for (const auto& [name, args] : moves) {
    EXPECT_EQ(calls(name, args), 1) << name << " " << args;
    for (const LogEntry& entry : calls_of(name)) {
      if (entry.args != args) continue;
      EXPECT_GE(entry.time, previous) << name << " " << args << " out of order";
      previous = entry.time;
    }
  }
  EXPECT_EQ(read("/mnt/D/etc/ntp.conf.bak"), ntp_conf);
  EXPECT_EQ(read("/mnt/D/etc/resolv.conf.bak"), resolv);
  EXPECT_EQ(read("/mnt/D/etc/network/interfaces.bak"), interfaces);
  EXPECT_EQ(read("/mnt/D/etc/ntp.conf"), read("/mnt/D/usr/bin/Solvane/defcnfg"));
  EXPECT_EQ(read("/mnt/D/etc/resolv.conf"), read("/mnt/D/usr/bin/Solvane/resolv.conf"));
  EXPECT_EQ(read("/mnt/D/etc/network/interfaces"), read("/mnt/D/usr/bin/Solvane/interfaces"));
}

// Copies on a slow flash are waited for: each live file, moved to its
// backup first, is replaced whole.
TEST_F(Panel, SlowCopiesAreWaitedForAndTheFilesAreWhole) {
  const std::string ntp_conf = read("/mnt/D/etc/ntp.conf");
  control("tool cp slow 5");
  start();
  ASSERT_TRUE(wait_for([&] { return normal(); }, 30s));

  control("button defaults press");
  ASSERT_TRUE(wait_for([&] { return !calls_of("ifconfig").empty(); }, 20s));
  control("button defaults release");
  ASSERT_TRUE(wait_for(
      [&] {
        return calls("cp", path("/mnt/D/usr/bin/Solvane/interfaces") + " " + path("/mnt/D/etc/network/interfaces")) ==
                   1 &&
               line(78) == 0;
      },
      90s));

  EXPECT_EQ(read("/mnt/D/etc/ntp.conf.bak"), ntp_conf);
  EXPECT_EQ(read("/mnt/D/etc/ntp.conf"), read("/mnt/D/usr/bin/Solvane/defcnfg"));
  EXPECT_EQ(read("/mnt/D/etc/resolv.conf"), read("/mnt/D/usr/bin/Solvane/resolv.conf"));
  EXPECT_EQ(read("/mnt/D/etc/network/interfaces"), read("/mnt/D/usr/bin/Solvane/interfaces"));
  EXPECT_EQ(error_log().find("Program cp"), std::string::npos) << error_log();
}

}  // namespace
}  // namespace solvane
