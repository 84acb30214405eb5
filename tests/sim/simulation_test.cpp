// The virtual-time simulation of the whole worker: the same seed gives the
// same bytes, and scenarios of hours to days keep every invariant.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <vector>
#include <map>
#include <sstream>
#include <string>

#include "board/board_files.h"
#include "sim/simulation.h"
#include "testing/temp_root.h"

namespace fs = std::filesystem;

namespace solvane::sim {
namespace {

// Every file of the run under the root (and the trace), with the root's
// own path taken out, so two roots compare.
std::map<std::string, std::string> files_of(const std::string& root, const std::string& trace) {
  std::map<std::string, std::string> files;
  auto anonymous = [&root](std::string text) {
    for (auto at = text.find(root); at != std::string::npos; at = text.find(root, at)) text.replace(at, root.size(), "<root>");
    return text;
  };
  for (const char* folder : {"/ramcache", "/mnt/D", "/board"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root + folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
      files[anonymous(it->path().string())] = anonymous(read_file(it->path().string(), 1 << 26).value_or("?"));
    }
  }
  files["trace"] = read_file(trace, 1 << 26).value_or("?");
  return files;
}

SimOptions options_in(const TempRoot& scratch, const std::string& name) {
  SimOptions options;
  options.root = scratch.dir() + "/" + name;
  options.trace_path = scratch.dir() + "/" + name + ".trace";
  return options;
}

TEST(SimulationTest, SameSeedGivesTheSameBytes) {
  TempRoot scratch;
  std::map<std::string, std::string> runs[2];
  for (int i = 0; i < 2; ++i) {
    SimOptions options = options_in(scratch, "run" + std::to_string(i));
    options.duration_s = 900;
    options.seed = 7;
    options.scenario = swarm_scenario(7, 900);
    options.scenario.push_back({400, "gnss lost", 0});
    options.scenario.push_back({430, "gnss locked", 0});
    simulate(options);
    runs[i] = files_of(options.root, options.trace_path);
  }
  ASSERT_GT(runs[0].size(), 10u);
  EXPECT_GT(runs[0]["trace"].size(), 0u);
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (const auto& [path, content] : runs[0]) EXPECT_TRUE(runs[1][path] == content) << path << " differs";
}

// Other thread orders: each order seed runs clean and gives the same bytes
// again; two seeds order the worker's threads differently (the stand-ins'
// calls, logged with their virtual times, show it).
TEST(SimulationTest, OrderSeedsRunCleanAndReplay) {
  TempRoot scratch;
  auto run = [&scratch](std::uint64_t order_seed, const std::string& name) {
    SimOptions options = options_in(scratch, name);
    options.duration_s = 900;
    options.order_seed = order_seed;
    options.scenario.push_back({400, "gnss lost", 0});
    options.scenario.push_back({430, "gnss locked", 0});
    const SimReport report = simulate(options);
    EXPECT_TRUE(report.breaches.empty()) << "order seed " << order_seed << ": " << report.breaches.front().what;
    return files_of(options.root, options.trace_path);
  };
  const auto first = run(5, "five");
  const auto again = run(5, "five-again");
  const auto other = run(6, "six");
  ASSERT_GT(first.size(), 10u);
  ASSERT_EQ(first.size(), again.size());
  for (const auto& [path, content] : first) EXPECT_TRUE(again.at(path) == content) << path << " differs";
  EXPECT_NE(first.at("<root>/board/log"), other.at("<root>/board/log"));
}

// A run of the worker from a UTC start for a while, with timed board
// commands; every invariant must hold throughout.
struct ScenarioCase {
  const char* name;
  const char* start;  // UTC, "YYYY-MM-DD hh:mm:ss"
  std::int64_t duration_s;
  std::vector<ScenarioEvent> events;
  std::function<void(const std::string& root)> prepare;
  std::function<void(const SimReport& report, const std::string& root)> check;
};

std::int64_t utc(const char* text) {
  std::tm tm{};
  int year = 0;
  int month = 0;
  std::sscanf(text, "%d-%d-%d %d:%d:%d", &year, &month, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  return static_cast<std::int64_t>(::timegm(&tm));
}

int total(const SimReport& report, int DayFigures::*field) {
  int sum = 0;
  for (const DayFigures& day : report.days) sum += day.*field;
  return sum;
}

constexpr std::uint64_t kLogLimit = 16777216;

// An error log a few entries short of its limit.
void nearly_full_error_log(const std::string& root) {
  std::string line(99, 'x');
  line += '\n';
  std::string text;
  text.reserve(kLogLimit);
  while (text.size() + line.size() < kLogLimit - 300) text += line;
  ASSERT_TRUE(write_file_whole(root + "/mnt/D/errorlog.log", text));
}

std::vector<ScenarioEvent> antenna_toggles(int count, int every_s) {
  std::vector<ScenarioEvent> events;
  for (int i = 0; i < count; ++i) {
    events.push_back({static_cast<double>(120 + i * every_s), i % 2 == 0 ? "antenna short on" : "antenna short off", 0});
  }
  return events;
}

// The lines of the run's trace (next to the root).
std::vector<std::string> trace_lines(const std::string& root) {
  std::istringstream trace(read_file(root + ".trace", 1 << 26).value_or(""));
  std::vector<std::string> lines;
  for (std::string line; std::getline(trace, line);) lines.push_back(line);
  return lines;
}

// Qualification per handled second, from the run's trace.
std::map<std::int64_t, bool> qualified_by_second(const std::string& root) {
  std::map<std::int64_t, bool> seconds;
  for (const std::string& line : trace_lines(root)) {
    long long second = 0;
    int q = 0;
    if (std::sscanf(line.c_str(), "%lld q=%d", &second, &q) == 2) seconds[second] = q != 0;
  }
  return seconds;
}

// Handled seconds whose trace line holds text.
int trace_lines_with(const std::string& root, const std::string& text) {
  int count = 0;
  for (const std::string& line : trace_lines(root)) {
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

void no_wrong_loads(const SimReport& r, const std::string&) {
  EXPECT_EQ(0, total(r, &DayFigures::loads_wrong));
  EXPECT_GT(total(r, &DayFigures::loads_right), 600);
}

// Starts ten minutes before the end of 2026-12-31 whose seconds put the
// monitor's reading of the new offset latest after the leap.
constexpr const char* kInsertedLeapStart = "2026-12-31 23:50:02";
constexpr const char* kDeletedLeapStart = "2026-12-31 23:50:01";
// From there past the leap by a minute.
constexpr std::int64_t kLeapRunS = 660;

// The control word's sync bit per second, from the run's trace.
std::map<std::int64_t, bool> sync_bit_by_second(const std::string& root) {
  std::map<std::int64_t, bool> seconds;
  for (const std::string& line : trace_lines(root)) {
    long long second = 0;
    int q = 0;
    double phase = 0;
    int dac = 0;
    unsigned control = 0;
    if (std::sscanf(line.c_str(), "%lld q=%d phase=%lf dac=%d ctrl=0x%x", &second, &q, &phase, &dac, &control) == 5) {
      seconds[second] = (control & 1u) != 0;
    }
  }
  return seconds;
}

// The factory copies and the person's own files of the factory-defaults
// sequence: own content in each live file.
const std::pair<const char*, const char*> kFactoryCopies[] = {
    {"/mnt/D/usr/bin/Solvane/defcnfg", "/mnt/D/etc/ntp.conf"},
    {"/mnt/D/usr/bin/Solvane/resolv.conf", "/mnt/D/etc/resolv.conf"},
    {"/mnt/D/usr/bin/Solvane/interfaces", "/mnt/D/etc/network/interfaces"},
};

void own_configuration(const std::string& root) {
  for (const auto& [factory, live] : kFactoryCopies) {
    ASSERT_TRUE(write_file_whole(root + live, std::string("own ") + live + "\n"));
  }
}

std::vector<ScenarioCase> scenario_cases() {
  return {
      {"QualifiesAndSettles", "2026-03-04 09:00:00", 900, {}, nullptr,
       [](const SimReport& r, const std::string&) {
         EXPECT_LE(r.worst_qualify_s, 90);
         EXPECT_LE(r.worst_settle_s, 300);
         // The one-byte transfer number wraps three times from 255 to 1 (the
         // numbers checked in order by the run) and every load stays right.
         EXPECT_EQ(3, r.transfer_number_wraps);
         EXPECT_GT(total(r, &DayFigures::loads_right), 800);
         EXPECT_EQ(0, total(r, &DayFigures::loads_wrong));
         EXPECT_EQ(0, total(r, &DayFigures::loads_missed));
       }},
      {"RecoversFromAnHourWithoutReceiver", "2026-06-10 12:00:00", 4800,
       {{600, "gnss lost", 0}, {4200, "gnss locked", 0}}, nullptr,
       [](const SimReport& r, const std::string&) { EXPECT_GT(total(r, &DayFigures::qualified), 900); }},
      // An over-condition raised two seconds before the wrap, too.
      {"Across2038", "2038-01-19 03:05:00", 900, {{545, "over 1", 0}}, nullptr,
       [](const SimReport& r, const std::string&) {
         EXPECT_EQ(0, total(r, &DayFigures::loads_wrong));
         EXPECT_GT(total(r, &DayFigures::loads_right), 800);
       }},
      // The NTP query tool hangs for 200 s: every call is killed at the
      // command deadline and logged, qualification drops, then comes back.
      {"AToolHangsAndIsKilledAtItsDeadline", "2026-08-05 10:00:00", 900,
       {{300, "tool ntpq hang", 0}, {500, "tool ntpq ok", 0}}, nullptr,
       [](const SimReport&, const std::string& root) {
         const std::int64_t start = utc("2026-08-05 10:00:00");
         const auto q = qualified_by_second(root);
         EXPECT_TRUE(q.at(start + 299));
         EXPECT_FALSE(q.at(start + 400));
         EXPECT_FALSE(q.at(start + 500));
         EXPECT_TRUE(q.at(start + 899));
         const std::string log = read_file(root + "/mnt/D/errorlog.log", kLogLimit).value_or("");
         EXPECT_NE(std::string::npos, log.find("05.08.2026 10:05:03 Program ntpq did not end in time and was killed"));
       }},
      // A leap second inserted at the end of 2026-12-31 (TAI-UTC 37 to 38):
      // the NTP tools report it as the kernel and the NTP daemon do, the
      // worker reads 23:59:59 twice and every second's load is right. The
      // start puts the monitor's reading of the new offset two seconds
      // after the leap, the latest it comes (three wrong loads unfixed).
      {"AcrossAnInsertedLeapSecond", "2026-12-31 22:00:02", 3 * 3600, {{0, "leap insert 20261231", 0}}, nullptr,
       [](const SimReport& r, const std::string& root) {
         EXPECT_EQ(0, total(r, &DayFigures::loads_wrong));
         EXPECT_GT(total(r, &DayFigures::loads_right), 10700);
         const std::string snmp = read_file(root + "/ramcache/solvane/snmp.txt").value_or("");
         EXPECT_NE(std::string::npos, snmp.find("\ntaiOffset 38\n")) << snmp;
         const std::string panel = read_file(root + "/ramcache/solvane/ntp_data.txt").value_or("");
         EXPECT_NE(std::string::npos, panel.find("<b>38, Jan 1 2027</b>"));
         std::istringstream trace(read_file(root + ".trace", 1 << 26).value_or(""));
         int repeated = 0;
         for (std::string line; std::getline(trace, line);) {
           if (line.find(" ntp=Dec 31 2026 23:59:59") != std::string::npos) ++repeated;
         }
         EXPECT_EQ(2, repeated) << "the stand-in shows the inserted second as a second 23:59:59";
       }},
      // A leap second deleted from the end of 2026-12-31 (TAI-UTC 37 to
      // 36): the worker reads 23:59:58, then 00:00:00, and every second's
      // load is right. The start puts the monitor's reading of the new
      // offset where it comes latest (two wrong loads without the carry, as
      // under "leap report ok").
      {"AcrossADeletedLeapSecond", kDeletedLeapStart, kLeapRunS, {{0, "leap delete 20261231", 0}}, nullptr,
       [](const SimReport& r, const std::string& root) {
         EXPECT_EQ(0, total(r, &DayFigures::loads_wrong));
         EXPECT_GT(total(r, &DayFigures::loads_right), 600);
         const std::string snmp = read_file(root + "/ramcache/solvane/snmp.txt").value_or("");
         EXPECT_NE(std::string::npos, snmp.find("\ntaiOffset 36\n")) << snmp;
         EXPECT_EQ(0, trace_lines_with(root, " ntp=Dec 31 2026 23:59:59")) << "the deleted second never shows";
         EXPECT_EQ(1, trace_lines_with(root, " ntp=Jan 1 2027 00:00:00"));
       }},
      // Kernels that report a leap otherwise: the repeated or skipped NTP
      // second shows it behind 5 (ERROR), and 1 then 4 without 3.
      {"AnInsertedLeapSecondBehindAKernelError", kInsertedLeapStart, kLeapRunS,
       {{0, "leap insert 20261231", 0}, {0, "leap report error", 0}}, nullptr, no_wrong_loads},
      {"ADeletedLeapSecondBehindAKernelError", kDeletedLeapStart, kLeapRunS,
       {{0, "leap delete 20261231", 0}, {0, "leap report error", 0}}, nullptr, no_wrong_loads},
      {"AnInsertedLeapSecondWithoutItsOwnKernelState", kInsertedLeapStart, kLeapRunS,
       {{0, "leap insert 20261231", 0}, {0, "leap report no-oop", 0}}, nullptr, no_wrong_loads},
      // The worker is restarted while the NTP daemon does not answer: the
      // new worker loads with the offset the one before it learned, kept in
      // the RAM disk, and not one load is wrong (before, every load from the
      // new worker's first pulse until the NTP daemon answered was).
      {"AWorkerRestartedWhileTheNtpDaemonIsDown", "2026-03-10 08:00:00", 1200,
       {{300, "ntp down", 0}, {400, "worker restart", 0}, {700, "ntp auto", 0}}, nullptr,
       [](const SimReport& r, const std::string& root) {
         EXPECT_EQ(0, total(r, &DayFigures::loads_wrong));
         EXPECT_GT(total(r, &DayFigures::loads_right), 1100);
         EXPECT_EQ(read_file(root + "/ramcache/solvane/tai_offset").value_or(""), "tai=37\n");
       }},
      // A cold boot while the NTP daemon does not answer finds no kept
      // offset and loads UTC seconds until the NTP daemon reports one, as
      // before; the FPGA then steps once to TAI.
      {"ColdBootWhileTheNtpDaemonIsDown", "2026-03-10 08:00:00", 900, {{0, "ntp down", 0}, {300, "ntp auto", 0}},
       nullptr,
       [](const SimReport& r, const std::string&) {
         const int wrong = total(r, &DayFigures::loads_wrong);
         EXPECT_GT(wrong, 250);
         EXPECT_LT(wrong, 310);
       }},
      // An image loader that takes 5 s is waited for: the image is loaded
      // and confirmed.
      {"ASlowImageLoaderIsWaitedFor", "2026-03-04 09:00:00", 300,
       {{0, "tool fpgaload slow 5", 0}, {60, "tool fpgaload ok", 0}}, nullptr,
       [](const SimReport&, const std::string& root) {
         const std::string state = read_file(root + "/board/state").value_or("");
         EXPECT_NE(std::string::npos, state.find("\nimage=master\nsignature=1\nimages_loaded=1\n")) << state;
         const std::string status = read_file(root + "/ramcache/solvane/status.json").value_or("");
         EXPECT_NE(std::string::npos, status.find("\"confirmed\": true")) << status;
         const std::string log = read_file(root + "/mnt/D/errorlog.log", kLogLimit).value_or("");
         EXPECT_EQ(std::string::npos, log.find("fpgaload")) << log;
       }},
      // Copies that take 5 s each on the flash are waited for: the factory
      // files are whole, the person's own in the backups.
      {"SlowCopiesLeaveTheFactoryFilesWhole", "2026-03-04 09:00:00", 200,
       {{0, "tool cp slow 5", 0}, {120, "button defaults press", 0}, {150, "button defaults release", 0}},
       own_configuration,
       [](const SimReport&, const std::string& root) {
         for (const auto& [factory, live] : kFactoryCopies) {
           EXPECT_EQ(read_file(root + factory), read_file(root + live)) << live;
           EXPECT_EQ(std::string("own ") + live + "\n", read_file(root + live + ".bak").value_or("")) << live;
         }
       }},
      // A hung time-code query still costs the qualification within 5 s,
      // each time it is asked.
      {"AHungTimeCodeQueryDropsQualificationWithinFiveSeconds", "2026-03-04 09:00:00", 400,
       {{300, "tool ntpq hang", 0}, {360, "tool ntpq ok", 0}}, nullptr,
       [](const SimReport&, const std::string& root) {
         const std::int64_t start = utc("2026-03-04 09:00:00");
         const auto sync = sync_bit_by_second(root);
         EXPECT_TRUE(sync.at(start + 299));
         EXPECT_FALSE(sync.at(start + 305));
         for (std::int64_t second = start + 305; second < start + 360; ++second) EXPECT_FALSE(sync.at(second)) << second;
       }},
      {"EndOfA30DayMonth", "2026-04-30 23:50:00", 1200, {}, nullptr, nullptr},
      {"EndOfA31DayMonth", "2026-05-31 23:50:00", 1200, {}, nullptr, nullptr},
      {"ErrorLogAtItsLimit", "2026-02-01 00:00:00", 600, antenna_toggles(40, 10), nearly_full_error_log,
       [](const SimReport&, const std::string& root) {
         const auto log = read_file(root + "/mnt/D/errorlog.log", kLogLimit * 2);
         ASSERT_TRUE(log);
         EXPECT_LE(log->size(), kLogLimit + 1024);
         // Trimmed once: the oldest half went, the antenna entries stayed.
         EXPECT_LT(log->size(), kLogLimit / 2 + 100000);
         EXPECT_NE(std::string::npos, log->find("Antenna"));
       }},
      // An ageing oscillator: the discipline follows with the DAC all day.
      {"SixHoursOfAgeing", "2026-09-01 00:00:00", 21600, {{0, "osc ageing 8e-9", 0}}, nullptr,
       [](const SimReport& r, const std::string&) {
         ASSERT_EQ(1u, r.days.size());
         EXPECT_GT(std::abs(r.days[0].dac_last - r.days[0].dac_first), 5);
         EXPECT_GT(r.days[0].qualified, 21400);
       }},
      {"SwarmSeed3", "2026-07-01 00:00:00", 21600, swarm_scenario(3, 21600), nullptr, nullptr},
      // An over-condition raised while the receiver gives no pulses is reset
      // at the first handled second once they return (there is none before).
      {"AnOverConditionWithoutPulses", "2026-03-04 09:00:00", 600,
       {{300, "gnss lost", 0}, {320, "over 1", 0}, {400, "gnss locked", 0}}, nullptr, nullptr},
      // The file faults, one after the other: the worker keeps steering and
      // loading the time, says each failure once in the error log and
      // status.json, and writes its files again after each. The saved DAC
      // value under EIO keeps its last whole value.
      {"FileFaults", "2026-05-06 08:00:00", 1500,
       {{300, "ramdisk full on", 0},
        {400, "ramdisk full off", 0},
        {500, "ramdisk inodes-out on", 0},
        {600, "ramdisk inodes-out off", 0},
        {700, "eio on /ramcache/solvane", 0},
        {800, "eio off /ramcache/solvane", 0},
        {900, "flash read-only on", 0},
        {1000, "flash read-only off", 0},
        {1100, "eio on /mnt/D/usr/bin/Solvane/dac_voltage", 0},
        {1200, "eio off /mnt/D/usr/bin/Solvane/dac_voltage", 0}},
       nullptr,
       [](const SimReport& r, const std::string& root) {
         EXPECT_EQ(0, total(r, &DayFigures::loads_wrong));
         EXPECT_GT(total(r, &DayFigures::loads_right), 1400);
         EXPECT_GT(total(r, &DayFigures::qualified), 1300);
         const std::string log = read_file(root + "/mnt/D/errorlog.log").value_or("");
         for (const char* said : {"RAM disk low", "RAM disk recovered", "failed: No space left on device",
                                  "failed: Input/output error"}) {
           EXPECT_NE(log.find(said), std::string::npos) << said << " not in\n" << log;
         }
         const std::string status = read_file(root + "/ramcache/solvane/status.json").value_or("");
         EXPECT_NE(status.find("\"write_failures\": "), std::string::npos) << status;
         EXPECT_EQ(status.find("\"write_failures\": 0"), std::string::npos) << status;
       }},
  };
}

class ScenarioTest : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(ScenarioTest, KeepsEveryInvariant) {
  const ScenarioCase& c = GetParam();
  TempRoot scratch;
  SimOptions options = options_in(scratch, "board");
  options.start_s = utc(c.start);
  options.duration_s = c.duration_s;
  options.scenario = c.events;
  options.prepare = c.prepare;
  const SimReport report = simulate(options);
  EXPECT_TRUE(report.breaches.empty()) << report_text(report);
  if (c.check) c.check(report, options.root);
}

INSTANTIATE_TEST_SUITE_P(Runs, ScenarioTest, ::testing::ValuesIn(scenario_cases()),
                         [](const ::testing::TestParamInfo<ScenarioCase>& row) { return row.param.name; });

}  // namespace
}  // namespace solvane::sim
