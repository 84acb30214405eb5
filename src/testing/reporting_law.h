// A discipline law for tests of status.json and the metrics: it reports the
// figures it is given under a row of the law table and steers nowhere.
#pragma once

#include <vector>

namespace solvane {

struct Daemon;

// Makes d's law the row named name, reporting values (in that row's order).
void use_reporting_law(Daemon& d, const char* name, std::vector<double> values);

}  // namespace solvane
