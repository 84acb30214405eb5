// Leap-second data from the NTP daemon's system variables: the TAI-UTC
// offset for the time transfer and the last leap date for the status files.
#pragma once

#include <cstddef>

namespace solvane {

struct Daemon;

// Reads "ntpq -c rv" into Leap_Time, Tai_Text and Leap_Date. An offset it
// reads is also kept in the RAM disk for the next worker. Result 1 when the
// report carried an offset, else 0.
int ControlLeapSecond(Daemon& d);

// The RAM-disk file that keeps the last TAI offset a worker learned from the
// NTP daemon, so a new worker started while the NTP daemon does not answer
// loads the FPGA as the old one did. A cold boot finds it absent.
inline constexpr const char* kKeptOffsetPath = "/ramcache/solvane/tai_offset";

// At the worker's start, before the first query: the kept offset into
// Leap_Time, used until the NTP daemon reports one. 1 when an offset was
// kept, 0 when none was (a missing or malformed file changes nothing).
int restore_tai_offset(Daemon& d);

// Three-letter name of a leap-date month: 1 to 12 by the table, larger
// months wrap around it, month 0 has no name and gives "???".
const char* leap_month_name(unsigned month, char (&name)[4]);

}  // namespace solvane
