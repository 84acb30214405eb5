// The stand-in tools, checked at the lines, positions and words the daemon
// reads from them; and their behaviour as programs (log, modes, loader).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "board/board_files.h"
#include "board/tools.h"
#include "board_test_support.h"

namespace solvane {
namespace {

constexpr std::int64_t kNow = seconds_ns(kFriday204103) + 176197000;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

TEST(Ntptime, SecondLineCarriesTheTimestampAndTheDateWords) {
  const auto lines = lines_of(ntptime_text(kNow, 37));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "  time eebda3df.2d1b3f20  Fri, Dec  4 2026 20:41:03.176, (.176197),");
  const auto words = words_of(lines[1]);
  ASSERT_GE(words.size(), 7u);
  EXPECT_EQ(words[1], "eebda3df.2d1b3f20");
  EXPECT_EQ(words[3], "Dec");
  EXPECT_EQ(words[4], "4");
  EXPECT_EQ(words[5], "2026");
  EXPECT_EQ(words[6], "20:41:03.176,");
  EXPECT_LE(lines[1].size(), 99u);
}

TEST(Ntptime, NtpSecondsAreUnixSecondsFrom1900) {
  EXPECT_EQ(ntp_seconds(0), 2208988800u);
  EXPECT_EQ(ntp_fraction(500000000), 0x80000000u);
  // Just before a second boundary the seconds have not moved on yet.
  EXPECT_EQ(ntp_seconds(seconds_ns(10) - 1), 2208988809u);
}

struct ClockvarCase {
  const char* description;
  bool locked;
  int decimals;
  std::size_t letter_at;
  char letter;
};

class Clockvar : public ::testing::TestWithParam<ClockvarCase> {};

TEST_P(Clockvar, ThirdLineHoldsTimeOfDayAndValidityAtFixedPositions) {
  const ClockvarCase& c = GetParam();
  BoardSettings settings;
  settings.gnss_locked = c.locked;
  settings.timecode_decimals = c.decimals;
  const auto lines = lines_of(ntpq_clockvar_text(settings, kNow));
  ASSERT_GE(lines.size(), 3u) << c.description;
  const std::string& line = lines[2];
  ASSERT_GT(line.size(), 28u);
  EXPECT_LE(line.size(), 99u);
  EXPECT_EQ(line.substr(17, 6), "204103") << c.description;
  EXPECT_EQ(line[c.letter_at], c.letter) << c.description;
  // Only the position for these decimals holds a letter the daemon looks at.
  const std::size_t other = c.letter_at == 27 ? 28 : 27;
  EXPECT_NE(line[other], 'A') << c.description;
}

INSTANTIATE_TEST_SUITE_P(Cases, Clockvar,
                         ::testing::Values(ClockvarCase{"two decimals, valid", true, 2, 27, 'A'},
                                           ClockvarCase{"three decimals, valid", true, 3, 28, 'A'},
                                           ClockvarCase{"two decimals, no fix", false, 2, 27, 'V'},
                                           ClockvarCase{"three decimals, no fix", false, 3, 28, 'V'}));

TEST(Clockvar, FrozenTimeCodeKeepsItsTimeOfDay) {
  BoardSettings settings;
  settings.timecode_frozen = true;
  settings.frozen_time = "123456";
  for (int second = 0; second < 3; ++second) {
    const auto lines = lines_of(ntpq_clockvar_text(settings, kNow + seconds_ns(second)));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2].substr(17, 6), "123456");
  }
}

TEST(Clockvar, TimeCodeCarriesAValidChecksum) {
  const auto line = lines_of(ntpq_clockvar_text(BoardSettings{}, kNow))[2];
  const auto dollar = line.find('$');
  const auto star = line.find('*');
  ASSERT_NE(star, std::string::npos);
  unsigned sum = 0;
  for (std::size_t i = dollar + 1; i < star; ++i) sum ^= static_cast<unsigned char>(line[i]);
  EXPECT_EQ(std::stoul(line.substr(star + 1, 2), nullptr, 16), sum);
}

struct PeerCase {
  const char* description;
  NtpPeer peer;
  bool locked;
  std::int64_t selected_from;
  bool system_peer;  // "*G"
  bool pps_peer;     // "oG"
};

