// The operating settings, read once at PPS-thread start from /mnt/D.
#pragma once

namespace solvane {

struct Daemon;

inline constexpr const char* cfg_filename = "/mnt/D/usr/bin/Solvane/boot.cfg";

int get_max_jitter(Daemon& d);
int get_max_offset(Daemon& d);
int get_alarm_ctrl_state(Daemon& d);
int get_nmea_off_state(Daemon& d);
// 1 when "[DISCIPLINE]" holds "adaptive" (any letter case), else 0.
int get_discipline_state(Daemon& d);
// The start-up order: jitter and offset limits, alarm control, "riruva ptp",
// the NMEA setting, the options_control file in the working directory, then
// the discipline law.
void read_settings(Daemon& d);

}  // namespace solvane
