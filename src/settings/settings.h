// The operating settings, read once at PPS-thread start from /mnt/D.
#pragma once

#include <cstdint>
#include <string>

namespace solvane {

struct Daemon;

inline constexpr const char* cfg_filename = "/mnt/D/usr/bin/Solvane/boot.cfg";

int get_max_jitter(Daemon& d);
int get_max_offset(Daemon& d);
int get_alarm_ctrl_state(Daemon& d);
int get_nmea_off_state(Daemon& d);
// The value word of "[DISCIPLINE]", which names the discipline law; "" when
// the file or the section is missing.
std::string get_discipline_law(Daemon& d);
// The room the RAM disk keeps free ("[RAMDISK_MIN_FREE_KB]", KiB, and
// "[RAMDISK_MIN_FREE_INODES]"): a whole number of 0 (no minimum) or more;
// the default when missing, and when malformed with one line on standard
// error.
inline constexpr std::int64_t kRamdiskMinFreeKb = 4096;
inline constexpr std::int64_t kRamdiskMinFreeInodes = 512;
std::int64_t get_ramdisk_min_free_kb(Daemon& d);
std::int64_t get_ramdisk_min_free_inodes(Daemon& d);
// Whether "[GNSS_GUARD]" is "on" (any letter case): 1, else 0.
int get_gnss_guard_state(Daemon& d);
// The start-up order: jitter and offset limits, alarm control, "riruva ptp",
// the NMEA setting, the options_control file in the working directory, the
// discipline law, the RAM disk's minimum free room, then the GNSS guard.
void read_settings(Daemon& d);

}  // namespace solvane
