// Leap-second data from the NTP daemon's system variables: the TAI-UTC
// offset for the time transfer and the last leap date for the status files.
#pragma once

#include <cstddef>

namespace solvane {

struct Daemon;

// Reads "ntpq -c rv" into Leap_Time, Tai_Text and Leap_Date; result 0.
int ControlLeapSecond(Daemon& d);

// Three-letter name of a leap-date month: 1 to 12 by the table, larger
// months wrap around it, month 0 has no name and gives "???".
const char* leap_month_name(unsigned month, char (&name)[4]);

}  // namespace solvane
