// The machine-readable status: status.json and solvane.prom in the RAM disk,
// both replaced whole at every handled second and every monitor pass, and
// the operator warnings in the error log.
#pragma once

#include "process/state.h"
#include "telemetry/insight_state.h"

namespace solvane {

inline constexpr const char* kStatusJsonPath = "/ramcache/solvane/status.json";
inline constexpr const char* kMetricsPath = "/ramcache/solvane/solvane.prom";
inline constexpr int kStatusFormatVersion = 1;
inline constexpr const char* kDaemonVersion = "1.0.0";
// Headroom under this many days is worth a warning.
inline constexpr double kHeadroomWarnDays = 30.0;

// Keeps the figures one run of the status files showed (the per-second
// sequence hands them over).
void note_status_figures(Insight& in, const StatusFigures& figures);

// End of a handled second (PPS thread): takes the second's figures with the
// qualification's verdict on it, feeds the estimators, warns, publishes.
void insight_second(Daemon& d, Insight& in, SecondVerdict verdict);

// End of a monitor pass: publishes with the monitor's latest figures.
void insight_pass(Daemon& d, Insight& in);

}  // namespace solvane
