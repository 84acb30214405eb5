// The handled seconds on the board: status files every second, time loads
// confirmed with the right seconds, the control word, qualification after 60
// good seconds, and the oscillator pulled onto the GNSS pulse.
#include <array>
#include <cmath>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "board/civil_time.h"
#include "board/fpga_model.h"
#include "e2e_support.h"

namespace solvane {
namespace {

constexpr std::uint16_t kQualifiedBits = 0x18C0;  // CTRL_QUAL_A and CTRL_QUAL_B
constexpr std::uint16_t kOneStepBit = 0x0020;

// The graph file of the minute that holds unix_seconds (UTC on the board).
std::string graph_file(std::int64_t unix_seconds) {
  const CivilTime t = civil_time(unix_seconds);
  char name[96];
  std::snprintf(name, sizeof name, "/ramcache/solvane/ptp_data_%d~%02d~%02d_%02d-%02d", t.year, t.month, t.day,
                t.hour, t.minute);
  return name;
}

class Seconds : public DaemonOnBoard {
 protected:
  // Waits until `pulses` pulses in a row have the board's phase figure
  // (`field`) within limit_ns.
  bool holds_within(double BoardStatus::*field, double limit_ns, int pulses, std::chrono::seconds timeout) {
    int within = 0;
    int last_pulse = 0;
    return wait_for(
        [&] {
          const BoardStatus status = board_status();
          if (status.pulses == last_pulse) return false;
          last_pulse = status.pulses;
          within = std::fabs(status.*field) <= limit_ns ? within + 1 : 0;
          return within >= pulses;
        },
        timeout);
  }
};

TEST_F(Seconds, StatusEverySecondTimeLoadsRightControlWordAsDecided) {
  control("traffic ptp 5 6");
  control("traffic ntp 7 8");
  start();
  // Right loads need the TAI offset, which the monitor's first pass reads.
  ASSERT_TRUE(wait_for([&] { return board_status().fpga.loads.right_in_a_row >= 5; }, 40s));
  // How many loads a busy machine leaves unconfirmed is load's figure; that
  // none is left so is judged in virtual time (tests/virtual/laws_test.cpp).
  const TimeLoads loads = board_status().fpga.loads;
  EXPECT_EQ(loads.last_loaded, loads.last_expected);

  // Each second's status files show that second.
  std::set<std::string> times;
  ASSERT_TRUE(wait_for(
      [&] {
        const std::string time = snmp()["time"];
        if (!time.empty()) times.insert(time);
        return times.size() >= 4;
      },
      20s));

  const std::uint16_t control_word = board_status().fpga.control;
  EXPECT_EQ(control_word & kQualifiedBits, kQualifiedBits);
  EXPECT_EQ(control_word & kCtrlAlarm, kCtrlAlarm);
  EXPECT_EQ(control_word & kCtrlSync, 0);
  EXPECT_EQ(control_word & kOneStepBit, 0);

  const auto values = snmp();
  EXPECT_EQ(values.at("taiOffset"), "37");
  EXPECT_EQ(values.at("jitter"), "10000");
  EXPECT_EQ(values.at("refTime"), "GLONASS+GPS");
  EXPECT_EQ(values.at("antenna"), "Ok");
  EXPECT_EQ(std::abs(std::strtol(values.at("offset").c_str(), nullptr, 10)) % 10, 0);
  // The last second's packets (a second the daemon skipped under load
  // shows an old slot, so the row is awaited).
  EXPECT_TRUE(wait_for(
      [&] {
        const std::string page = html();
        return page.find("<td>Request per Second:</td> <td><b>5</b></td> <td><b>7</b></td>") !=
                   std::string::npos &&
               page.find("<td>Response per Second:</td> <td><b>6</b></td> <td><b>8</b></td>") !=
                   std::string::npos;
      },
      10s));
  EXPECT_NE(html().find("Uptime from:"), std::string::npos);
}

// The "Request per Minute:" row of the status page: the minute figures of
// PTP and NTP, then their running sums of the last 60 second slots.
std::optional<std::array<long, 4>> minute_row(const std::string& page) {
  std::size_t at = page.find("<td>Request per Minute:</td>");
  if (at == std::string::npos) return std::nullopt;
  std::array<long, 4> row{};
  for (long& value : row) {
    at = page.find("<b>", at);
    if (at == std::string::npos) return std::nullopt;
    at += 3;
    char* end = nullptr;
    value = std::lround(std::strtod(page.c_str() + at, &end));
    if (end == page.c_str() + at) return std::nullopt;
  }
  return row;
}

// The PTP and the NTP reader of a handled second fill the same second slot,
// the slot of that second: with constant counts every figure is the
// per-second count times the seconds handled, the same number of seconds
// for both protocols. Most telling in the first minute after a start, while
// slots of seconds not handled are still empty.
TEST_F(Seconds, MinuteFiguresCountEveryHandledSecond) {
  constexpr long kPtp = 20;
  constexpr long kNtp = 7;
  control("traffic ptp " + std::to_string(kPtp) + " " + std::to_string(kPtp));
  control("traffic ntp " + std::to_string(kNtp) + " " + std::to_string(kNtp));
  start();
  std::set<std::string> mismatches;
  int rows_after_minute = 0;
  const bool done = wait_for(
      [&] {
        const auto row = minute_row(html());
        if (!row) return false;
        const auto [ptp_minute, ntp_minute, ptp_window, ntp_window] = *row;
        const auto check = [&](const char* figure, long ptp, long ntp) {
          // Each reader takes its own local time, so a second handled late
          // on a busy machine may fall into different slots for the two.
          if (ptp % kPtp != 0 || ntp % kNtp != 0 || std::abs(ptp / kPtp - ntp / kNtp) > 1) {
            mismatches.insert(std::string(figure) + " PTP " + std::to_string(ptp) + " NTP " + std::to_string(ntp));
          }
        };
        check("last 60 s", ptp_window, ntp_window);
        if (ptp_minute == 0 && ntp_minute == 0) return false;
        check("minute", ptp_minute, ntp_minute);
        return ++rows_after_minute >= 20;
      },
      100s);
  EXPECT_TRUE(done);
  EXPECT_TRUE(mismatches.empty()) << ::testing::PrintToString(mismatches);
}

// The deadlines are generous: on a loaded machine the daemon skips seconds,
// and the sixty good seconds take longer to come.
TEST_F(Seconds, QualifiedAfterSixtyGoodSecondsThenDisciplined) {
  start();
  ASSERT_TRUE(wait_for([&] { return (board_status().fpga.control & kCtrlSync) != 0; }, 600s));
  // Sixty good seconds at the least: the count starts with the first handled pulse.
  EXPECT_GE(board_status().pulses, 60);
  ASSERT_TRUE(wait_for([&] { return exists("/mnt/D/usr/bin/Solvane/dac_voltage"); }, 60s));
  const auto dac = parse_dac(read("/mnt/D/usr/bin/Solvane/dac_voltage"));
  ASSERT_TRUE(dac.has_value());
  EXPECT_NEAR(*dac, kDacMid, 2000);

  // This minute's graph file (or the next one's, at a minute boundary).
  RealBoardClock clock;
  const std::int64_t now = whole_seconds(clock.now_ns());
  ASSERT_TRUE(wait_for([&] { return !read(graph_file(now)).empty() || !read(graph_file(now + 60)).empty(); },
                       60s));
  const std::string graph = read(graph_file(now)) + read(graph_file(now + 60));
  EXPECT_EQ(graph.rfind("[new Date(\"", 0), 0u);
  // The jitter estimate now moves in qualified seconds.
  EXPECT_TRUE(wait_for([&] { return snmp()["jitter"] != "10000"; }, 60s));
}

// A board that replaces its line files by rename, as many programs write
// files, has its seconds handled as one that writes them in place: line 19
// read high and then low again at every pulse.
TEST_F(Seconds, HandledWhenTheBoardReplacesItsLineFiles) {
  control("lines rename");
  start();
  EXPECT_TRUE(wait_for_seconds(5, 60s));
  EXPECT_TRUE(wait_for([&] { return board_status().fpga.loads.right_in_a_row >= 3; }, 60s));
}

// The fixed law steers the board's oscillator onto the GNSS pulse (with the
// time-code test off it steers from the first second) and pulls a local
// pulse that falls behind forward again. How close and how fast is judged in
// virtual time (tests/virtual/laws_test.cpp), where load cannot move it;
// here the bounds are loose enough for a machine at a load of 20 and more,
// where the daemon skips seconds.
TEST_F(Seconds, OscillatorIsSteeredOntoTheGnssPulse) {
  write("/mnt/D/usr/bin/Solvane/boot.cfg", "[ALARMCTRL]\noff\n[NMEA]\noff\n[Emulator]\n0\n");
  start();
  ASSERT_TRUE(wait_for([&] { return (board_status().fpga.control & kCtrlSync) != 0; }, 30s));
  ASSERT_TRUE(holds_within(&BoardStatus::measured_ns, 100.0, 10, 300s))
      << "phase " << board_status().phase_ns << " ns";
  ASSERT_TRUE(wait_for([&] { return exists("/mnt/D/usr/bin/Solvane/dac_voltage"); }, 10s));
  const auto dac = parse_dac(read("/mnt/D/usr/bin/Solvane/dac_voltage"));
  ASSERT_TRUE(dac.has_value());
  EXPECT_NEAR(*dac, kDacMid - 20, 200) << "steered towards the board's 2e-9";

  control("osc phase -300");
  ASSERT_TRUE(wait_for([&] { return snmp_number("offset") < -200; }, 30s));
  EXPECT_TRUE(holds_within(&BoardStatus::measured_ns, 100.0, 10, 300s))
      << "phase " << board_status().phase_ns << " ns";
}

// The adaptive law, chosen in boot.cfg, runs in the daemon, publishes its
// estimates and holds the pulse. Its figures (the sensitivity it measures,
// the frequency word) depend on the seconds it is given, which load takes
// away: they are judged in virtual time (tests/virtual/laws_test.cpp).
TEST_F(Seconds, AdaptiveLawHoldsThePulseClose) {
  write("/mnt/D/usr/bin/Solvane/boot.cfg", "[ALARMCTRL]\noff\n[NMEA]\noff\n[Emulator]\n0\n[DISCIPLINE]\nadaptive\n");
  start();
  ASSERT_TRUE(wait_for([&] { return (board_status().fpga.control & kCtrlSync) != 0; }, 30s));
  ASSERT_TRUE(holds_within(&BoardStatus::phase_ns, 100.0, 10, 300s))
      << "phase " << board_status().phase_ns << " ns";
  const auto status = nlohmann::json::parse(read("/ramcache/solvane/status.json"), nullptr, false);
  ASSERT_FALSE(status.is_discarded());
  const auto& law = status["discipline"]["law"];
  EXPECT_EQ(law["name"], "adaptive");
  // Within what the law allows itself: 5e-13 to 2e-9 per step, a DAC word.
  ASSERT_TRUE(law["sensitivity_per_step"].is_number());
  EXPECT_GE(law["sensitivity_per_step"].get<double>(), 5e-13);
  EXPECT_LE(law["sensitivity_per_step"].get<double>(), 2e-9);
  ASSERT_TRUE(law["frequency_dac"].is_number());
  EXPECT_GE(law["frequency_dac"].get<double>(), 0);
  EXPECT_LE(law["frequency_dac"].get<double>(), 65535);
  const auto dac = parse_dac(read("/mnt/D/usr/bin/Solvane/dac_voltage"));
  ASSERT_TRUE(dac.has_value());
  EXPECT_NEAR(*dac, kDacMid - 20, 200);
}

}  // namespace
}  // namespace solvane
