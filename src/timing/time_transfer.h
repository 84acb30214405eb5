// Time transfer to the FPGA: the NTP daemon's view of the current second,
// the next second's seconds count into registers 10, 3 and 11, and the phase
// offset of the pulse from register 25.
#pragma once

#include <cstdint>
#include <optional>

#include "process/state.h"

namespace solvane {

// The readable-time field ControlTime fills beside Ntp_Stamp.
enum class TimeField { Ntp_Date, Event_Time };

// Reads "ntptime": word 1 of its second line into Ntp_Stamp, words 3 to 6
// (cut at the first point) into field; for Ntp_Date also the clock state of
// its first line (the "returns code"), for the time transfer. Nothing
// changes when it cannot start.
int ControlTime(Daemon& d, TimeField field);
// Seconds value for register 3 from an Ntp_Stamp text: the hexadecimal
// seconds minus 2208988799 plus Leap_Time; seconds below 2^31 count in the
// next NTP era (from 2036-02-07 on). nullopt when the text does not begin
// with a hexadecimal number.
std::optional<std::uint64_t> Time_to_hex(Daemon& d, const char* text);
// Announce, load, and confirm if the second did not change meanwhile. Next
// to a leap second (inserted or deleted) the load carries the new TAI
// offset even while the NTP seconds repeat or skip one and Leap_Time still
// holds the old one. With the GNSS guard on, the guard is told the second
// read (note_guard_time_code), and a second it refuses (guard_refuses_load)
// loads nothing.
int Send_Time(Daemon& d);
// Register 25 into Offset_Text, in nanoseconds.
int ControlOffset(Daemon& d);

}  // namespace solvane
