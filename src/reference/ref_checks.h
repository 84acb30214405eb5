// The reference health checks: which reference the NTP daemon uses (its peer
// table, with a 10-second hold-over) and whether the PTP daemon is a
// synchronised slave. Monitor thread only.
#pragma once

namespace solvane {

struct Daemon;

// 1 while the GNSS reference clock is the NTP system peer (or was, within
// the hold-over time); always 0 in PTP slave mode.
int ControlRefclock(Daemon& d);
// 1 while the GNSS reference clock is the NTP PPS peer (or was, within the
// hold-over time); in PTP slave mode the PTP slave query.
int ControlRefPPS(Daemon& d);
// 1 when "/usr/bin/ptpstat -s" answers exactly "slave".
int ptpSlaveSyncOk(Daemon& d);

}  // namespace solvane
