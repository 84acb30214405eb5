#include "timing/reference_state.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "hw/gpio.h"
#include "timing/guard_second.h"

namespace solvane {

namespace {

constexpr int kLineSize = 100;
// Positions in the time-code line: hhmmss at 17 to 22, the validity letter at
// 27 (two decimals) or 28 (three decimals).
constexpr int kTimeStart = 17;
constexpr int kTimeEnd = 23;
constexpr int kValidTwoDecimals = 27;
constexpr int kValidThreeDecimals = 28;
// Seconds a time code may repeat before it counts as frozen.
constexpr int kMaxSameCount = 9;

// While the GNSS guard does not trust the receiver a good second qualifies
// nothing: Sync_En stays clear (the guard would clear it again later in the
// same second, and the monitor and the publication would see it set in
// between), and the count starts over, so the reference qualifies again by a
// whole count after the receiver is trusted again, as after a bad second.
void count_good_second(Qualification& q, bool guard_holds) {
  if (guard_holds) {
    q.Sync_En = 0;
    q.sync_count = 0;
    return;
  }
  ++q.sync_count;
  if (q.sync_count >= kQualifySeconds) {
    q.Sync_En = 1;
    q.sync_count = 0;
  }
}

void count_bad_second(Qualification& q) {
  q.Sync_En = 0;
  q.sync_count = 0;
}

// The last of up to three lines. Each line lands in a zeroed buffer, so
// positions past the end of a short line read as NUL, never as an older
// line's characters.
void read_time_code_line(Pipe& pipe, char (&line)[kLineSize]) {
  for (int i = 0; i < 3; ++i) {
    char next[kLineSize] = {};
    if (pipe.gets(next, kLineSize) == nullptr) break;
    std::memcpy(line, next, kLineSize);
  }
}

}  // namespace

SecondVerdict Nav_Parse(Daemon& d) {
  Qualification& q = d.qual;
  const bool guard_holds = guard_distrusts(d);
  if (d.settings.NMEA_DISABLED.load() != 0) {
    q.Sync_En = guard_holds ? 0 : 1;
    return SecondVerdict::disabled;
  }
  std::unique_ptr<Pipe> pipe = d.os.runner.open_read("ntpq -c clockvar");
  if (!pipe) return SecondVerdict::no_answer;
  char line[kLineSize] = {};
  read_time_code_line(*pipe, line);
  pipe->close();

  const bool valid = line[kValidTwoDecimals] == 'A' || line[kValidThreeDecimals] == 'A';
  q.receiver_void = line[kValidTwoDecimals] == 'V' || line[kValidThreeDecimals] == 'V';
  line[kTimeEnd] = '\0';
  const auto time_of_day = static_cast<std::int32_t>(std::strtol(line + kTimeStart, nullptr, 10));

  if (time_of_day == q.last_time) {
    ++q.same_count;
  } else {
    q.last_time = time_of_day;
    q.same_count = 0;
  }

  if (valid && q.same_count <= kMaxSameCount) {
    count_good_second(q, guard_holds);
    return SecondVerdict::good;
  }
  count_bad_second(q);
  q.same_count = 0;
  return valid ? SecondVerdict::frozen : SecondVerdict::invalid;
}

SecondVerdict Nav_ParsePTPSlave(Platform& os, Qualification& q, bool guard_holds) {
  std::unique_ptr<Pipe> pipe = os.runner.open_read(os.path("/usr/bin/ptpstat") + " -s");
  if (!pipe) {
    count_bad_second(q);
    return SecondVerdict::no_answer;
  }
  char state[10] = "";
  if (pipe->gets(state, sizeof state) == nullptr) state[0] = '\0';
  pipe->close();
  // Exact: a line end read with the word makes it differ.
  if (std::strcmp(state, "slave") == 0) {
    count_good_second(q, guard_holds);
    return SecondVerdict::good;
  }
  count_bad_second(q);
  return SecondVerdict::not_slave;
}

SecondVerdict qualify_second(Daemon& d) {
  d.qual.receiver_void = false;
  if (d.fpga.ptpSlaveMode.load() != 0) return Nav_ParsePTPSlave(d.os, d.qual, guard_distrusts(d));
  return Nav_Parse(d);
}

int ReadNtpCli(Daemon& d, const HandledSecond& second) {
  Qualification& q = d.qual;
  if (q.led_srv_kostyl_trigger != 0) {
    PinSetText(d.os, "70", "0");
    PinSetText(d.os, "71", "0");
    q.led_srv_kostyl_trigger = 0;
    return 0;
  }
  // The previous second's slot; a leap second 60 looks back to 59, and the
  // slot always stays inside the 60 slots.
  const int slot = (second.local.tm_sec % 60 + 59) % 60;
  if (d.Stat_Out_ptp.Req_Sec[slot] != 0 || d.Stat_Out_ntp.Req_Sec[slot] != 0) {
    PinSetText(d.os, "70", "0");
    PinSetText(d.os, "71", "1");
    q.led_srv_kostyl_trigger = 1;
  }
  return 0;
}

}  // namespace solvane
