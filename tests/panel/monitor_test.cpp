/*
 * Exercises the front-panel monitor. monitor_pass makes one supervision pass: it picks the
 * reference (GNSS, its PPS, PTP or none) from "ntpq -p", or from "ptpstat -s" in PTP slave mode,
 * shows it on pins 72 and 73 and in Ref_Name, runs the alarm, antenna and leap-second checks and
 * sleeps 3 s. query_constellation names the satellite systems from "gnssconf info". ThreadSrvLED
 * sets up the panel lines and repeats passes until stop_requested is set. A pressed lamp-test
 * button (pin 79 at 0) holds a pass in a loop, so those tests use a clock that acts on each sleep
 * or pauses for real.
 */
#include "panel/monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hw/register_command.h"
#include "reference/leap_second.h"
#include "panel_fixture.h"
#include "testing/wait.h"

namespace solvane {
namespace {

class MonitorTest : public PanelTest {
 protected:
  MonitorTest() { d.Command_Out.Gnss_Name.set("GPS"); }

  // ptpstat is run by its path inside the temporary root, so its answer must be keyed by that full
  // line.
  const std::string slave_query = tmp.path("/usr/bin/ptpstat") + " -s";
};

struct ReferenceCase {
  const char* description;
  bool ptp_slave;
  std::string answer;  // "ntpq -p", or "ptpstat -s" in PTP slave mode
  const char* led72;
  const char* led73;
  const char* ref_name;
};

TEST_F(MonitorTest, ReferenceStateShowsOnLedAndName) {
  // In PTP slave mode only the exact answer "slave" counts as synchronised; the same text ending
  // in a line feed gives no reference.
  const ReferenceCase cases[] = {
      {"GNSS", false, peer_table('*'), "1", "1", "GPS"},
      {"PPS", false, peer_table('o'), "0", "1", "GPS 1PPS"},
      {"none", false, peer_table(' '), "1", "0", "NULL"},
      {"PTP", true, "slave", "0", "1", "PTP"},
      {"PTP not synchronised", true, "slave\n", "1", "0", "NULL"},
  };
  for (const ReferenceCase& c : cases) {
    SCOPED_TRACE(c.description);
    d.fpga.ptpSlaveMode = c.ptp_slave ? 1 : 0;
    runner.answer(c.ptp_slave ? slave_query : "ntpq -p", c.answer);
    monitor_pass(d, insight);
    EXPECT_EQ(level(72), c.led72);
    EXPECT_EQ(level(73), c.led73);
    EXPECT_EQ(d.Command_Out.Ref_Name.str(), c.ref_name);
  }
}

TEST_F(MonitorTest, PtpSlaveModeRunsNoNtpPeerQuery) {
  d.fpga.ptpSlaveMode = 1;
  runner.answer(slave_query, "slave");
  monitor_pass(d, insight);
  EXPECT_EQ(runner.count("ntpq -p"), 0);
  EXPECT_EQ(runner.count(slave_query), 2) << "the reference decision and the alarm decision";
}

TEST_F(MonitorTest, FirstPassLogsEvenNoReference) {
  monitor_pass(d, insight);
  EXPECT_EQ(log_messages(), std::vector<std::string>{"Reference time: NULL"});
}

TEST_F(MonitorTest, EveryChangeOfReferenceLogsOneLine) {
  // The tallies *, o, *, * give GPS, GPS 1PPS, GPS, GPS; only the three changes are logged, and
  // Ref_Name_Logged keeps the last name written.
  for (char tally : {'*', 'o', '*', '*'}) {
    runner.answer("ntpq -p", peer_table(tally));
    monitor_pass(d, insight);
  }
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"Reference time: GPS",
                                                      "Reference time: GPS 1PPS",
                                                      "Reference time: GPS"}));
  EXPECT_EQ(d.Command_Out.Ref_Name_Logged.str(), "GPS");
}

TEST_F(MonitorTest, PassRunsTheSupervisorsAndSleepsThreeSeconds) {
  runner.answer("ntpq -p", peer_table('*'));
  runner.answer("ntpq -c rv", "tai=37, leapsec=201701010000\n");
  // Register 1 starts at 0x00C1 and must end at 0x01C1, with bit 8 set for the alarm relay; pin 87
  // at 0 makes the antenna supervision drive pin 85 to 0.
  fpga.set_register(1, 0x00C1);
  tmp.set_gpio(87, 0);

  monitor_pass(d, insight);

  EXPECT_EQ(fpga.register_value(1), 0x01C1u) << "alarm relay";
  EXPECT_EQ(level(85), "0") << "antenna supervision";
  EXPECT_EQ(d.Command_Out.Tai_Text.str(), "37") << "leap second";
  EXPECT_EQ(clock.slept(), std::chrono::seconds(3));
}

