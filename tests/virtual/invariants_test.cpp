// The table of what each fault of the board excuses: a fault excuses only
// the invariants it makes unavoidable, and only for a short while after it.
#include <gtest/gtest.h>

#include <string>

#include "sim/invariants.h"

namespace solvane::sim {
namespace {

constexpr unsigned kAll =
    kLoadsRight | kNumbersInOrder | kLoadEachSecond | kSyncBit | kQualityBits | kPhaseBound | kOverReset;

struct ExcuseCase {
  const char* fault;
  unsigned excused;      // while it is active
  unsigned not_excused;  // never, even while it is active
};

TEST(InvariantsTest, AFaultExcusesOnlyWhatItCauses) {
  const ExcuseCase cases[] = {
      // A silent NTP daemon does not make the loads wrong once the worker
      // knows the offset, nor does it stop them.
      {"ntp down", kSyncBit, kLoadsRight | kLoadEachSecond | kNumbersInOrder | kPhaseBound},
      {"no TAI offset told", kLoadsRight, kLoadEachSecond | kNumbersInOrder | kPhaseBound},
      {"gnss lost", kLoadEachSecond, kLoadsRight | kNumbersInOrder | kPhaseBound},
      {"tool ntptime garbage", kLoadsRight | kNumbersInOrder | kLoadEachSecond, kPhaseBound},
      // A hung ntpq holds the PPS thread; a garbled one does not.
      {"tool ntpq hang", kLoadEachSecond | kSyncBit, kLoadsRight | kPhaseBound},
      {"tool ntpq garbage", kSyncBit, kLoadEachSecond | kLoadsRight | kPhaseBound},
      {"spi fault", kAll, 0},
      {"tool hwclock missing", 0, kAll},
      {"osc phase", kPhaseBound, kLoadsRight | kLoadEachSecond | kSyncBit},
      {"worker restart", kSyncBit | kOverReset, kLoadsRight | kLoadEachSecond | kPhaseBound},
      {"any other change", kSyncBit | kQualityBits, kLoadsRight | kLoadEachSecond | kPhaseBound},
  };
  for (const ExcuseCase& c : cases) {
    Excuses excuses;
    excuses.note(c.fault, 100);
    const unsigned excused = excuses.excused(100);
    EXPECT_EQ(c.excused, excused & c.excused) << c.fault;
    EXPECT_EQ(0U, excused & c.not_excused) << c.fault;
  }
}

TEST(InvariantsTest, AnExcuseEndsItsRowsTimeAfterTheFault) {
  Excuses excuses;
  excuses.note("gnss lost", 100);
  excuses.note("gnss lost", 110);
  EXPECT_NE(0U, excuses.excused(113) & kLoadEachSecond);
  EXPECT_EQ(0U, excuses.excused(114) & kLoadEachSecond);
  excuses.note("osc phase", 200);
  EXPECT_NE(0U, excuses.excused(200) & kPhaseBound);
  EXPECT_EQ(0U, excuses.excused(201) & kPhaseBound);
}

TEST(InvariantsTest, ScenarioLinesAreNamedByTheirKind) {
  const std::pair<const char*, const char*> cases[] = {
      {"osc phase 2000", "osc phase"}, {"worker restart", "worker restart"},
      {"tai 38", "tai"},               {"traffic ntp invalid", "any other change"},
      {"over 1", "any other change"},  {"gnss lost", ""},
      {"tool ntpq hang", ""},          {"spi fail transfer 5", ""},
  };
  for (const auto& [line, kind] : cases) EXPECT_EQ(kind, change_kind(line)) << line;
}

TEST(InvariantsTest, ActiveFaultsAreReadFromTheSettings) {
  BoardSettings settings;
  EXPECT_TRUE(active_faults(settings, false, true).empty());
  settings.ntp = NtpPeer::kDown;
  settings.tools["ntptime"] = ToolMode::kHang;
  settings.tools["hwclock"] = ToolMode::kOk;
  const auto faults = active_faults(settings, true, false);
  const std::vector<std::string> expected = {"ntp down", "no TAI offset told", "tool ntptime hang", "spi fault"};
  EXPECT_EQ(expected, faults);
}

// A lost receiver also leaves a free-running phase behind; a spoofer and a
// wrong system clock are faults of their own, each excusing what it causes.
TEST(InvariantsTest, ReceiverAndClockFaultsExcuseWhatTheyCause) {
  BoardSettings settings;
  settings.gnss_locked = false;
  settings.clock_error_s = -86400;
  const auto faults = active_faults(settings, false, true, true);
  const std::vector<std::string> expected = {"gnss lost", "gnss holdover", "gnss spoof", "clock wrong"};
  EXPECT_EQ(expected, faults);
  EXPECT_EQ(kPhaseBound, excuse_of("gnss holdover").invariants);
  EXPECT_GE(excuse_of("gnss holdover").after_s, 300) << "longer than the settling time";
  EXPECT_EQ(0u, excuse_of("clock wrong").invariants & kPhaseBound) << "a wrong clock does not move the phase";
  EXPECT_NE(0u, excuse_of("gnss spoof").invariants & kPhaseBound);
}

}  // namespace
}  // namespace solvane::sim
