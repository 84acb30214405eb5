/*
 * Tests the readers of the daemon's settings against files on a temporary board: boot.cfg, where a
 * [SECTION] line is followed by its value line, and the max_jitter and max_offset files.
 * Table-driven tests rewrite the files through put() and read them again on one daemon.
 * read_settings also runs the mode command through the recording runner and writes options_control
 * into the working directory, so the fixture moves into the board's Solvane folder for each test.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/state.h"
#include "hw/register_command.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/temp_root.h"

namespace fs = std::filesystem;

namespace solvane {
namespace {

constexpr const char* kBootCfg = "/mnt/D/usr/bin/Solvane/boot.cfg";
constexpr const char* kMaxJitter = "/mnt/D/usr/bin/Solvane/max_jitter";
constexpr const char* kMaxOffset = "/mnt/D/usr/bin/Solvane/max_offset";

// The daemon runs in its working directory, where options_control is made.
class SettingsTest : public ::testing::Test {
 protected:
  // The previous directory is saved so TearDown can return to it before the temporary board is
  // removed.
  void SetUp() override {
    previous_dir = fs::current_path();
    fs::current_path(board.path("/usr/bin/Solvane"));
  }
  void TearDown() override { fs::current_path(previous_dir); }

  // The old file is removed first, so a nullopt case leaves the file absent rather than holding
  // the previous case's content.
  void put(const char* file, const std::optional<std::string>& content) {
    fs::remove(board.path(file));
    if (content) board.write(file, *content);
  }

  fs::path previous_dir;
  TempRoot board;
  FakeClock clock;
  RecordingRunner runner;
  // Members are built in declaration order: os needs board, clock and runner; registers needs
  // os.root; and d needs both. Reordering these lines would hand them unbuilt objects.
  Platform os{board.root(), clock, runner};
  RegisterCommand registers{os.root};
  Daemon d{os, registers};
};

struct SwitchCase {
  const char* description;
  std::optional<std::string> boot_cfg;
  int alarm_ctrl;
  int nmea_off;
};

// A switch is on or off only for that exact word in any case. "yes", "1", "only" and "offline" all
// count as not set, as do missing sections, a section with no value line, and a missing file. NMEA
// reports 1 when its word is "off".
TEST_F(SettingsTest, SwitchesComeFromTheBootConfiguration) {
  const std::vector<SwitchCase> cases = {
      {"on in capitals, off", "[ALARMCTRL]\nON\n[NMEA]\noff\n", 1, 1},
      {"on, OFF", "[ALARMCTRL]\non\n[NMEA]\nOFF\n", 1, 1},
      {"yes is not on", "[ALARMCTRL]\nyes\n[NMEA]\non\n", 0, 0},
      {"1 is not on", "[ALARMCTRL]\n1\n[NMEA]\n0\n", 0, 0},
      {"a word that only starts with on", "[ALARMCTRL]\nonly\n[NMEA]\noffline\n", 0, 0},
      {"sections without values", "[ALARMCTRL]\n[NMEA]\n", 0, 0},
      {"sections missing", "[OTHER]\non\n", 0, 0},
      {"file missing", std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    put(kBootCfg, c.boot_cfg);
    EXPECT_EQ(get_alarm_ctrl_state(d), c.alarm_ctrl);
    EXPECT_EQ(get_nmea_off_state(d), c.nmea_off);
  }
}

struct LawCase {
  const char* description;
  std::optional<std::string> boot_cfg;
  const char* word;  // the section's value word: the law table names the law
};

// The value word is kept as written, capitals included. Comment lines are skipped, and a trailing
// '#' comment with the blanks before it is cut, so "ADAPTIVE  # tighter" gives "ADAPTIVE". A
// following section header is not taken as a value, and the getter returns the same word as the
// stored field.
TEST_F(SettingsTest, DisciplineLawComesFromTheBootConfiguration) {
  const std::vector<LawCase> cases = {
      {"adaptive", "[ALARMCTRL]\non\n[DISCIPLINE]\nadaptive\n", "adaptive"},
      {"adaptive in capitals, with a comment", "[DISCIPLINE]\n# the law\nADAPTIVE  # tighter\n", "ADAPTIVE"},
      {"fixed", "[DISCIPLINE]\nfixed\n", "fixed"},
      {"unknown word", "[DISCIPLINE]\nadaptively\n", "adaptively"},
      {"section without a value", "[DISCIPLINE]\n[NMEA]\noff\n", ""},
      {"section missing", "[ALARMCTRL]\non\n", ""},
      {"file missing", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    put(kBootCfg, c.boot_cfg);
    read_settings(d);
    EXPECT_EQ(d.settings.DISCIPLINE, c.word);
    EXPECT_EQ(get_discipline_law(d), c.word);
  }
}

struct RoomCase {
  const char* description;
  std::optional<std::string> boot_cfg;
  std::int64_t kb;
  std::int64_t inodes;
};

// Zero is kept and means no minimum. A negative number, text that is not wholly a number such as
// "12k", or a value too large for the type gives both defaults, even when only the KB section was
// given. A trailing comment after the number is allowed.
TEST_F(SettingsTest, RamDiskMinimumComesFromTheBootConfiguration) {
  const std::vector<RoomCase> cases = {
      {"both set", "[RAMDISK_MIN_FREE_KB]\n8192\n[RAMDISK_MIN_FREE_INODES]\n2000 # two hours\n", 8192, 2000},
      {"zero: no minimum", "[RAMDISK_MIN_FREE_KB]\n0\n[RAMDISK_MIN_FREE_INODES]\n0\n", 0, 0},
      {"negative", "[RAMDISK_MIN_FREE_KB]\n-1\n", kRamdiskMinFreeKb, kRamdiskMinFreeInodes},
      {"no number", "[RAMDISK_MIN_FREE_KB]\nlots\n[RAMDISK_MIN_FREE_INODES]\n12k\n", kRamdiskMinFreeKb,
       kRamdiskMinFreeInodes},
      {"too large", "[RAMDISK_MIN_FREE_KB]\n99999999999999999999\n", kRamdiskMinFreeKb, kRamdiskMinFreeInodes},
      {"sections missing", "[DISCIPLINE]\nadaptive\n", kRamdiskMinFreeKb, kRamdiskMinFreeInodes},
      {"file missing", std::nullopt, kRamdiskMinFreeKb, kRamdiskMinFreeInodes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    put(kBootCfg, c.boot_cfg);
    read_settings(d);
    EXPECT_EQ(d.settings.RAMDISK_MIN_FREE_KB.load(), c.kb);
    EXPECT_EQ(d.settings.RAMDISK_MIN_FREE_INODES.load(), c.inodes);
  }
}

struct GuardCase {
  const char* description;
  std::optional<std::string> boot_cfg;
  int on;
};

// Only "on" in any case turns the guard on, with or without a trailing comment; "once" does not.
TEST_F(SettingsTest, GnssGuardIsOnOnlyWhenTheBootConfigurationSaysOn) {
  const std::vector<GuardCase> cases = {
      {"on", "[GNSS_GUARD]\non\n", 1},
      {"ON with a comment, among others", "[DISCIPLINE]\nadaptive\n[GNSS_GUARD]\nON # check the receiver\n", 1},
      {"off", "[GNSS_GUARD]\noff\n", 0},
      {"a word that only starts with on", "[GNSS_GUARD]\nonce\n", 0},
      {"section without a value", "[GNSS_GUARD]\n[NMEA]\non\n", 0},
      {"section missing", "[ALARMCTRL]\non\n", 0},
      {"file missing", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    put(kBootCfg, c.boot_cfg);
    read_settings(d);
    EXPECT_EQ(d.settings.GNSS_GUARD.load(), c.on);
    EXPECT_EQ(get_gnss_guard_state(d), c.on);
  }
}

struct LimitCase {
  const char* description;
  std::optional<std::string> content;
  int expected;
};

TEST_F(SettingsTest, LimitsAreReadLikeAtoiAndKeepTheirValueWithoutAFile) {
  constexpr int kCurrent = 77;
  const std::vector<LimitCase> cases = {
      {"number with a line end", "250\n", 250},
      {"negative means no limit", "-5\n", -5},
      {"leading blanks and a sign", "  +40\n", 40},
      {"digits stop at the first other character", "12ns\n", 12},
      {"text that is no number", "none\n", 0},
      {"only the first 9 characters", "12345678901234\n", 123456789},
      {"empty file keeps the value", "", kCurrent},
      {"missing file keeps the value", std::nullopt, kCurrent},
  };
  // Both limits start at 77, so the keep-the-value cases can be told apart from a parsed 0. Those
  // cases also follow the 123456789 case, which shows the getters return the parsed number without
  // storing it into the settings.
  d.settings.PTP_MAX_JITTER = kCurrent;
  d.settings.PTP_MAX_OFFSET = kCurrent;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    put(kMaxJitter, c.content);
    put(kMaxOffset, c.content);
    EXPECT_EQ(get_max_jitter(d), c.expected);
    EXPECT_EQ(get_max_offset(d), c.expected);
  }
}

struct Snapshot {
  int jitter;
  int offset;
  int alarm_ctrl;
  int nmea_off;
};

TEST_F(SettingsTest, ReadSettingsRunsTheModeCommandBetweenAlarmControlAndNmea) {
  put(kMaxJitter, "250\n");
  put(kMaxOffset, "-5\n");
  put(kBootCfg, "[ALARMCTRL]\non\n[NMEA]\noff\n");
  std::vector<Snapshot> at_mode_command;
  // The hook records the settings at the moment the mode command runs, which shows what
  // read_settings has already read by then.
  runner.on_shell([&](const std::string&) {
    at_mode_command.push_back({d.settings.PTP_MAX_JITTER, d.settings.PTP_MAX_OFFSET,
                               d.settings.ALARM_CTRL_ENABLED, d.settings.NMEA_DISABLED});
  });

  read_settings(d);

  EXPECT_EQ(runner.shell_lines(), std::vector<std::string>{board.dir() + "/usr/bin/riruva ptp"});
  ASSERT_EQ(at_mode_command.size(), 1u);
  EXPECT_EQ(at_mode_command[0].jitter, 250);
  EXPECT_EQ(at_mode_command[0].offset, -5);
  EXPECT_EQ(at_mode_command[0].alarm_ctrl, 1);
  // The limits and alarm control are set before the one "riruva ptp" command runs; NMEA is still 0
  // at that point and becomes 1 only afterwards.
  EXPECT_EQ(at_mode_command[0].nmea_off, 0) << "the NMEA setting is read after the mode command";
  EXPECT_EQ(d.settings.NMEA_DISABLED, 1);
  // options_control holds only the alarm-control line, tab-indented.
  EXPECT_EQ(board.read("/usr/bin/Solvane/options_control"), "\tALARM_CTRL_ENABLED: 1\n");
}

// The old options_control with an extra line is rewritten whole. With no settings files, the
// limits and switches all end at 0.
TEST_F(SettingsTest, ReadSettingsWithoutFilesGivesNoLimitsAndAlarmControlOff) {
  board.write("/usr/bin/Solvane/options_control", "\tALARM_CTRL_ENABLED: 1\nold\n");
  read_settings(d);
  EXPECT_EQ(d.settings.PTP_MAX_JITTER, 0);
  EXPECT_EQ(d.settings.PTP_MAX_OFFSET, 0);
  EXPECT_EQ(d.settings.ALARM_CTRL_ENABLED, 0);
  EXPECT_EQ(d.settings.NMEA_DISABLED, 0);
  EXPECT_EQ(board.read("/usr/bin/Solvane/options_control"), "\tALARM_CTRL_ENABLED: 0\n");
}

}  // namespace
}  // namespace solvane
