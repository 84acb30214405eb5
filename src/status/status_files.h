// The status files of the web interface, rewritten once per handled second,
// and the mean-offset and jitter filter kept on the way.
#pragma once

#include "frame/state.h"

namespace solvane {

// Rewrites ntp_data.txt and snmp.txt under the lock file. Result always 0.
int FileWrite(Daemon& d, int arg);

}  // namespace solvane
