// The alarm relay: normal while a usable reference exists and status input
// 176 reads non-zero, alarm otherwise. Shown in the control word's alarm bit,
// on the alarm and normal lines, and in the captured time of each change.
#pragma once

namespace solvane {

struct Daemon;

// One decision; result always 0. Monitor thread only.
int ControlAlarm(Daemon& d);

}  // namespace solvane
