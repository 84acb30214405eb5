// Control commands, scenario files and the state file they end up in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board_state.h"
#include "board/control.h"
#include "board/scenario.h"

namespace solvane {
namespace {

struct GoodCommand {
  const char* line;
  ControlKind kind;
};

// Every line here must parse with an empty error string and report its kind. The list includes the
// upper edges that are still accepted, such as drag 100000, step 999999999, seconds ±86400 and
// flywheel 0 0. It also includes a February 29 in a leap year and a padded line with repeated
// blanks.
TEST(ControlCommands, EveryDocumentedFormParses) {
  const GoodCommand commands[] = {
      {"gnss lost", ControlKind::kGnss},
      {"gnss locked", ControlKind::kGnss},
      {"gnss spoof drag 10", ControlKind::kGnssSpoofDrag},
      {"gnss spoof drag -0.5", ControlKind::kGnssSpoofDrag},
      {"gnss spoof drag 100000", ControlKind::kGnssSpoofDrag},
      {"gnss spoof step -2500", ControlKind::kGnssSpoofStep},
      {"gnss spoof step 999999999", ControlKind::kGnssSpoofStep},
      {"gnss spoof seconds 3600", ControlKind::kGnssSpoofSeconds},
      {"gnss spoof seconds -86400", ControlKind::kGnssSpoofSeconds},
      {"gnss spoof off", ControlKind::kGnssSpoofOff},
      {"gnss flywheel 60 -20", ControlKind::kGnssFlywheel},
      {"gnss flywheel 0 0", ControlKind::kGnssFlywheel},
      {"timecode frozen", ControlKind::kTimecodeFrozen},
      {"timecode decimals 3", ControlKind::kTimecodeDecimals},
      {"nav GPS+GLONASS", ControlKind::kNavigation},
      {"ntp pps", ControlKind::kNtp},
      {"ntp reselect 0", ControlKind::kNtpReselect},
      {"tai 37", ControlKind::kTai},
      {"leapsec 201701010000", ControlKind::kLeapsec},
      {"leap insert 20261231", ControlKind::kLeapInsert},
      {"leap insert 20280229", ControlKind::kLeapInsert},
      {"leap delete 20261231", ControlKind::kLeapDelete},
      {"leap report error", ControlKind::kLeapReport},
      {"leap report no-oop", ControlKind::kLeapReport},
      {"leap report states", ControlKind::kLeapReport},
      {"leap report ok", ControlKind::kLeapReport},
      {"ptp role slaveonly", ControlKind::kPtpRole},
      {"ptp onestep on", ControlKind::kPtpOneStep},
      {"ptp sync off", ControlKind::kPtpSync},
      {"antenna short on", ControlKind::kAntennaShort},
      {"antenna open off", ControlKind::kAntennaOpen},
      {"button defaults press", ControlKind::kButtonDefaults},
      {"button lamp release", ControlKind::kButtonLamp},
      {"status-input 0", ControlKind::kStatusInput},
      {"lines rename", ControlKind::kLineWrites},
      {"lines in-place", ControlKind::kLineWrites},
      {"traffic ptp 10 12", ControlKind::kTraffic},
      {"traffic ntp invalid", ControlKind::kTraffic},
      {"over 2", ControlKind::kOverCondition},
      {"spi fail transfer -1", ControlKind::kSpiFail},
      {"spi fail mode-read 3 hangup", ControlKind::kSpiFail},
      {"spi ok", ControlKind::kSpiOk},
      {"tool ntpq hang", ControlKind::kTool},
      {"tool spiWrite missing", ControlKind::kTool},
      {"tool fpgaload slow 5", ControlKind::kTool},
      {"tool cp slow 600", ControlKind::kTool},
      {"osc gain 3e-12", ControlKind::kOscillator},
      {"osc phase -250", ControlKind::kOscillatorPhase},
      {"  gnss   lost  ", ControlKind::kGnss},
  };
  // A fresh ControlCommand for each line keeps one parse from leaning on fields left by another,
  // and streaming c.line names the line that failed.
  for (const GoodCommand& c : commands) {
    ControlCommand command;
    EXPECT_EQ(parse_control(c.line, &command), "") << c.line;
    EXPECT_EQ(command.kind, c.kind) << c.line;
  }
}

// The command object is reused on purpose, so each assertion checks only fields that the latest
// line sets.
TEST(ControlCommands, ValuesLandWhereTheBoardLooks) {
  ControlCommand command;
  ASSERT_EQ(parse_control("traffic ntp 5 6", &command), "");
  EXPECT_TRUE(command.ntp_protocol);
  EXPECT_EQ(command.traffic.ntp_requests, 5);
  EXPECT_EQ(command.traffic.ntp_responses, 6);
  ASSERT_EQ(parse_control("traffic ptp invalid", &command), "");
  // The word invalid stores 0xFFFF, the no-count value that the FPGA model answers as FF FF; as a
  // plain number 65535 is refused in the bad list.
  EXPECT_EQ(command.traffic.ptp_requests, 0xFFFF);
  // One line fills four fields: the request, its number, the fault and the status the fault
  // returns.
  ASSERT_EQ(parse_control("spi fail bits-write 2 status 22", &command), "");
  EXPECT_EQ(command.request, SpiRequest::kWriteBits);
  EXPECT_EQ(command.number, 2);
  EXPECT_EQ(command.fault, SpiFault::kStatus);
  EXPECT_EQ(command.fault_status, 22);
  ASSERT_EQ(parse_control("osc offset -1.5e-9", &command), "");
  EXPECT_EQ(command.parameter, OscillatorParam::kOffset);
  EXPECT_DOUBLE_EQ(command.value, -1.5e-9);
  ASSERT_EQ(parse_control("gnss spoof drag -12.5", &command), "");
  EXPECT_DOUBLE_EQ(command.value, -12.5);
  ASSERT_EQ(parse_control("gnss spoof step 40", &command), "");
  EXPECT_DOUBLE_EQ(command.value, 40);
  // Spoofed seconds are whole and land in number, not value; flywheel below splits its two words,
  // seconds into number and drift into value.
  ASSERT_EQ(parse_control("gnss spoof seconds -3600", &command), "");
  EXPECT_EQ(command.number, -3600);
  ASSERT_EQ(parse_control("gnss flywheel 120 7.5", &command), "");
  EXPECT_EQ(command.number, 120);
  EXPECT_DOUBLE_EQ(command.value, 7.5);
}

// Each line must come back with a non-empty reason. The lines cover missing or extra words, words
// where numbers belong, units, nan and inf, and values just past the accepted edges (100001, 1e9,
// ±86401, 601). They also cover fractions where whole numbers are needed, impossible dates
// (February 31, February 29 of a common year) and unknown commands.
TEST(ControlCommands, MistakesAreRefusedWithAReason) {
  const char* const bad[] = {
      "",
      "gnss",
      "gnss maybe",
      "gnss lost now",
      "gnss spoof",
      "gnss spoof drag",
      "gnss spoof drag fast",
      "gnss spoof drag 10ns",
      "gnss spoof drag nan",
      "gnss spoof drag inf",
      "gnss spoof drag 100001",
      "gnss spoof drag -1e6",
      "gnss spoof step 1e9",
      "gnss spoof step -1000000000",
      "gnss spoof step",
      "gnss spoof seconds 1.5",
      "gnss spoof seconds 86401",
      "gnss spoof seconds -86401",
      "gnss spoof seconds hour",
      "gnss spoof seconds 99999999999",
      "gnss spoof off now",
      "gnss spoof on",
      "gnss flywheel",
      "gnss flywheel 60",
      "gnss flywheel -1 5",
      "gnss flywheel 86401 5",
      "gnss flywheel 60 200000",
      "gnss flywheel 60 slow",
      "gnss flywheel 2.5 5",
      "timecode decimals 4",
      "nav GALILEO",
      "tai 100",
      "tai -1",
      "leapsec 2017",
      "leapsec 2017010100xx",
      "leap insert",
      "leap insert 2026123",
      "leap insert 20260231",
      "leap insert 20270229",
      "leap remove 20261231",
      "leap delete 20260231",
      "leap report",
      "leap report sometimes",
      "ptp role boss",
      "button power press",
      "status-input 2",
      "lines",
      "lines atomic",
      "traffic ptp 10",
      "traffic ptp 65535 0",
      "traffic udp 1 1",
      "over 3",
      "spi fail transfer 0",
      "spi fail everything 1",
      "spi fail transfer 1 burn",
      "tool sh missing",
      "tool ntpq broken",
      "tool cp slow",
      "tool cp slow 0",
      "tool cp slow 601",
      "tool cp slow 2.5",
      "tool cp hang 5",
      "osc gain fast",
      "osc offset nan",
      "osc jitter -5",
      "reboot",
  };
  // Quoting the line makes the empty and blank-padded cases readable in a failure message.
  for (const char* line : bad) {
    ControlCommand command;
    EXPECT_NE(parse_control(line, &command), "") << "\"" << line << "\"";
  }
}

// Text from # to the end of a line and blank lines are skipped. The remaining events are sorted by
// time, and events at equal times keep their order in the file.
TEST(Scenario, TimedCommandsInTimeOrderWithCommentsSkipped) {
  const std::string text =
      "# a receiver outage\n"
      "\n"
      "30 gnss locked   # back\n"
      "10.5 gnss lost\n"
      "0 traffic ptp 4 4\n"
      "10.5 ntp down\n";
  std::vector<ScenarioEvent> events;
  std::string error;
  ASSERT_TRUE(parse_scenario(text, &events, &error)) << error;
  // Six lines of text give four events, one for each timed command.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].command, "traffic ptp 4 4");
  EXPECT_DOUBLE_EQ(events[1].at_s, 10.5);
  EXPECT_EQ(events[1].command, "gnss lost");
  EXPECT_EQ(events[2].command, "ntp down");  // same time: file order kept
  EXPECT_EQ(events[3].command, "gnss locked");
  EXPECT_EQ(events[3].line, 3);
}

// The simulation's own line is taken only where the caller names it.
TEST(Scenario, ACallersOwnCommandIsTakenOnlyWhenNamed) {
  // worker restart is not a board command, so the second line fails unless the caller lists it.
  const std::string text = "300 ntp down\n400 worker restart\n";
  std::vector<ScenarioEvent> events;
  std::string error;
  EXPECT_FALSE(parse_scenario(text, &events, &error));
  // rfind with position 0 tests that the error starts with the prefix, here the offending line's
  // number.
  EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
  // The fourth argument lists the caller's own commands, which are accepted as they stand after
  // the time.
  ASSERT_TRUE(parse_scenario(text, &events, &error, {"worker restart"})) << error;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].command, "worker restart");
  EXPECT_EQ(events[1].line, 2);
}

