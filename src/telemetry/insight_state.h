// State of the machine-readable status (status.json and the metrics file):
// the figures the status files showed, copies of the PPS thread's own
// figures, the estimators and the warning latches. Plain structs; the worker
// owns the Insight and hands it to the PPS thread and the monitor.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/estimators.h"
#include "telemetry/json_fill.h"
#include "telemetry/status_text.h"
#include "status/status_figures.h"
#include "timing/reference_state.h"

namespace solvane {

struct LawRow;

// The PPS thread's own figures, copied at the end of each handled second so
// the monitor can publish them too.
struct SecondFigures {
  std::int32_t sync_count = 0;
  SecondVerdict verdict = SecondVerdict::none;
  bool limits_ok = true;  // jitter and offset within their limits
  std::int32_t Sync_Offset = 0, Summ = 0, Intg = 0, DAC_VOLTAGE = 32768, Save_Sync = 32768;
  // The law that reported figures and their values in its row's order
  // (timing/discipline_law.h); none: the first row, the fixed law.
  const LawRow* law = nullptr;
  std::vector<double> law_values;
};

struct InsightSettings {
  double holdover_limit_ns = 1000.0;
  double dac_gain_per_step = 1e-10;
};

// What the last publication made, kept so the next one is made in its
// place: the document updated in place, status.json's text with the plot's
// text kept, the metrics text's storage reused.
struct Publication {
  Json document;
  StatusText text;
  std::string metrics;
};

struct Insight {
  // Guards everything below: the PPS thread and the monitor both publish.
  std::mutex lock;
  bool configured = false;
  InsightSettings settings;
  std::time_t started = 0;
  std::uint64_t writes = 0;
  std::optional<StatusFigures> figures;
  SecondFigures second;
  std::time_t last_second = 0;  // 0: no second handled yet
  std::time_t last_good = 0;    // last disciplined second; 0: none yet
  bool was_synced = false;
  DacTrend trend;
  LockHistory lock_history;
  std::optional<HoldoverStart> holdover;  // while the reference is lost
  // Warning latches: set when the line is written, cleared when the
  // condition ends, so each occurrence gives one line.
  bool headroom_warned = false;
  bool holdover_warned = false;
  std::uint64_t warnings = 0;
  Publication published;
};

}  // namespace solvane