struct ConstellationCase {
  const char* description;
  std::string info;
  const char* name;
};

TEST_F(MonitorTest, ConstellationQueryNamesTheSystemsInUse) {
  // Only the first three lines are searched and the first navigation line decides. GPS alone or
  // GLONASS alone names that system; any other result, including no output or a refused query,
  // falls back to "GLONASS+GPS".
  const ConstellationCase cases[] = {
      {"GPS only", "receiver ok\nnavigation: GPS\n", "GPS"},
      {"GLONASS only", "navigation: GLONASS\n", "GLONASS"},
      {"both", "navigation: GPS GLONASS\n", "GLONASS+GPS"},
      {"neither", "navigation: Galileo\n", "GLONASS+GPS"},
      {"first navigation line counts", "navigation: GPS\nnavigation: GLONASS\n", "GPS"},
      {"not within three lines", "a\nb\nc\nnavigation: GPS\n", "GLONASS+GPS"},
      {"no output", "", "GLONASS+GPS"},
  };
  for (const ConstellationCase& c : cases) {
    SCOPED_TRACE(c.description);
    // Reset to GPS for each case, so the fallback shows as a change.
    d.Command_Out.Gnss_Name.set("GPS");
    runner.answer("gnssconf info", c.info);
    query_constellation(d);
    EXPECT_EQ(d.Command_Out.Gnss_Name.str(), c.name);
  }
  runner.refuse("gnssconf info");
  query_constellation(d);
  EXPECT_EQ(d.Command_Out.Gnss_Name.str(), "GLONASS+GPS");
}

TEST_F(MonitorTest, OnlyGpsNavigationShowsGpsWithPps) {
  runner.answer("gnssconf info", "navigation: GPS\n");
  query_constellation(d);
  runner.answer("ntpq -p", peer_table('o'));
  monitor_pass(d, insight);
  // The PPS reference name is the constellation name followed by " 1PPS".
  EXPECT_EQ(d.Command_Out.Ref_Name.str(), "GPS 1PPS");
}

// A clock whose sleeps run a test action, to change the board while a pass
// is held inside a loop.
class ActingClock final : public Clock {
 public:
  explicit ActingClock(std::function<void(int sleeps)> action) : action_(std::move(action)) {}
  std::time_t now() override { return 1772615100; }
  // gmtime_r ignores TZ, so the pass's local time does not depend on the host's zone.
  std::tm local_time(std::time_t t) override {
    std::tm result{};
    ::gmtime_r(&t, &result);
    return result;
  }
  // Counts the sleep and runs the action with the new count, without waiting, so the test can
  // change the board at chosen sleeps.
  void sleep_for(std::chrono::microseconds) override { action_(++sleeps_); }  // fake: acts, no wait
  int sleeps() const { return sleeps_; }

 private:
  std::function<void(int)> action_;
  int sleeps_ = 0;
};

TEST_F(MonitorTest, LampTestHoldsThePassWhileTheButtonIsPressed) {
  std::vector<std::string> lit_while_held;
  // At the first lamp-test pause the eight LEDs on pins 70 to 77 are sampled; at the fifth the
  // button (pin 79) is released, ending the hold.
  ActingClock lamp_clock([&](int sleeps) {
    if (sleeps == 1) {
      std::string all;
      for (int pin : {70, 71, 72, 73, 74, 75, 76, 77}) all += level(pin);
      lit_while_held.push_back(all);
    }
    if (sleeps == 5) tmp.set_gpio(79, 1);
  });
  // A second platform on the same root and runner, but with the acting clock, so the pass's sleeps
  // reach the action.
  Platform lamp_board(tmp.root(), lamp_clock, runner);
  RegisterCommand lamp_board_registers{lamp_board.root};
  Daemon daemon(lamp_board, lamp_board_registers);
  Insight daemon_insight;
  tmp.set_gpio(79, 0);

  monitor_pass(daemon, daemon_insight);

  EXPECT_EQ(lit_while_held, std::vector<std::string>{"11111111"});
  EXPECT_EQ(lamp_clock.sleeps(), 6) << "five lamp-test pauses until release, then the pass sleep";
}

TEST_F(MonitorTest, UnreadableButtonsAreNotPressed) {
  std::filesystem::remove_all(tmp.path("/sys/class/gpio/gpio79"));
  std::filesystem::remove_all(tmp.path("/sys/class/gpio/gpio88"));
  monitor_pass(d, insight);
  EXPECT_EQ(clock.slept(), std::chrono::seconds(3)) << "no lamp test, no factory defaults";
  EXPECT_TRUE(runner.shell_lines().empty());
}

