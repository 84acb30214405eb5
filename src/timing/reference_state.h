// Reference state: whether the time reference is good enough to discipline
// the oscillator (Sync_En), and the network-activity indicator.
#pragma once

#include "frame/state.h"
#include "timing/handled_second.h"

namespace solvane {

// Consecutive good seconds that qualify the reference.
inline constexpr int kQualifySeconds = 60;

// GNSS qualification of one second from the reference clock's last time code
// ("ntpq -c clockvar", third line). Returns 0, or -1 when ntpq cannot start
// (nothing changes then).
int Nav_Parse(Daemon& d);

// PTP slave qualification of one second ("/usr/bin/ptpstat -s" must answer
// exactly "slave"). Returns 0, or -1 when ptpstat cannot start (a bad second).
int Nav_ParsePTPSlave(Platform& os, Qualification& q);

// The reference qualification of one handled second: Nav_ParsePTPSlave in
// PTP slave mode, else Nav_Parse.
void qualify_second(Daemon& d);

// The network-activity indicator on lines 70 and 71: lit for one handled
// second when the second before this one saw PTP or NTP requests. Returns 0.
int ReadNtpCli(Daemon& d, const HandledSecond& second);

}  // namespace solvane
