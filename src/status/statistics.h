// Packet statistics: the FPGA's per-second PTP and NTP packet counters
// folded into per-second, minute, hour and day tables with running values.
#pragma once

#include <ctime>

#include "process/state.h"
#include "timing/handled_second.h"

namespace solvane {

// Zeroes every field of both tables (start-up).
void clear_statistics(Daemon& d);
// One second of each protocol into its table (Stat_Out_ptp, Stat_Out_ntp),
// every slot taken from the handled second's local time. The NTP reader
// also runs the hourly "hwclock -u -w" while qual.Sync_En is set. Result
// always 0.
int Stat_read_ptp(CommandLines& lines, Stat_Out& table, const HandledSecond& second);
int Stat_read_ntp(CommandLines& lines, Stat_Out& table, const Qualification& qual, const HandledSecond& second);

// The table positions of one local time: second 0..59, minute 0..59, hour
// 0..23, day of the month 1..31. A leap second (tm_sec 60) counts as second
// 59, so it never lands outside the 60 second slots; any other value out of
// range is pulled to the nearest end.
struct StatSlot {
  int s;
  int m;
  int h;
  int d;
  // The second before s: (s + 59) % 60.
  int prev() const { return (s + 59) % 60; }
  // The minute slot of this time: h * 60 + m.
  int minute() const { return h * 60 + m; }
};
StatSlot stat_slot(const std::tm& local);

// Both drop one trailing line feed from text in place, then write into out,
// which must hold at least 2 * strlen(text) + 1 bytes; out is always left
// terminated (an empty text gives an empty out). Result 0.
// Each character as two upper-case hexadecimal digits.
int ascii_to_hex(char* text, char* out);
// Each pair of characters (a final single one alone) read as a decimal
// number and written back as "%02d" at the same position.
int asciihex_to_dec(char* text, char* out);

}  // namespace solvane