TEST_F(MonitorTest, LampTestEndsWhenTheDaemonStops) {
  tmp.set_gpio(79, 0);
  // A real 1 ms pause per fake sleep keeps the held loop from spinning; the thread ends only
  // through stop_requested, and join waits on that.
  clock.set_real_pause(std::chrono::milliseconds(1));
  std::thread monitor([this] { monitor_pass(d, insight); });
  ASSERT_TRUE(wait_until([&] { return level(70) == "1"; }, std::chrono::seconds(10)));
  d.stop_requested = true;
  monitor.join();
}

std::string direction(const TempRoot& tmp, int pin) {
  // Building from c_str() stops at any NUL byte, and only the text before the first line feed is
  // kept, because in-place writes can leave older text after it.
  const std::string text =
      tmp.read("/sys/class/gpio/gpio" + std::to_string(pin) + "/direction").c_str();
  return text.substr(0, text.find('\n'));
}

TEST_F(MonitorTest, ThreadSetsUpTheLinesAndQueriesEveryTenthPass) {
  clock.set_real_pause(std::chrono::microseconds(200));
  std::thread monitor([this] { ThreadSrvLED(d, insight); });
  const bool three_queries = wait_until([&] { return runner.count("gnssconf info") >= 3; },
                                        std::chrono::seconds(30));
  d.stop_requested = true;
  monitor.join();
  ASSERT_TRUE(three_queries);

  for (int pin : {70, 71, 72, 73, 74, 75, 76, 77, 78, 96, 106, 118}) {
    EXPECT_EQ(direction(tmp, pin), "out") << pin;
  }
  for (int pin : {79, 86, 87, 88}) EXPECT_EQ(direction(tmp, pin), "in") << pin;
  EXPECT_EQ(level(96), "0");
  EXPECT_EQ(level(106), "1");
  EXPECT_EQ(level(118), "0");

  EXPECT_EQ(runner.shell_lines().front(), "adjtimex -t 10082");
  EXPECT_EQ(runner.count("adjtimex -t 10082"), 1);

  // Passes between queries, counted by their leap-second reads.
  std::vector<int> passes_between;
  // Starts at -1 so leap-second reads before the first constellation query are not counted; each
  // later query closes one interval.
  int passes = -1;
  for (const RecordingRunner::Call& call : runner.calls()) {
    if (call.line == "gnssconf info") {
      if (passes >= 0) passes_between.push_back(passes);
      passes = 0;
    } else if (call.line == "ntpq -c rv" && passes >= 0) {
      ++passes;
    }
  }
  ASSERT_GE(passes_between.size(), 2u);
  EXPECT_EQ(passes_between[0], 10);
  EXPECT_EQ(passes_between[1], 10);
}

// A worker started while the NTP daemon does not answer: the first query,
// though it read nothing, lets the loads go ahead, with the offset kept by
// the worker before, or on a cold boot on UTC as before.
struct StartOffsetCase {
  const char* description;
  const char* kept;  // null: no file (cold boot)
  std::int32_t leap_time;
};

TEST_F(MonitorTest, ThreadStartsWithTheKeptOffsetWhileTheNtpDaemonIsDown) {
  const StartOffsetCase cases[] = {
      {"restarted worker", "tai=37\n", 37},
      {"cold boot", nullptr, 0},
  };
  clock.set_real_pause(std::chrono::microseconds(200));
  for (const StartOffsetCase& c : cases) {
    SCOPED_TRACE(c.description);
    // Both cases share the runner, so the kept file is reset and query counts are measured from a
    // baseline taken before each worker starts.
    std::filesystem::remove(tmp.path(kKeptOffsetPath));
    if (c.kept != nullptr) tmp.write(kKeptOffsetPath, c.kept);
    Daemon worker(platform, registers);
    Insight worker_insight;
    runner.refuse("ntpq -c rv");
    const int queries = runner.count("ntpq -c rv");
    std::thread monitor([&worker, &worker_insight] { ThreadSrvLED(worker, worker_insight); });
    // leap_queried is raised by the worker's first leap-second query. Reading Leap_Time at that
    // moment shows the loads go ahead with the kept offset even though the query read nothing.
    const bool raised = wait_until([&] { return worker.start_order.leap_queried.load(); }, std::chrono::seconds(30));
    const std::int32_t at_raise = worker.transfer.Leap_Time.load();
    const int queries_at_raise = runner.count("ntpq -c rv");
    const bool queried = wait_until([&] { return runner.count("ntpq -c rv") > queries; }, std::chrono::seconds(30));
    worker.stop_requested = true;
    monitor.join();
    EXPECT_TRUE(raised);
    EXPECT_TRUE(queried);
    EXPECT_EQ(at_raise, c.leap_time);
    EXPECT_EQ(worker.transfer.Leap_Time.load(), c.leap_time);
    EXPECT_GT(queries_at_raise, queries) << "raised by the first query";
  }
}

}  // namespace
}  // namespace solvane
