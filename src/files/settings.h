// The operating settings, read once at PPS-thread start from /mnt/D.
#pragma once

namespace solvane {

struct Daemon;

inline constexpr const char* cfg_filename = "/mnt/D/usr/bin/Solvane/boot.cfg";

int get_max_jitter(Daemon& d);
int get_max_offset(Daemon& d);
int get_alarm_ctrl_state(Daemon& d);
int get_nmea_off_state(Daemon& d);
// The start-up order: jitter and offset limits, alarm control, "riruva ptp",
// the NMEA setting, then the options_control file in the working directory.
void read_settings(Daemon& d);

}  // namespace solvane
