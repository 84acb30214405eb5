// Faults of the kind a wrong daemon would make, put into the board through
// the simulation's seam: each must be reported as a broken invariant, though
// no scenario fault is active to excuse it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

#include "board/board.h"
#include "board/board_files.h"
#include "sim/simulation.h"
#include "testing/temp_root.h"

namespace solvane::sim {
namespace {

struct MutationCase {
  const char* name;
  std::int64_t duration_s;
  std::vector<ScenarioEvent> events;
  std::function<void(Board& board, std::int64_t elapsed_s)> tamper;
  const char* breach;          // the invariant reported broken
  std::int64_t not_before_s;   // the breach comes only after the mutation
};

std::vector<MutationCase> mutation_cases() {
  return {
      // The oscillator answers the DAC with the sign flipped from 600 s on,
      // as a discipline whose correction had its sign flipped would: the
      // phase runs away while the reference stays qualified.
      {"AFlippedDacPull", 720, {},
       [](Board& board, std::int64_t elapsed) {
         if (elapsed == 600) board.apply("osc gain -1e-10");
       },
       "phase beyond 50 ns in a steady second", 600},
      // The FPGA loses one time load: a qualified second without a load.
      {"ALostTimeLoad", 700, {},
       [](Board& board, std::int64_t elapsed) {
         if (elapsed == 600) board.fpga().drop_next_confirmation();
       },
       "a qualified second without a confirmed time load", 600},
      // A worker restarted while the NTP daemon is down keeps a wrong TAI
      // offset: its loads are wrong, though the silent NTP daemon does not
      // make them so (the offset was told before it fell silent).
      {"AWrongKeptTaiOffset", 900, {{300, "ntp down", 0}, {400, "worker restart", 0}, {700, "ntp auto", 0}},
       [](Board& board, std::int64_t elapsed) {
         if (elapsed == 399) {
           ASSERT_TRUE(write_file_whole(board.files(), board.root() + "/ramcache/solvane/tai_offset", "tai=36\n"));
         }
       },
       "a time load confirmed with the wrong second", 400},
  };
}

void PrintTo(const MutationCase& c, std::ostream* out) { *out << c.name; }

class MutationTest : public ::testing::TestWithParam<MutationCase> {};

TEST_P(MutationTest, IsReportedAsABreach) {
  const MutationCase& c = GetParam();
  TempRoot scratch;
  SimOptions options;
  options.root = scratch.dir() + "/board";
  options.start_s = 1772611200;  // 2026-03-04 08:00:00 UTC
  options.duration_s = c.duration_s;
  options.scenario = c.events;
  options.tamper = c.tamper;
  const SimReport report = simulate(options);
  const auto found = std::find_if(report.breaches.begin(), report.breaches.end(),
                                  [&c](const Breach& b) { return b.what == c.breach; });
  ASSERT_NE(found, report.breaches.end()) << report_text(report);
  EXPECT_GE(found->at_s, options.start_s + c.not_before_s) << report_text(report);
}

INSTANTIATE_TEST_SUITE_P(Mutations, MutationTest, ::testing::ValuesIn(mutation_cases()),
                         [](const ::testing::TestParamInfo<MutationCase>& row) { return row.param.name; });

}  // namespace
}  // namespace solvane::sim
