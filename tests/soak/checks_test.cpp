// The soak's per-second rules on made-up samples: each fault the soak is
// there to find gives one violation at its start, and the situations the
// rules must leave alone (warm-up, a soak's own SIGKILL, a lost receiver,
// a file being written, a tool fault) give none.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "soak/checks.h"

namespace solvane {
namespace {

// A healthy second: worker 100, loads and handled seconds going on.
Sample healthy(int t) {
  Sample s;
  s.t = t;
  s.worker = 100;
  s.figures = ProcessFigures{10, 4, 4000};
  s.status_files = StatusFiles::kWhole;
  s.snmp_modified_ns = static_cast<std::int64_t>(t) * 1000000000;
  s.pulses = t;
  s.loads_confirmed = t;
  s.images_loaded = 1;
  s.qualified = true;
  return s;
}

struct Case {
  const char* name;
  // Changes the samples from second `from` on, and the fault state.
  std::function<void(Sample&, FaultState&)> change;
  int from;
  const char* violation;  // "" for none
};

// Runs 100 seconds, the change applied from c.from; returns the checks that
// failed, once each time they start failing.
std::vector<std::string> run(const Case& c, Checker& checker) {
  Limits limits;
  std::vector<std::string> found;
  for (int t = 1; t <= 100; ++t) {
    Sample s = healthy(t);
    FaultState f;
    f.source_quiet_s = t;  // the start counts as the end of a fault
    if (t >= c.from) c.change(s, f);
    for (const Violation& v : checker.check(s, f)) found.push_back(v.check);
  }
  return found;
}

TEST(SoakChecks, EachFaultIsReportedOnceAndOnlyIt) {
  const Case cases[] = {
      {"healthy", [](Sample&, FaultState&) {}, 1, ""},
      {"descriptor leak", [](Sample& s, FaultState&) { s.figures->descriptors = 10 + static_cast<int>(s.t) - 70; },
       70, "descriptors"},
      {"descriptors up before warm-up only", [](Sample& s, FaultState&) { if (s.t < 50) s.figures->descriptors = 30; },
       1, ""},
      {"thread leak", [](Sample& s, FaultState&) { s.figures->threads = 7; }, 80, "threads"},
      {"memory growth", [](Sample& s, FaultState&) { s.figures->rss_kib = 4000 + 9000; }, 80, "memory"},
      {"crash and restart",
       [](Sample& s, FaultState&) {
         s.worker = 101;
         s.images_loaded = 2;
       },
       50, "no restart but the soak's"},
      {"no worker", [](Sample& s, FaultState&) { s.worker = 0; s.figures.reset(); }, 50, "worker alive"},
      {"supervisor gone", [](Sample& s, FaultState&) { s.supervisor_alive = false; }, 50, "supervisor alive"},
      {"zombie kept", [](Sample& s, FaultState&) { s.session = {{200, 100, 'Z'}}; }, 50, "no zombie children"},
      {"zombie reaped at once", [](Sample& s, FaultState&) { if (s.t == 50) s.session = {{200, 100, 'Z'}}; }, 1, ""},
      {"torn status file", [](Sample& s, FaultState&) { s.status_files = StatusFiles::kTorn; }, 50,
       "status files whole"},
      {"status file being written", [](Sample& s, FaultState&) { s.status_files = StatusFiles::kBusy; }, 50, ""},
      {"hung second stays qualified",
       [](Sample& s, FaultState& f) {
         s.snmp_modified_ns = 50 * 1000000000LL;
         s.loads_confirmed = 50;
         f.source_fault = true;
       },
       50, "not qualified while seconds go unhandled"},
      {"receiver lost: no pulses, no seconds",
       [](Sample& s, FaultState& f) {
         s.snmp_modified_ns = 50 * 1000000000LL;
         s.pulses = 50;
         s.loads_confirmed = 50;
         f.source_fault = true;
       },
       50, ""},
      {"hung second drops qualification",
       [](Sample& s, FaultState& f) {
         s.snmp_modified_ns = 50 * 1000000000LL;
         s.loads_confirmed = 50;
         s.qualified = false;
         f.source_fault = true;
       },
       50, ""},
      {"loads stop with everything good", [](Sample& s, FaultState&) { s.loads_confirmed = 50; }, 50,
       "time loads go on"},
      {"loads resume slowly after a source fault",
       [](Sample& s, FaultState& f) {
         f.source_quiet_s = s.t - 50;
         if (s.t < 62) s.loads_confirmed = 50;
       },
       50, ""},
      {"wrong load with sound output", [](Sample& s, FaultState&) { s.loads_wrong = 1; }, 50, "time loads right"},
      {"wrong load from garbage", [](Sample& s, FaultState& f) {
         s.loads_wrong = 1;
         f.wrong_loads_allowed = s.t < 52;
       },
       50, ""},
      {"sanitizer report", [](Sample& s, FaultState&) { s.sanitizer_reports = 1; }, 50, "no sanitizer report"},
  };
  for (const Case& c : cases) {
    Checker checker{Limits{}};
    const std::vector<std::string> found = run(c, checker);
    if (std::string(c.violation).empty()) {
      EXPECT_TRUE(found.empty()) << c.name << ": " << (found.empty() ? "" : found.front());
    } else {
      EXPECT_EQ(found, std::vector<std::string>{c.violation}) << c.name;
    }
  }
}

TEST(SoakChecks, TheSoaksOwnKillIsNoCrash) {
  Checker checker{Limits{}};
  for (int t = 1; t <= 20; ++t) {
    Sample s = healthy(t);
    if (t == 10) checker.expect_kill(100);
    if (t >= 10) s.worker = t < 12 ? 0 : 101;
    FaultState f;
    f.source_quiet_s = t;
    EXPECT_TRUE(checker.check(s, f).empty()) << t;
  }
  EXPECT_EQ(checker.restarts(), 1);
  EXPECT_EQ(checker.unexpected_restarts(), 0);
}

// Each worker loads the FPGA image, however long its loader takes; one
// that has loaded none by its 30th second is reported once.
TEST(SoakChecks, EachWorkerLoadsTheImage) {
  struct ImageCase {
    const char* name;
    int loaded_at;  // the second the new worker's image is taken; 0: never
    std::vector<std::string> violations;
  };
  const ImageCase cases[] = {
      {"loaded at once", 12, {}},
      {"slow loader", 25, {}},
      {"never loaded", 0, {"FPGA image loaded"}},
  };
  for (const ImageCase& c : cases) {
    Checker checker{Limits{}};
    std::vector<std::string> found;
    for (int t = 1; t <= 60; ++t) {
      Sample s = healthy(t);
      if (t == 10) checker.expect_kill(100);
      if (t >= 10) s.worker = t < 12 ? 0 : 101;
      if (c.loaded_at != 0 && t >= c.loaded_at) s.images_loaded = 2;
      FaultState f;
      f.source_quiet_s = t;
      for (const Violation& v : checker.check(s, f)) found.push_back(v.check);
    }
    EXPECT_EQ(found, c.violations) << c.name;
  }
}

TEST(SoakChecks, SettledMeansQualifiedAndWithinTheBoundOverTheLastSeconds) {
  struct Settle {
    double phase_ns;
    bool qualified;
    std::vector<std::string> failed;
  };
  const Settle cases[] = {
      {20, true, {}},
      {-49, true, {}},
      {80, true, {"phase settled at the end"}},
      {10, false, {"qualified at the end"}},
  };
  for (const Settle& c : cases) {
    Checker checker{Limits{}};
    for (int t = 1; t <= 30; ++t) {
      Sample s = healthy(t);
      s.phase_ns = t == 25 ? c.phase_ns : 0;
      s.qualified = t < 28 || c.qualified;
      FaultState f;
      f.source_quiet_s = t;
      checker.check(s, f);
    }
    std::vector<std::string> failed;
    for (const Violation& v : checker.check_settled(30, 10, 50)) failed.push_back(v.check);
    EXPECT_EQ(failed, c.failed) << c.phase_ns << " " << c.qualified;
  }
}

}  // namespace
}  // namespace solvane
