// Packet statistics: the FPGA's per-second PTP and NTP packet counters
// folded into per-second, minute, hour and day tables with running values.
#pragma once

#include "frame/state.h"

namespace solvane {

// Zeroes every field of both tables (start-up).
void clear_statistics(Daemon& d);
// One second of each protocol; each also takes this second's local time
// into d.pps.timeinfo. Result always 0.
int Stat_read_ptp(Daemon& d);
int Stat_read_ntp(Daemon& d);

int ascii_to_hex(char* text, char* out);
int asciihex_to_dec(char* text, char* out);

}  // namespace solvane
