#include "settings/settings.h"

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/file_handles.h"
#include "storage/fileutil.h"
#include "process/command_runner.h"
#include "process/state.h"

namespace solvane {

namespace {

constexpr const char* kMaxJitterPath = "/mnt/D/usr/bin/Solvane/max_jitter";
constexpr const char* kMaxOffsetPath = "/mnt/D/usr/bin/Solvane/max_offset";
// A relative name: the file is made in the daemon's working directory.
constexpr const char* kOptionsControlPath = "options_control";

// A limit file's first line as a decimal number; fallback when the file
// cannot be read. At most 9 characters, so the number cannot overflow.
int read_limit(Daemon& d, const char* file, int fallback) {
  char line[10] = {};
  if (readln(d.os.files, line, sizeof line, d.os.path(file).c_str()) == 0) return fallback;
  return std::atoi(line);
}

// Whether the value word of a boot configuration section is word, in any
// letter case; false when the file, the section or its value is missing.
bool cfg_option_is(Daemon& d, const char* section, const char* word) {
  char line[80] = {};
  const char* value = get_cfg_option(d.os.files, section, d.os.path(cfg_filename).c_str(), line, sizeof line);
  return value != nullptr && ::strcasecmp(value, word) == 0;
}

// A whole number of 0 or more from a boot configuration section; fallback
// when the file or the section is missing, and (said once on standard
// error) when the value is no such number.
std::int64_t cfg_count(Daemon& d, const char* section, std::int64_t fallback) {
  char line[80] = {};
  const char* value = get_cfg_option(d.os.files, section, d.os.path(cfg_filename).c_str(), line, sizeof line);
  if (value == nullptr) return fallback;
  constexpr long long kLargest = 1LL << 40;
  char* end = nullptr;
  errno = 0;
  const long long number = std::strtoll(value, &end, 10);
  if (end == value || *end != '\0' || errno != 0 || number < 0 || number > kLargest) {
    std::fprintf(stderr, "boot.cfg %s: \"%s\" is no whole number of 0 or more; using %lld\n", section, value,
                 static_cast<long long>(fallback));
    return fallback;
  }
  return number;
}

void write_options_control(Files& files, int alarm_ctrl_enabled) {
  FilePtr file = files.open_stream(kOptionsControlPath, "w");
  if (!file) return;
  std::fprintf(file.get(), "\tALARM_CTRL_ENABLED: %d\n", alarm_ctrl_enabled);
}

}  // namespace

int get_max_jitter(Daemon& d) {
  return read_limit(d, kMaxJitterPath, d.settings.PTP_MAX_JITTER.load());
}

int get_max_offset(Daemon& d) {
  return read_limit(d, kMaxOffsetPath, d.settings.PTP_MAX_OFFSET.load());
}

int get_alarm_ctrl_state(Daemon& d) { return cfg_option_is(d, "[ALARMCTRL]", "on") ? 1 : 0; }

int get_nmea_off_state(Daemon& d) { return cfg_option_is(d, "[NMEA]", "OFF") ? 1 : 0; }

int get_gnss_guard_state(Daemon& d) { return cfg_option_is(d, "[GNSS_GUARD]", "on") ? 1 : 0; }

std::string get_discipline_law(Daemon& d) {
  char line[80] = {};
  const char* value = get_cfg_option(d.os.files, "[DISCIPLINE]", d.os.path(cfg_filename).c_str(), line, sizeof line);
  return value != nullptr ? value : "";
}

std::int64_t get_ramdisk_min_free_kb(Daemon& d) {
  return cfg_count(d, "[RAMDISK_MIN_FREE_KB]", kRamdiskMinFreeKb);
}

std::int64_t get_ramdisk_min_free_inodes(Daemon& d) {
  return cfg_count(d, "[RAMDISK_MIN_FREE_INODES]", kRamdiskMinFreeInodes);
}

void read_settings(Daemon& d) {
  d.settings.PTP_MAX_JITTER = get_max_jitter(d);
  d.settings.PTP_MAX_OFFSET = get_max_offset(d);
  d.settings.ALARM_CTRL_ENABLED = get_alarm_ctrl_state(d);
  const std::string riruva = d.os.path("/usr/bin/riruva") + " ptp";
  vsystem(d.commands, riruva.c_str());
  d.settings.NMEA_DISABLED = get_nmea_off_state(d);
  write_options_control(d.os.files, d.settings.ALARM_CTRL_ENABLED.load());
  d.settings.DISCIPLINE = get_discipline_law(d);
  d.settings.RAMDISK_MIN_FREE_KB = get_ramdisk_min_free_kb(d);
  d.settings.RAMDISK_MIN_FREE_INODES = get_ramdisk_min_free_inodes(d);
  d.settings.GNSS_GUARD = get_gnss_guard_state(d);
}

}  // namespace solvane