class PeerTable : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerTable, TallyInFrontOfTheGnssClock) {
  const PeerCase& c = GetParam();
  BoardSettings settings;
  settings.ntp = c.peer;
  settings.gnss_locked = c.locked;
  settings.ntp_selected_from = c.selected_from;
  const std::string text = ntpq_peers_text(settings, kNow);
  EXPECT_NE(text.find("GPS_NMEA"), std::string::npos) << c.description;
  EXPECT_EQ(text.find("*G") != std::string::npos, c.system_peer) << c.description;
  EXPECT_EQ(text.find("oG") != std::string::npos, c.pps_peer) << c.description;
  EXPECT_LE(text.size(), 1024u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerTable,
    ::testing::Values(PeerCase{"auto, locked: system peer", NtpPeer::kAuto, true, 0, true, false},
                      PeerCase{"auto, no fix: not selected", NtpPeer::kAuto, false, 0, false, false},
                      PeerCase{"auto, fix regained, still reselecting", NtpPeer::kAuto, true,
                               kFriday204103 + 3, false, false},
                      PeerCase{"auto, reselection over", NtpPeer::kAuto, true, kFriday204103, true, false},
                      PeerCase{"PPS peer", NtpPeer::kPps, true, 0, false, true},
                      PeerCase{"candidate only", NtpPeer::kCandidate, true, 0, false, false}));

TEST(PeerTable, DaemonDownListsNothing) {
  BoardSettings settings;
  settings.ntp = NtpPeer::kDown;
  EXPECT_EQ(ntpq_peers_text(settings, kNow), "");
  EXPECT_EQ(ntpq_clockvar_text(settings, kNow), "");
  EXPECT_EQ(ntpq_rv_text(settings, kNow), "");
}

TEST(SystemVariables, TaiAndLeapDateStandOnOneLineWithinTheFirstTen) {
  BoardSettings settings;
  settings.tai = 7;
  settings.leapsec = "201701010000";
  const auto lines = lines_of(ntpq_rv_text(settings, kNow));
  ASSERT_LE(lines.size(), 10u);
  int found = 0;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 254u);
    if (line.find("tai=7,") != std::string::npos && line.find("leapsec=201701010000") != std::string::npos) {
      ++found;
    }
  }
  EXPECT_EQ(found, 1);
}

struct PtpCase {
  bool slaveonly;
  bool onestep;
  bool synchronised;
  const char* option;
  const char* answer;
};

TEST(Ptpstat, OneWordWithoutLineFeed) {
  const PtpCase cases[] = {
      {true, false, true, "-r", "slaveonly"}, {false, false, true, "-r", "master"},
      {false, true, true, "-onestep", "OneStep"}, {false, false, true, "-onestep", "TwoStep"},
      {true, false, true, "-s", "slave"},     {true, false, false, "-s", "listening"},
      {false, false, true, "-s", "master"},
  };
  for (const PtpCase& c : cases) {
    BoardSettings settings;
    settings.ptp_slaveonly = c.slaveonly;
    settings.ptp_onestep = c.onestep;
    settings.ptp_synchronised = c.synchronised;
    EXPECT_EQ(ptpstat_text(settings, c.option), c.answer) << c.option;
  }
}

TEST(Gnssconf, NavigationLineAmongTheFirstThree) {
  BoardSettings settings;
  for (const char* navigation : {"GPS", "GLONASS", "GPS+GLONASS"}) {
    settings.navigation = navigation;
    const auto lines = lines_of(gnssconf_text(settings));
    ASSERT_GE(lines.size(), 3u);
    int hits = 0;
    for (int i = 0; i < 3; ++i) {
      if (lines[i].find("navigation") != std::string::npos) {
        ++hits;
        EXPECT_EQ(lines[i], std::string("navigation: ") + navigation);
      }
    }
    EXPECT_EQ(hits, 1);
  }
}

// The programs as the daemon runs them: through the board's files.
class ToolProgram : public ::testing::Test {
 protected:
  ToolProgram() : clock(kNow) {
    std::string error;
    CreateOptions options;
    options.bin_dir = SOLVANE_BIN_DIR;
    EXPECT_TRUE(create_board_root(dir.path(), options, &error)) << error;
  }
  void set(const BoardSettings& settings) {
    ASSERT_TRUE(write_file_whole(state_path(dir.path()), settings_text(settings)));
  }
  ToolResult call(const std::string& name, const std::vector<std::string>& args) {
    return run_tool(dir.path(), name, args, clock);
  }

  ScratchDir dir;
  ManualClock clock;
};

TEST_F(ToolProgram, EveryCallIsLoggedWithItsArguments) {
  call("hwclock", {"-u", "-w"});
  call("ifconfig", {"eth0", "192.168.2.100", "netmask", "255.255.255.0"});
  const auto log = read_log(dir.path());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].name, "hwclock");
  EXPECT_EQ(log[0].args, "-u -w");
  EXPECT_NEAR(log[0].time, static_cast<double>(kNow) / 1e9, 1e-5);
  EXPECT_EQ(log[1].args, "eth0 192.168.2.100 netmask 255.255.255.0");
}

