// solvane-sim as a person runs it: a broken invariant gives a non-zero exit
// status, the JSON report names it, and --plot leaves PNG pictures; the
// board root ends in its folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "board/board_files.h"
#include "sim/plot.h"
#include "testing/temp_root.h"

extern char** environ;

namespace solvane::sim {
namespace {

// Runs solvane-sim with these arguments, its standard output and error into
// files in dir; returns its wait status.
int run_sim(const std::vector<std::string>& arguments, const std::string& dir) {
  const std::string program = std::string(SOLVANE_BIN_DIR) + "/solvane-sim";
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int flags = O_WRONLY | O_CREAT | O_TRUNC;
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir + "/stdout").c_str(), flags, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir + "/stderr").c_str(), flags, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// An oscillator pulled the wrong way by the DAC never settles: the run
// breaks an invariant.
TEST(CommandLineTest, ABreachGivesExitStatusOneAJsonReportAndPictures) {
  TempRoot scratch;
  const std::string dir = scratch.dir();
  ASSERT_TRUE(write_file_whole(dir + "/wrong-pull", "0 osc gain -1e-10\n"));
  std::vector<std::string> arguments = {"--root", dir + "/board", "--seconds", "420", "--scenario",
                                        dir + "/wrong-pull", "--report", dir + "/report.json"};
  const bool plot = gnuplot_found();
  if (plot) arguments.insert(arguments.end(), {"--plot", dir + "/pictures"});
  const int status = run_sim(arguments, dir);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(1, WEXITSTATUS(status)) << read_file(dir + "/stderr").value_or("");
  EXPECT_EQ(std::string::npos, read_file(dir + "/stderr").value_or("").find('\r')) << "no progress line off a terminal";
  const nlohmann::json report = nlohmann::json::parse(read_file(dir + "/report.json").value_or("{}"));
  ASSERT_TRUE(report.contains("breaches")) << report.dump();
  ASSERT_FALSE(report.at("breaches").empty());
  EXPECT_EQ(report.at("breaches").size(), report.at("invariants_broken").get<std::size_t>());
  EXPECT_EQ("phase not within 50 ns 300 s after the faults cleared",
            report.at("breaches")[0].at("what").get<std::string>());
  ASSERT_EQ(1U, report.at("days").size());
  EXPECT_EQ(420, report.at("days")[0].at("seconds").get<int>());
  if (!plot) GTEST_SKIP() << "gnuplot is not installed: no pictures";
  for (const char* name : {"phase.png", "dac.png", "histogram.png"}) {
    const auto png = read_file(dir + "/pictures/" + name, 1 << 24);
    ASSERT_TRUE(png) << name;
    EXPECT_EQ(0, png->compare(0, 8, "\x89PNG\r\n\x1a\n")) << name;
  }
}

// The GNSS guard's campaign for one case and one seed, after ten minutes of
// settling: a table of that case's four rows (two oscillators, guard off and
// on), the guard finding the 1 us step at once.
TEST(CommandLineTest, TheCampaignRunsOneCaseForOneSeedAndPrintsItsRows) {
  TempRoot scratch;
  const std::string dir = scratch.dir();
  const int status = run_sim({"--campaign", "gnss-guard", "--seeds", "3", "--cases", "step-1us", "--settle", "600",
                              "--root", dir + "/board", "--out", dir + "/table.md"},
                             dir);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(0, WEXITSTATUS(status)) << read_file(dir + "/stderr").value_or("");
  const std::string table = read_file(dir + "/stdout").value_or("");
  EXPECT_EQ(table, read_file(dir + "/table.md").value_or(""));
  EXPECT_EQ(0u, table.find("| Case | Oscillator | Guard | Detected |")) << table;
  // Found with the first sample read after the step (the register holds the
  // pulse before).
  EXPECT_NE(std::string::npos, table.find("| step 1 µs | default | on | 1 of 1 | 1 | 1 |")) << table;
  EXPECT_NE(std::string::npos, table.find("| step 1 µs | default | off | 0 of 1 | – | – |")) << table;
  EXPECT_NE(std::string::npos, table.find("| step 1 µs | noisy | on | 1 of 1 |")) << table;
  EXPECT_NE(std::string::npos, table.find("Seeds 3 to 3, 600 s settling")) << table;
}

// The guard's false-alarm watch for a day on the default oscillator: the
// swarm's faults of seed 1 (receiver outages among them, worker restarts, the
// NTP daemon down and garbled) and a leap second, and the guard never
// suspects the honest receiver.
TEST(CommandLineTest, TheHonestCampaignFindsNoFalseAlarmInADayOfFaults) {
  TempRoot scratch;
  const std::string dir = scratch.dir();
  const int status = run_sim({"--campaign", "gnss-guard-honest", "--days", "1", "--oscillators", "default", "--root",
                              dir + "/board", "--out", dir + "/table.md"},
                             dir);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(0, WEXITSTATUS(status)) << read_file(dir + "/stderr").value_or("");
  const std::string table = read_file(dir + "/stdout").value_or("");
  EXPECT_EQ(table, read_file(dir + "/table.md").value_or(""));
  EXPECT_EQ(0u, table.find("| Oscillator | Seed | Days | Receiver outages | Worker restarts |")) << table;
  EXPECT_EQ(std::string::npos, table.find("| noisy |")) << table;
  // Seed 1's day has three receiver outages and seven worker restarts.
  EXPECT_NE(std::string::npos, table.find("| default | 1 | 1 | 3 | 7 | ")) << table;
  EXPECT_NE(std::string::npos, table.find(" | 0 | 0 | 0 |\n")) << "no false alarm, wrong load or breach\n" << table;
}

// Arguments the campaign cannot run with are refused before any run.
TEST(CommandLineTest, TheCampaignRefusesWhatItCannotRun) {
  TempRoot scratch;
  const std::string dir = scratch.dir();
  const std::vector<std::vector<std::string>> refused = {
      {"--campaign", "other"},
      {"--campaign", "gnss-guard", "--cases", "step-2us"},
      {"--campaign", "gnss-guard", "--seeds", "5-2"},
      {"--campaign", "gnss-guard", "--settle", "10"},
      {"--campaign", "gnss-guard", "--seeds"},
      {"--campaign", "gnss-guard-honest", "--days", "0"},
      {"--campaign", "gnss-guard-honest", "--oscillators", "quiet"},
      {"--campaign", "gnss-guard-honest", "--settle", "600"},
  };
  for (const auto& arguments : refused) {
    const int status = run_sim(arguments, dir);
    ASSERT_TRUE(WIFEXITED(status)) << arguments.back();
    EXPECT_EQ(2, WEXITSTATUS(status)) << arguments.back();
  }
}

// A swarm with its file faults: seed 7 draws every kind in three hours, one
// beside a worker restart, others beside the NTP daemon down, SPI faults and
// an antenna fault. Every invariant holds (exit status 0), each failure is
// said in the error log, not at every second it lasts, and a second run of
// the seed gives the same trace and error log.
TEST(CommandLineTest, ASwarmWithFileFaultsKeepsEveryInvariantAndReplays) {
  TempRoot scratch;
  const std::string dir = scratch.dir();
  std::string traces[2];
  std::string logs[2];
  for (int run = 0; run < 2; ++run) {
    const int status =
        run_sim({"--root", dir + "/board", "--hours", "3", "--swarm-files", "7", "--trace", dir + "/trace"}, dir);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(0, WEXITSTATUS(status)) << read_file(dir + "/stdout").value_or("");
    traces[run] = read_file(dir + "/trace", 1 << 26).value_or("");
    logs[run] = read_file(dir + "/board/mnt/D/errorlog.log", 1 << 26).value_or("");
  }
  // A line per handled second of the three hours.
  EXPECT_GT(std::count(traces[0].begin(), traces[0].end(), '\n'), 10000);
  EXPECT_TRUE(traces[0] == traces[1]) << "the traces differ";
  EXPECT_TRUE(logs[0] == logs[1]) << "the error logs differ";
  for (const char* said : {"RAM disk low", "RAM disk recovered", "failed: No space left on device",
                           "failed: Input/output error"}) {
    EXPECT_NE(std::string::npos, logs[0].find(said)) << said << " not in\n" << logs[0];
  }
  // The seed's 14 file faults hold for more than an hour in all: at most a
  // line for each file the worker writes into the RAM disk (five) per fault.
  std::size_t failures_said = 0;
  for (std::size_t at = logs[0].find("RAM disk: writing"); at != std::string::npos;
       at = logs[0].find("RAM disk: writing", at + 1)) {
    ++failures_said;
  }
  EXPECT_LE(failures_said, 5U * 14U) << logs[0];

  // One swarm: --swarm-files names the same seed as --swarm, if both are given.
  const int refused = run_sim({"--root", dir + "/refused", "--seconds", "10", "--swarm", "3", "--swarm-files", "4"}, dir);
  ASSERT_TRUE(WIFEXITED(refused)) << refused;
  EXPECT_EQ(2, WEXITSTATUS(refused));
}

// The board root is kept in memory and written to --root at the end; the
// RAM disk the worker measures is the --ramdisk-mib mount.
TEST(CommandLineTest, TheRootEndsInItsFolderWithTheRamDiskOfTheGivenSize) {
  TempRoot scratch;
  const std::string dir = scratch.dir();
  const int status = run_sim({"--root", dir + "/board", "--seconds", "120", "--ramdisk-mib", "2"}, dir);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(0, WEXITSTATUS(status)) << read_file(dir + "/stderr").value_or("");
  const nlohmann::json document =
      nlohmann::json::parse(read_file(dir + "/board/ramcache/solvane/status.json").value_or("{}"));
  ASSERT_TRUE(document.contains("ramdisk")) << document.dump();
  const auto free_bytes = document.at("ramdisk").at("free_bytes").get<std::uint64_t>();
  EXPECT_GT(free_bytes, 0U);
  EXPECT_LT(free_bytes, 2U << 20);

  for (const char* size : {"0", "-1", "many"}) {
    const int refused = run_sim({"--root", dir + "/refused", "--seconds", "10", "--ramdisk-mib", size}, dir);
    ASSERT_TRUE(WIFEXITED(refused)) << size;
    EXPECT_EQ(2, WEXITSTATUS(refused)) << size;
  }
}

}  // namespace
}  // namespace solvane::sim
