// Reference state: whether the time reference is good enough to discipline
// the oscillator (Sync_En), and the network-activity indicator.
#pragma once

#include <cstdint>

#include "process/state.h"
#include "timing/handled_second.h"

namespace solvane {

// How the reference qualification judged the last handled second.
enum class SecondVerdict : std::uint8_t {
  none,       // no second judged yet
  good,       // a good second counted
  disabled,   // qualification switched off by the settings
  invalid,    // the receiver's time code is not valid
  frozen,     // the time code did not change for ten seconds
  no_answer,  // the query tool could not be started
  not_slave,  // the PTP daemon is not a synchronised slave
};

// Consecutive good seconds that qualify the reference.
inline constexpr int kQualifySeconds = 60;

// GNSS qualification of one second from the reference clock's last time code
// ("ntpq -c clockvar", third line). Returns the second's verdict; no_answer
// when ntpq cannot start (nothing changes then). While the GNSS guard does
// not trust the receiver no second sets Sync_En.
SecondVerdict Nav_Parse(Daemon& d);

// PTP slave qualification of one second ("/usr/bin/ptpstat -s" must answer
// exactly "slave"). Returns the second's verdict; no_answer when ptpstat
// cannot start (a bad second). With guard_holds (the GNSS guard does not
// trust the receiver) a good second does not qualify and restarts the count.
SecondVerdict Nav_ParsePTPSlave(Platform& os, Qualification& q, bool guard_holds);

// The reference qualification of one handled second: Nav_ParsePTPSlave in
// PTP slave mode, else Nav_Parse. Returns the second's verdict.
SecondVerdict qualify_second(Daemon& d);

// The network-activity indicator on lines 70 and 71: lit for one handled
// second when the second before this one saw PTP or NTP requests. Returns 0.
int ReadNtpCli(Daemon& d, const HandledSecond& second);

}  // namespace solvane
