// The status files of the web interface, rewritten once per handled second
// with the mean offset and jitter the filter (timing/offset_filter.h) took.
#pragma once

#include <optional>

#include "process/state.h"
#include "status/status_figures.h"
#include "timing/handled_second.h"

namespace solvane {

// Rewrites ntp_data.txt and snmp.txt under the lock file; the packet table
// shows the slots of the handled second. arg is 1 from the per-second
// sequence and has no effect. Returns the figures this run showed (also when
// the folder is not the daemon's own and nothing is written), or none when
// ntp_data.txt cannot be opened.
std::optional<StatusFigures> FileWrite(Daemon& d, int arg, const HandledSecond& second);

}  // namespace solvane
