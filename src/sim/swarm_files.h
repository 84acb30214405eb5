// The file faults a swarm draws when asked: a full RAM disk, a RAM disk out
// of inodes, EIO on writes to a few of the paths the worker writes (the
// status files' folder, this minute's graph file, the error log, the saved
// DAC value on the flash) and a read-only flash, each undone after a
// while, alone or several at once, beside the swarm's other faults.
//
// They come from a random stream of their own, seeded from the swarm's seed
// with a fixed salt, so the swarm's other faults (and every figure of a
// swarm run without file faults) stay those of the seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/scenario.h"
#include "sim/simulation.h"

namespace solvane::sim {

// The file-fault lines of a swarm seed over duration_s from start_s (UTC
// Unix seconds); a graph file is named by its minute in the zone tz ("" for
// UTC), as the worker names it. In time order, numbered from 1.
std::vector<ScenarioEvent> swarm_file_faults(std::uint64_t seed, std::int64_t start_s, std::int64_t duration_s,
                                             const std::string& tz);

// Adds the swarm of the seed to the options' scenario (after its own lines
// at equal times): swarm_scenario, and with file_faults the file-fault lines
// merged into it, unless the board root stays on the host's disk, where file
// faults are no commands.
void add_swarm(SimOptions& options, std::uint64_t seed, bool file_faults);

}  // namespace solvane::sim
