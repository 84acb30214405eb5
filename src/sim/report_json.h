// The simulation's report as JSON, for programs that compare runs: the same
// figures as the text table.
#pragma once

#include <string>

#include "sim/simulation.h"

namespace solvane::sim {

// The report as a JSON document (two-space indents, a final line feed):
// the run, one object per day, the worst recoveries, the transfer number's
// wraps, the wall time, the resident memory and every broken invariant.
std::string report_json(const SimReport& report);

}  // namespace solvane::sim
