// The status files of the web interface, rewritten once per handled second
// with the mean offset and jitter the filter (timing/offset_filter.h) took.
#pragma once

#include "frame/state.h"

namespace solvane {

// Rewrites ntp_data.txt and snmp.txt under the lock file. Result always 0.
int FileWrite(Daemon& d, int arg);

}  // namespace solvane