TEST_F(ToolProgram, HostCommandsAreOnlyRecorded) {
  for (const char* name : {"hwclock", "adjtimex", "ifconfig", "riruva", "fwversion", "agetty"}) {
    const ToolResult result = call(name, {"-x"});
    EXPECT_EQ(result.status, 0) << name;
    EXPECT_EQ(result.out, "") << name;
  }
  // pidof names no process, so "kill -9 `pidof agetty`" kills nothing.
  const ToolResult pidof = call("pidof", {"agetty"});
  EXPECT_EQ(pidof.out, "");
  EXPECT_NE(pidof.status, 0);
}

TEST_F(ToolProgram, HangingToolAnswersOnceItIsReleased) {
  BoardSettings settings;
  settings.running = true;
  settings.tools["ntptime"] = ToolMode::kHang;
  set(settings);
  int sleeps = 0;
  clock.on_sleep = [&] {
    if (++sleeps == 5) {
      settings.tools.clear();
      set(settings);
    }
  };
  const ToolResult result = call("ntptime", {});
  EXPECT_EQ(sleeps, 5);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("  time "), std::string::npos);
}

TEST_F(ToolProgram, HangingToolGivesUpWhenTheBoardStops) {
  BoardSettings settings;
  settings.running = true;
  settings.tools["ntpq"] = ToolMode::kHang;
  set(settings);
  clock.on_sleep = [&] {
    settings.running = false;
    set(settings);
  };
  const ToolResult result = call("ntpq", {"-p"});
  EXPECT_NE(result.status, 0);
  EXPECT_EQ(result.out, "");
}

TEST_F(ToolProgram, GarbageModeAnswersJunk) {
  BoardSettings settings;
  settings.tools["ptpstat"] = ToolMode::kGarbage;
  set(settings);
  const ToolResult result = call("ptpstat", {"-s"});
  EXPECT_EQ(result.out, garbage_text());
  EXPECT_NE(result.out.find('\0'), std::string::npos);
}

TEST_F(ToolProgram, NtpDaemonDownAnswersOnStandardErrorOnly) {
  BoardSettings settings;
  settings.ntp = NtpPeer::kDown;
  set(settings);
  const ToolResult result = call("ntpq", {"-p"});
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err, "");
  EXPECT_NE(result.status, 0);
}

TEST_F(ToolProgram, LoaderRecordsTheImageItLoaded) {
  const std::string slave = dir.path() + "/mnt/D/usr/bin/Solvane/fpga/slave.rbf";
  ASSERT_EQ(call("fpgaload", {"--file", slave}).status, 0);
  const LoadedImage image = read_loader_record(dir.path());
  EXPECT_EQ(image.file, slave);
  EXPECT_EQ(image.role, "slave");
  EXPECT_EQ(image.loaded_at_ns, kNow);
}

TEST_F(ToolProgram, LoaderReturnsOnceTheRunningBoardHasTakenTheImage) {
  BoardSettings settings;
  settings.running = true;
  set(settings);
  int sleeps = 0;
  clock.on_sleep = [&] {
    if (++sleeps == 3) {
      ASSERT_TRUE(write_file_whole(state_path(dir.path()),
                                   settings_text(settings) + "image_loaded_at=" + std::to_string(kNow) + "\n"));
    }
  };
  const std::string master = dir.path() + "/mnt/D/usr/bin/Solvane/fpga/master.rbf";
  EXPECT_EQ(call("fpgaload", {"--file", master}).status, 0);
  EXPECT_EQ(sleeps, 3);

  // A board that never takes it: the loader gives up and says so.
  clock.on_sleep = nullptr;
  set(settings);
  const ToolResult result = call("fpgaload", {"--file", master});
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err, "");
}

TEST_F(ToolProgram, LoaderRefusesAMissingOrForeignImage) {
  EXPECT_NE(call("fpgaload", {"--file", dir.path() + "/nothing.rbf"}).status, 0);
  EXPECT_EQ(read_loader_record(dir.path()).loaded_at_ns, 0);
  EXPECT_NE(call("fpgaload", {"-f"}).status, 0);

  // Any other file loads, but is no image of this FPGA.
  ASSERT_EQ(call("fpgaload", {"--file", dir.path() + "/mnt/D/etc/ntp.conf"}).status, 0);
  EXPECT_EQ(read_loader_record(dir.path()).role, "");
}

}  // namespace
}  // namespace solvane
