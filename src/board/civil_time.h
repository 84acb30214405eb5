// Calendar date and time of day of a Unix time, in UTC (the simulated
// board's time zone), without the C library's shared conversion buffers.
#pragma once

#include <cstdint>

namespace solvane {

struct CivilTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;  // 0 = Sunday
};

CivilTime civil_time(std::int64_t unix_seconds);

extern const char* const kMonthNames[12];
extern const char* const kWeekdayNames[7];

}  // namespace solvane
