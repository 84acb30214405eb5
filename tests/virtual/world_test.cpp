// The world a simulated worker boots into: boot.cfg sections given on the
// command line, a prepared flash folder, the appliance's time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "board/board_files.h"
#include "platform/files.h"
#include "storage/fileutil.h"
#include "sim/world.h"
#include "testing/temp_root.h"

namespace fs = std::filesystem;

namespace solvane::sim {
namespace {

// Tests for the world a simulated worker boots into: parsing NAME=value boot.cfg items, rewriting
// one boot.cfg section as text, writing several items and reading them back through the daemon's
// own lookup, copying a prepared flash folder over the board root, and checking and applying a
// time zone. The table tests run each row under SCOPED_TRACE so a failure names its row. File
// tests work inside a TempRoot scratch folder. The zone test saves TZ before a ProcessZone and
// compares it after the zone's scope ends.
struct ItemCase {
  const char* text;
  bool taken;
  const char* section;
  const char* value;
};

TEST(BootCfgItem, TakesANameOfLettersDigitsAndUnderscoresAndAOneLineValue) {
  // The rows show that the value is everything after the first '=', even a trailing '#' comment,
  // and may be empty. A missing name, brackets, a space, a hyphen, a line feed or a carriage
  // return rejects the line.
  const ItemCase cases[] = {
      {"DISCIPLINE=adaptive", true, "DISCIPLINE", "adaptive"},
      {"ALARM_CTRL2=on", true, "ALARM_CTRL2", "on"},
      {"NMEA=", true, "NMEA", ""},
      {"NMEA=off # the time code is not tested", true, "NMEA", "off # the time code is not tested"},
      {"Emulator=a=b", true, "Emulator", "a=b"},
      {"NMEA", false, "", ""},
      {"=on", false, "", ""},
      {"[NMEA]=on", false, "", ""},
      {"NM EA=on", false, "", ""},
      {"NMEA-2=on", false, "", ""},
      {"NMEA=on\n[ALARMCTRL]", false, "", ""},
      {"NMEA=on\r", false, "", ""},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Both fields start as "unchanged", so a rejected line can be shown to leave the output
    // untouched.
    BootCfgItem item{"unchanged", "unchanged"};
    const std::string problem = parse_boot_cfg_item(c.text, &item);
    // An empty problem string means the line was taken; on a mismatch the problem text is printed.
    EXPECT_EQ(problem.empty(), c.taken) << problem;
    if (c.taken) {
      EXPECT_EQ(item.section, c.section);
      EXPECT_EQ(item.value, c.value);
    } else {
      EXPECT_EQ(item.section, "unchanged");
    }
  }
}

struct SectionCase {
  const char* description;
  const char* before;
  BootCfgItem item;
  const char* after;
};

TEST(BootCfgSection, ReplacesTheSectionsValueOrAddsTheSection) {
  // The rows show that the section's lines up to the next header, comments and blanks included,
  // become the one value line. A missing section is appended, after a line feed is added if the
  // file lacks one. Headers match whole names only, so NMEA leaves [NMEA_X] alone.
  const SectionCase cases[] = {
      {"a value replaced", "[ALARMCTRL]\noff\n[NMEA]\non\n", {"NMEA", "off"}, "[ALARMCTRL]\noff\n[NMEA]\noff\n"},
      {"the first section of two", "[NMEA]\non\n[Emulator]\n0\n", {"NMEA", "off"}, "[NMEA]\noff\n[Emulator]\n0\n"},
      {"comment and blank lines of the section go", "[NMEA]\n# tested\n\non\n[X]\n1\n", {"NMEA", "off"},
       "[NMEA]\noff\n[X]\n1\n"},
      {"a missing section is added", "[NMEA]\non\n", {"DISCIPLINE", "adaptive"},
       "[NMEA]\non\n[DISCIPLINE]\nadaptive\n"},
      {"an empty file", "", {"NMEA", "off"}, "[NMEA]\noff\n"},
      {"a file without a last line feed", "[NMEA]\non", {"ALARMCTRL", "on"}, "[NMEA]\non\n[ALARMCTRL]\non\n"},
      {"an empty value leaves the section without one", "[NMEA]\non\n[X]\n1\n", {"NMEA", ""},
       "[NMEA]\n\n[X]\n1\n"},
      {"a longer name is another section", "[NMEA_X]\n1\n", {"NMEA", "off"}, "[NMEA_X]\n1\n[NMEA]\noff\n"},
  };
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(with_boot_cfg_section(c.before, c.item), c.after);
  }
}

// What the daemon reads back is what was set.
TEST(BootCfgSection, TheDaemonsLookupReadsTheValueSet) {
  TempRoot scratch;
  scratch.write("/mnt/D/usr/bin/Solvane/boot.cfg", "# Boot settings\n[ALARMCTRL]\noff\n[NMEA]\non\n[Emulator]\n0\n");
  // The items run in order: NMEA is replaced, DISCIPLINE is appended, ALARMCTRL is replaced, and
  // Emulator is left as it was. An empty string means success.
  ASSERT_EQ(set_boot_cfg(scratch.dir(), {{"NMEA", "off"}, {"DISCIPLINE", "adaptive"}, {"ALARMCTRL", "on"}}), "");
  const std::string path = scratch.path("/mnt/D/usr/bin/Solvane/boot.cfg");
  char line[128];
  const std::pair<const char*, const char*> expected[] = {
      {"[NMEA]", "off"}, {"[DISCIPLINE]", "adaptive"}, {"[ALARMCTRL]", "on"}, {"[Emulator]", "0"}};
  for (const auto& [header, value] : expected) {
    // The daemon's lookup returns the value line that follows the bracketed header, read into the
    // caller's buffer.
    const char* found = get_cfg_option(host_files(), header, path.c_str(), line, sizeof line);
    ASSERT_NE(found, nullptr) << header;
    EXPECT_STREQ(found, value) << header;
  }
}

TEST(Flash, APreparedFolderReplacesTheBoardsFiles) {
  TempRoot scratch;
  const std::string flash = scratch.dir() + "/flash";
  const std::string root = scratch.dir() + "/board";
  fs::create_directories(root + "/mnt/D/usr/bin/Solvane");
  ASSERT_TRUE(write_file_whole(root + "/mnt/D/usr/bin/Solvane/max_jitter", "0\n"));
  fs::create_directories(flash + "/usr/bin/Solvane");
  fs::create_directories(flash + "/etc/empty");
  ASSERT_TRUE(write_file_whole(flash + "/usr/bin/Solvane/max_jitter", "250\n"));
  ASSERT_TRUE(write_file_whole(flash + "/errorlog.log", "01.01.2026 00:00:00 kept\n"));
  // With no boot.cfg in the flash folder, the resulting boot.cfg holds only the given item. The
  // flash's max_jitter overwrites the board's copy.
  ASSERT_EQ(prepare_flash(root, flash, 31000, {{"NMEA", "off"}}), "");
  EXPECT_EQ(read_file(root + "/mnt/D/usr/bin/Solvane/max_jitter"), "250\n");
  EXPECT_EQ(read_file(root + "/mnt/D/errorlog.log"), "01.01.2026 00:00:00 kept\n");
  // Empty folders of the flash are copied too.
  EXPECT_TRUE(fs::is_directory(root + "/mnt/D/etc/empty"));
  EXPECT_EQ(read_file(root + "/mnt/D/usr/bin/Solvane/dac_voltage"), "31000\n") << "the DAC value given wins";
  EXPECT_EQ(read_file(root + "/mnt/D/usr/bin/Solvane/boot.cfg"), "[NMEA]\noff\n");
}

TEST(Flash, LinksAndOverlappingFoldersAreRefused) {
  TempRoot scratch;
  const std::string flash = scratch.dir() + "/flash";
  const std::string root = scratch.dir() + "/board";
  fs::create_directories(flash);
  fs::create_directories(root + "/mnt/D");
  // Each refusal returns a non-empty message: a missing source, a flash folder that holds the
  // root, and one inside it.
  EXPECT_NE(copy_flash(scratch.dir() + "/none", root), "");
  EXPECT_NE(copy_flash(scratch.dir(), root), "") << "the flash holds the root";
  EXPECT_NE(copy_flash(root + "/mnt", root), "") << "the flash lies in the root";
  // A link is not followed, even to a readable file outside. Checking with symlink_status shows
  // that no entry, not even a link, was made.
  fs::create_symlink("/etc/passwd", flash + "/dac_voltage");
  const std::string problem = copy_flash(flash, root);
  EXPECT_NE(problem.find("neither a folder nor a regular file"), std::string::npos) << problem;
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/mnt/D/dac_voltage")));
}

TEST(Zone, OnlyZonesOfTheDatabase) {
  EXPECT_EQ(check_zone("Europe/Berlin"), "");
  EXPECT_EQ(check_zone("UTC"), "");
  EXPECT_EQ(check_zone("America/Argentina/Buenos_Aires"), "");
  // Rejected inputs include absolute paths, traversal that would resolve to a valid zone, POSIX TZ
  // rules, a bare region folder and a trailing newline.
  for (const char* bad : {"", "Europe/Nowhere", "/etc/localtime", "../../etc/passwd", "Europe/../UTC",
                          "CET-1CEST", "Europe", "Europe/Berlin\n", "EST5EDT,M3.2.0,M11.1.0"}) {
    EXPECT_NE(check_zone(bad), "") << bad;
  }
}

std::string local_text(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[32];
  // %Z adds the zone abbreviation, the only part that tells the two instants below apart.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &tm);
  return text;
}

TEST(Zone, TheProcessZoneHoldsForItsLifetimeOnly) {
  const char* before = std::getenv("TZ");
  const std::string kept = before != nullptr ? before : "";
  const bool had = before != nullptr;
  // 2026-10-25 00:30 and 01:30 UTC: the hour from 02:00 local time twice.
  {
    ProcessZone zone("Europe/Berlin");
    // The two instants are one hour apart yet both show 02:30 local time, so the database's
    // daylight saving rules are in force.
    EXPECT_EQ(local_text(1792888200), "2026-10-25 02:30:00 CEST");
    EXPECT_EQ(local_text(1792891800), "2026-10-25 02:30:00 CET");
  }
  const char* after = std::getenv("TZ");
  // After the scope, TZ must be set or unset as it was before, with the same value.
  EXPECT_EQ(after != nullptr, had);
  if (had && after != nullptr) {
    EXPECT_EQ(kept, after);
  }
}

}  // namespace
}  // namespace solvane::sim