// A caller's command that ends in a blank takes an argument, and only with
// one.
TEST(Scenario, ACallersCommandWithAnArgument) {
  std::vector<ScenarioEvent> events;
  std::string error;
  // The trailing blank in "eio on " lets any argument follow it, and the event keeps the whole
  // text, argument included.
  ASSERT_TRUE(parse_scenario("300 eio on /ramcache/solvane\n", &events, &error, {"eio on "})) << error;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].command, "eio on /ramcache/solvane");
  EXPECT_FALSE(parse_scenario("300 eio on\n", &events, &error, {"eio on "}));
  EXPECT_EQ(error.rfind("line 1:", 0), 0u) << error;
}

// Each case pairs a scenario with the line number its error must start with.
TEST(Scenario, BadLineIsNamed) {
  struct Case {
    const char* text;
    const char* error_start;
  };
  // The cases are a time that is not a number, an unknown command counted past a blank line, a
  // negative time, and a time with nothing after it.
  const Case cases[] = {
      {"5 gnss lost\nsoon gnss locked\n", "line 2:"},
      {"5 gnss lost\n\n7 gnss fine\n", "line 3:"},
      {"-1 gnss lost\n", "line 1:"},
      {"12\n", "line 1:"},
  };
  for (const Case& c : cases) {
    std::vector<ScenarioEvent> events;
    std::string error;
    EXPECT_FALSE(parse_scenario(c.text, &events, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
  }
}

// Comparing the text of the parsed settings with the text of the original covers every written
// field without naming each one.
TEST(StateFile, SettingsSurviveTheRoundTrip) {
  BoardSettings s;
  s.running = true;
  s.gnss_locked = false;
  s.timecode_frozen = true;
  s.frozen_time = "010203";
  s.timecode_decimals = 3;
  s.navigation = "GLONASS";
  s.ntp = NtpPeer::kPps;
  s.ntp_selected_from = 1796416870;
  s.tai = 36;
  s.gnss_seconds = -3600;
  s.leapsec = "201507010000";
  s.leap_insert = "20261231";
  s.leap_inserted = true;
  s.leap_delete = "20270630";
  s.leap_deleted = true;
  s.ptp_slaveonly = true;
  s.ptp_onestep = true;
  s.ptp_synchronised = false;
  s.antenna_short = true;
  s.status_input = 0;
  s.traffic.ntp_requests = 0xFFFF;
  s.tools["ntpq"] = ToolMode::kHang;
  s.tools["gnssconf"] = ToolMode::kGarbage;
  s.tools["cp"] = ToolMode::kSlow;
  s.tool_delays_s["cp"] = 5;
  // The round trip goes from settings to text, back to settings, and then to text again.
  const BoardSettings back = parse_settings(settings_text(s));
  EXPECT_EQ(settings_text(back), settings_text(s));
  EXPECT_EQ(back.tool_mode("ntpq"), ToolMode::kHang);
  EXPECT_EQ(back.tool_mode("cp"), ToolMode::kSlow);
  EXPECT_EQ(back.tool_delay_s("cp"), 5);
  // ntpq has a mode but no delay, so its delay reads 0.
  EXPECT_EQ(back.tool_delay_s("ntpq"), 0);
  // A tool that was never set answers kOk.
  EXPECT_EQ(back.tool_mode("ntptime"), ToolMode::kOk);
}

// None of these lines may change a default. They include unreadable values, an unknown peer, a
// slow tool without its delay, an empty key, a line with no equals sign, stray control bytes and a
// seconds value far past a day.
TEST(StateFile, DamagedStateFallsBackToTheDefaults) {
  const BoardSettings defaults;
  const BoardSettings damaged = parse_settings(
      "gnss_locked=maybe\ntai=3x\nntp=sideways\ntool.ntpq=slow\n=nothing\nno equals sign\n\x01\x02"
      "\ngnss_seconds=99999999999\n");
  EXPECT_EQ(settings_text(damaged), settings_text(defaults));
  // Empty text gives the defaults as well.
  EXPECT_EQ(settings_text(parse_settings("")), settings_text(defaults));
}

}  // namespace
}  // namespace solvane
