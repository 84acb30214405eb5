// Antenna supervision: the antenna lines as a bit set for the status files,
// the antenna LED, and the supply cut-off on a short with a restart more
// than 4 seconds later.
#pragma once

namespace solvane {

struct Daemon;

// One check; result always 0. Monitor thread only.
int ControlAntenna(Daemon& d);

}  // namespace solvane
