// Faults on the board: failing SPI requests, tools that are missing, hang
// or print junk, and the PTP slave role. The daemon keeps its worker and
// goes on writing its status.
#include <csignal>
#include <string>

#include <nlohmann/json.hpp>

#include "board/fpga_model.h"
#include "e2e_support.h"
#include "testing/metrics_format.h"

namespace solvane {
namespace {

class Faults : public DaemonOnBoard {
 protected:
  void start_and_settle() {
    start();
    ASSERT_TRUE(wait_for([&] { return board_status().fpga.loads.right_in_a_row >= 2 && line(77) == 1; }, 40s));
    worker_ = worker();
    ASSERT_NE(worker_, 0);
  }
  // The same worker still runs and rewrites its status files.
  void expect_still_serving(const char* during) {
    EXPECT_TRUE(wait_for_seconds(3, 20s)) << during;
    EXPECT_EQ(worker(), worker_) << during;
  }
  pid_t worker_ = 0;
};

TEST_F(Faults, FailingSpiRequestsAreSurvived) {
  start_and_settle();
  struct Case {
    const char* fault;
  };
  const Case cases[] = {
      {"spi fail transfer -1"},
      {"spi fail transfer -1 short"},
      {"spi fail mode-write -1 hangup"},
      {"spi fail bits-read -1 malformed"},
      {"spi fail mode-read -1 status 22"},
  };
  for (const Case& c : cases) {
    control(c.fault);
    expect_still_serving(c.fault);
    control("spi ok");
  }
  // Without a readable register the offset shows as 0.
  control("spi fail transfer -1");
  ASSERT_TRUE(wait_for_seconds(2, 20s));
  EXPECT_EQ(snmp()["offset"], "0");
  control("spi ok");
  // Time loads go on once the bus answers again.
  const int confirmed = board_status().fpga.loads.confirmed;
  EXPECT_TRUE(wait_for([&] { return board_status().fpga.loads.confirmed >= confirmed + 3; }, 20s));
}

TEST_F(Faults, MissingTimeSourceBringsTheAlarmButNotTheDaemonDown) {
  start_and_settle();
  control("tool ntpq missing");
  EXPECT_TRUE(wait_for([&] { return line(76) == 1 && line(77) == 0; }, 30s));
  expect_still_serving("ntpq missing");
  control("tool ntpq ok");
  EXPECT_TRUE(wait_for([&] { return line(77) == 1; }, 30s));

  control("tool spiWrite missing");
  expect_still_serving("spiWrite missing");
  control("tool spiWrite ok");
  control("tool ntptime missing");
  expect_still_serving("ntptime missing");
  control("tool ntptime ok");
}

TEST_F(Faults, JunkFromTheToolsIsSurvived) {
  start_and_settle();
  for (const char* tool : {"ntptime", "ntpq"}) {
    control(std::string("tool ") + tool + " garbage");
    expect_still_serving(tool);
    control(std::string("tool ") + tool + " ok");
  }
  // With sound answers again, the loads are right again.
  const int confirmed = board_status().fpga.loads.confirmed;
  EXPECT_TRUE(wait_for([&] { return board_status().fpga.loads.confirmed >= confirmed + 3; }, 20s));
  EXPECT_EQ(board_status().fpga.loads.last_loaded, board_status().fpga.loads.last_expected);
}

// ntptime's words in Latin-1 (bytes that are not UTF-8): the same worker
// goes on, status.json shows U+FFFD where the status files keep the byte,
// and the metrics stay valid; the figures were left whole, so the loads
// stay right.
TEST_F(Faults, Latin1FromTheTimeToolIsSurvived) {
  start_and_settle();
  control("tool ntptime latin1");
  const std::string month = snmp()["date"].substr(0, 3);
  const std::string latin1 = month.substr(0, 1) + "\xE9" + month.substr(2);
  ASSERT_TRUE(wait_for([&] { return snmp()["date"].rfind(latin1, 0) == 0; }, 20s)) << snmp()["date"];
  expect_still_serving("ntptime latin1");
  const std::string shown = month.substr(0, 1) + "\xEF\xBF\xBD" + month.substr(2);
  EXPECT_TRUE(wait_for(
      [&] {
        const auto status = nlohmann::json::parse(read("/ramcache/solvane/status.json"), nullptr, false);
        if (status.is_discarded() || !status["status_files"].is_object()) return false;
        const auto& date = status["status_files"]["date"];
        return date.is_string() && date.get<std::string>().rfind(shown, 0) == 0;
      },
      20s))
      << read("/ramcache/solvane/status.json");
  EXPECT_EQ(metrics_format_error(read("/ramcache/solvane/solvane.prom")), "");
  control("tool ntptime ok");
  EXPECT_EQ(board_status().fpga.loads.wrong, 0);
}

TEST_F(Faults, HangingQueryHoldsTheSecondsUpToItsDeadline) {
  start_and_settle();
  const std::size_t asked = calls("ntpq", "-c clockvar");
  control("tool ntpq hang");
  // The next handled second asks ntpq and waits for it, up to the runner's
  // deadline; the pulses that come meanwhile are skipped.
  ASSERT_TRUE(wait_for([&] { return calls("ntpq", "-c clockvar") > static_cast<int>(asked); }, 10s));
  EXPECT_FALSE(seconds_within(2, 4s));
  control("tool ntpq ok");
  expect_still_serving("after the hang");
}

// A hung ntptime is killed at its deadline and named in the error log; the
// seconds go on without time loads until it answers again.
TEST_F(Faults, HungTimeToolIsKilledAndTheSecondsGoOn) {
  start_and_settle();
  control("tool ntptime hang");
  ASSERT_TRUE(wait_for([&] { return log_entries("Program ntptime did not end in time and was killed") >= 1; }, 30s));
  const int confirmed = board_status().fpga.loads.confirmed;
  EXPECT_TRUE(wait_for_seconds(2, 30s)) << "status files go on";
  EXPECT_EQ(board_status().fpga.loads.confirmed, confirmed) << "no load without the time";
  control("tool ntptime ok");
  expect_still_serving("after the hang");
  EXPECT_TRUE(wait_for([&] { return board_status().fpga.loads.confirmed > confirmed; }, 20s));
  EXPECT_EQ(board_status().fpga.loads.last_loaded, board_status().fpga.loads.last_expected);
}

// An image loader slower than any query is waited for, and its image is
// confirmed.
TEST_F(Faults, ASlowImageLoaderIsWaitedFor) {
  control("tool fpgaload slow 5");
  start();
  ASSERT_TRUE(wait_for(
      [&] {
        return read("/ramcache/solvane/status.json").find("\"confirmed\": true") != std::string::npos;
      },
      60s))
      << error_log();
  EXPECT_EQ(board_status().image, "master");
  EXPECT_EQ(calls_of("fpgaload").size(), 1u);
  EXPECT_EQ(error_log().find("Program ./fpgaload"), std::string::npos) << error_log();
}

TEST_F(Faults, PtpSlaveLoadsTheSlaveImageAndFollowsPtp) {
  control("ptp role slaveonly");
  start();
  ASSERT_TRUE(wait_for([&] { return board_status().fpga.signature_reads >= 1; }, 30s));
  EXPECT_EQ(board_status().image, "slave");
  EXPECT_EQ(calls("fpgaload", "--file " + path("/mnt/D/usr/bin/Solvane/fpga/slave.rbf")), 1);
  EXPECT_EQ(calls_of("fpgaload").size(), 1u);
  ASSERT_TRUE(wait_for([&] { return snmp()["refTime"] == "PTP"; }, 30s));
  EXPECT_TRUE(wait_for([&] { return line(77) == 1; }, 10s));
  EXPECT_FALSE(calls_of("ptpstat").empty());

  // Not synchronised: no reference, alarm.
  control("ptp sync off");
  EXPECT_TRUE(wait_for([&] { return snmp()["refTime"] == "NULL" && line(76) == 1; }, 20s));
}

TEST_F(Faults, OverConditionGetsItsResetPulse) {
  start_and_settle();
  control("over 1");
  ASSERT_TRUE(wait_for([&] { return board_status().fpga.reset_pulses[0] >= 1; }, 20s));
  EXPECT_EQ(board_status().fpga.over_conditions & 0x02, 0);
  EXPECT_EQ(board_status().fpga.reset_pulses[1], 0);
}

}  // namespace
}  // namespace solvane
