// The simulated worker in the world it boots into: an appliance set to a
// time zone across its daylight-saving changes, settings on a prepared
// flash, a system clock that is wrong at boot until the NTP daemon steps it,
// and several leap seconds in one run.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_files.h"
#include "sim/simulation.h"
#include "testing/temp_root.h"

namespace fs = std::filesystem;

namespace solvane::sim {
namespace {

constexpr std::uint64_t kLogLimit = 16777216;

std::int64_t utc(const char* text) {
  std::tm tm{};
  int year = 0;
  int month = 0;
  std::sscanf(text, "%d-%d-%d %d:%d:%d", &year, &month, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  return static_cast<std::int64_t>(::timegm(&tm));
}

SimOptions options_at(const TempRoot& scratch, const char* start, std::int64_t duration_s) {
  SimOptions options;
  options.root = scratch.dir() + "/board";
  options.trace_path = scratch.dir() + "/board.trace";
  options.start_s = utc(start);
  options.duration_s = duration_s;
  return options;
}

int total(const SimReport& report, int DayFigures::*field) {
  int sum = 0;
  for (const DayFigures& day : report.days) sum += day.*field;
  return sum;
}

std::string ramdisk_file(const std::string& root, const std::string& name) {
  return read_file(root + "/ramcache/solvane/" + name, 1 << 20).value_or("");
}

// Names of the RAM disk's files that begin with prefix.
std::vector<std::string> ramdisk_names(const std::string& root, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root + "/ramcache/solvane", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Whether a trace line's control word shows the normal indication (its
// alarm bit set), not the alarm.
bool normal(const std::string& line) {
  const auto at = line.find(" ctrl=0x");
  return at != std::string::npos && (std::stoul(line.substr(at + 8, 4), nullptr, 16) & 0x100u) != 0;
}

// The trace's lines whose second (board seconds) lies in [from, to).
std::vector<std::string> trace_between(const std::string& trace_path, std::int64_t from, std::int64_t to) {
  std::istringstream trace(read_file(trace_path, 1 << 26).value_or(""));
  std::vector<std::string> lines;
  for (std::string line; std::getline(trace, line);) {
    long long second = 0;
    if (std::sscanf(line.c_str(), "%lld", &second) == 1 && second >= from && second < to) lines.push_back(line);
  }
  return lines;
}

// Europe/Berlin leaves summer time at 01:00 UTC on 2026-10-25: local time
// goes from 02:59:59 CEST back to 02:00:00 CET. The graph files are named by
// local minute, so each file of the hour from 02:00 gets its minute twice;
// the error log's stamps and the start marker of a worker started in the
// second run of the hour repeat local times too. The status files show UTC
// (the time the NTP daemon reports), and so does the start time in them.
TEST(TimeZone, TheRepeatedHourWritesEachGraphMinuteTwice) {
  TempRoot scratch;
  SimOptions options = options_at(scratch, "2026-10-24 23:57:00", 4500);
  options.tz = "Europe/Berlin";
  // 01:01 UTC = 02:01 CET: a new worker; 01:08 UTC = 02:08 CET: an antenna
  // short and its end go into the error log.
  options.scenario = {{3840, "worker restart", 0}, {4260, "antenna short on", 0}, {4290, "antenna short off", 0}};
  const SimReport report = simulate(options);
  EXPECT_TRUE(report.breaches.empty()) << report_text(report);
  const std::string& root = options.root;

  const std::string twice = ramdisk_file(root, "ptp_data_2026~10~25_02-05");
  EXPECT_EQ(count_of(twice, "\n"), 120) << "a line for each second of 00:05 and of 01:05 UTC";
  for (int second = 0; second < 60; ++second) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "\"10/25/2026 02:05:%02d\"", second);
    EXPECT_EQ(count_of(twice, stamp), 2) << stamp;
  }
  // After 01:12 UTC the run has ended: 02:30 came once, in summer time.
  EXPECT_EQ(count_of(ramdisk_file(root, "ptp_data_2026~10~25_02-30"), "\n"), 60);
  EXPECT_EQ(count_of(ramdisk_file(root, "ptp_data_2026~10~25_01-59"), "\n"), 60);
  EXPECT_TRUE(ramdisk_names(root, "ptp_data_2026~10~25_03-").empty()) << "03:00 CEST never came";

  const std::vector<std::string> markers{"01_57_2026-10-25.time", "02_01_2026-10-25.time"};
  std::vector<std::string> found;
  for (const std::string& name : ramdisk_names(root, "0")) {
    if (name.size() > 5 && name.substr(name.size() - 5) == ".time") found.push_back(name);
  }
  EXPECT_EQ(found, markers);

  const std::string log = read_file(root + "/mnt/D/errorlog.log", kLogLimit).value_or("");
  EXPECT_NE(log.find("25.10.2026 02:08:"), std::string::npos) << log;
  EXPECT_EQ(log.find("25.10.2026 01:08:"), std::string::npos) << "the log's stamps are local";

  // The status files: UTC date and time, the new worker's start in UTC.
  const std::string snmp = ramdisk_file(root, "snmp.txt");
  EXPECT_NE(snmp.find("date Oct 25 2026\ntime 01:11:"), std::string::npos) << snmp;
  EXPECT_NE(snmp.find("\nstartDate Oct 25 2026\nstartTime 01:01:"), std::string::npos) << snmp;
  EXPECT_NE(ramdisk_file(root, "status.json").find("\"local_utc_offset_s\": 3600"), std::string::npos);
}

// Europe/Berlin goes to summer time at 01:00 UTC on 2026-03-29: local time
// jumps from 01:59:59 CET to 03:00:00 CEST; no graph file of the hour from
// 02:00 is written, the minutes on either side are whole.
TEST(TimeZone, TheSkippedHourHasNoGraphFiles) {
  TempRoot scratch;
  SimOptions options = options_at(scratch, "2026-03-29 00:56:00", 600);
  options.tz = "Europe/Berlin";
  const SimReport report = simulate(options);
  EXPECT_TRUE(report.breaches.empty()) << report_text(report);
  EXPECT_TRUE(ramdisk_names(options.root, "ptp_data_2026~03~29_02-").empty());
  EXPECT_EQ(count_of(ramdisk_file(options.root, "ptp_data_2026~03~29_01-59"), "\n"), 60);
  EXPECT_EQ(count_of(ramdisk_file(options.root, "ptp_data_2026~03~29_03-00"), "\n"), 60);
  EXPECT_FALSE(ramdisk_names(options.root, "01_56_2026-03-29.time").empty());
}

// A prepared flash (a DAC value, limits, an error log from before) and
// boot.cfg sections given for the run: the worker starts from the flash's
// DAC value, keeps the log and steers with the law the section chose.
TEST(Flash, TheWorkerStartsFromAPreparedFlashAndTheSectionsGiven) {
  TempRoot scratch;
  const std::string flash = scratch.dir() + "/flash";
  fs::create_directories(flash + "/usr/bin/Solvane");
  ASSERT_TRUE(write_file_whole(flash + "/usr/bin/Solvane/dac_voltage", "31000\n"));
  ASSERT_TRUE(write_file_whole(flash + "/errorlog.log", "01.03.2026 08:00:00 from the flash\n"));
  SimOptions options = options_at(scratch, "2026-03-04 09:00:00", 300);
  options.flash_dir = flash;
  options.boot_cfg = {{"DISCIPLINE", "adaptive"}};
  const SimReport report = simulate(options);
  EXPECT_TRUE(report.breaches.empty()) << report_text(report);
  ASSERT_FALSE(report.days.empty());
  EXPECT_EQ(report.days[0].dac_first, 31000);
  const std::string log = read_file(options.root + "/mnt/D/errorlog.log", kLogLimit).value_or("");
  EXPECT_EQ(log.rfind("01.03.2026 08:00:00 from the flash\n", 0), 0u) << log;
  EXPECT_NE(ramdisk_file(options.root, "status.json").find("\"name\": \"adaptive\""), std::string::npos);
}

TEST(Flash, BadSettingsStopTheRunBeforeItStarts) {
  TempRoot scratch;
  SimOptions options = options_at(scratch, "2026-03-04 09:00:00", 60);
  options.flash_dir = scratch.dir() + "/none";
  EXPECT_THROW(simulate(options), std::runtime_error);
  options.flash_dir.clear();
  options.tz = "Europe/Nowhere";
  EXPECT_THROW(simulate(options), std::runtime_error);
}

// The system clock boots a day behind UTC and the NTP daemon steps it
// after 300 s. Until then ntptime, the NTP daemon and the worker's clock
// read the day before; the receiver's time code is right, so the worker
// qualifies after a minute and loads the FPGA a day short every second,
// with the sync bit set (and the alarm on: the NTP daemon has no system
// peer). These loads count as wrong but break no invariant
// while the clock is unsynchronised (the fault is the time source's). From
// the step on every load is right, qualification holds through it, and the
// files name the right day.
TEST(WrongClock, LoadsADayShortUntilTheNtpDaemonStepsTheClock) {
  TempRoot scratch;
  SimOptions options = options_at(scratch, "2026-03-04 09:00:00", 900);
  options.scenario = {{0, "clock wrong -86400", 0}, {300, "clock step", 0}};
  const SimReport report = simulate(options);
  EXPECT_TRUE(report.breaches.empty()) << report_text(report);
  EXPECT_EQ(total(report, &DayFigures::loads_wrong), 299) << "every load before the step";
  EXPECT_EQ(total(report, &DayFigures::loads_right), 600) << "every load from the step on";
  const std::int64_t start = options.start_s;
  for (const std::string& line : trace_between(options.trace_path, start + 60, start + 300)) {
    EXPECT_NE(line.find(" q=1 "), std::string::npos) << line;
    EXPECT_NE(line.find(" ntp=Mar 3 2026 "), std::string::npos) << line;
    EXPECT_FALSE(normal(line)) << line;
  }
  for (const std::string& line : trace_between(options.trace_path, start + 300, start + 900)) {
    EXPECT_NE(line.find(" q=1 "), std::string::npos) << line;
    EXPECT_NE(line.find(" ntp=Mar 4 2026 "), std::string::npos) << line;
  }
  for (const std::string& line : trace_between(options.trace_path, start + 310, start + 900)) {
    EXPECT_TRUE(normal(line)) << line;
  }
  const std::string& root = options.root;
  EXPECT_FALSE(ramdisk_names(root, "09_00_2026-03-03.time").empty()) << "the start marker names the wrong day";
  EXPECT_EQ(ramdisk_names(root, "ptp_data_2026~03~03_09-").size(), 4u);
  EXPECT_EQ(ramdisk_names(root, "ptp_data_2026~03~04_09-").size(), 10u);
  const std::string snmp = ramdisk_file(root, "snmp.txt");
  EXPECT_NE(snmp.find("date Mar 4 2026\ntime 09:14:59\n"), std::string::npos) << snmp;
}

// Two leap seconds in one run, both scheduled at the start: one inserted at
// the end of 2026-12-30 (TAI-UTC 37 to 38), one deleted at the end of the
// 31st (back to 37). The worker reads 23:59:59 twice on the 30th, 23:59:58
// then 00:00:00 on the 31st, and every second's load is right: the carry of
// the first leap has ended long before the second. The receiver is lost for
// the day between the leaps (from 00:10 to 23:40), which keeps the run to a
// quarter of a quiet day's cost.
TEST(Leaps, AnInsertedAndADeletedLeapSecondInOneRun) {
  TempRoot scratch;
  SimOptions options = options_at(scratch, "2026-12-30 23:50:02", 86400 + 1200);
  options.scenario = {{0, "leap delete 20261231", 0},
                      {0, "leap insert 20261230", 0},
                      {1200, "gnss lost", 0},
                      {85200, "gnss locked", 0}};
  const SimReport report = simulate(options);
  EXPECT_TRUE(report.breaches.empty()) << report_text(report);
  EXPECT_EQ(total(report, &DayFigures::loads_wrong), 0);
  EXPECT_GT(total(report, &DayFigures::loads_right), 3500);
  const std::string trace = read_file(options.trace_path, 1 << 26).value_or("");
  EXPECT_EQ(count_of(trace, " ntp=Dec 30 2026 23:59:59 true="), 2) << "the inserted second";
  EXPECT_EQ(count_of(trace, " ntp=Dec 31 2026 23:59:59 true="), 0) << "the deleted second";
  EXPECT_EQ(count_of(trace, " ntp=Dec 31 2026 23:59:58 true="), 1);
  EXPECT_EQ(count_of(trace, " ntp=Jan 1 2027 00:00:00 true="), 1);
  const std::string state = read_file(options.root + "/board/state").value_or("");
  EXPECT_NE(state.find("\ntai=37\nleapsec=202701010000\nleap_delete=20261231\nleap_deleted=1\nleap_shift=1\n"),
            std::string::npos)
      << state;
  EXPECT_NE(ramdisk_file(options.root, "snmp.txt").find("\ntaiOffset 37\n"), std::string::npos);
  EXPECT_NE(ramdisk_file(options.root, "ntp_data.txt").find("<b>37, Jan 1 2027</b>"), std::string::npos);
}

}  // namespace
}  // namespace solvane::sim
