// The status files of the web interface, rewritten once per handled second
// with the mean offset and jitter the filter (timing/offset_filter.h) took.
#pragma once

#include "frame/state.h"
#include "timing/handled_second.h"

namespace solvane {

// Rewrites ntp_data.txt and snmp.txt under the lock file; the packet table
// shows the slots of the handled second. arg is 1 from the per-second
// sequence and has no effect. Result always 0.
int FileWrite(Daemon& d, int arg, const HandledSecond& second);

}  // namespace solvane
