#include "reference/leap_second.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "storage/ramdisk.h"
#include "process/state.h"
#include "platform/file_handles.h"
#include "platform/safe_file.h"

namespace solvane {

namespace {

constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr int kReportLines = 10;
constexpr int kLineSize = 255;

// An unsigned decimal of one to width digits after optional blanks, as the
// report's "tai=" value is read. False when no digit follows.
bool scan_offset(const char* text, int width, unsigned* value) {
  while (*text == ' ' || *text == '\t') ++text;
  unsigned result = 0;
  int digits = 0;
  while (digits < width && std::isdigit(static_cast<unsigned char>(text[digits])) != 0) {
    result = result * 10 + static_cast<unsigned>(text[digits] - '0');
    ++digits;
  }
  if (digits == 0) return false;
  *value = result;
  return true;
}

// Exactly width digits at text; false when any is missing or not a digit.
bool fixed_digits(const char* text, int width, unsigned* value) {
  unsigned result = 0;
  for (int i = 0; i < width; ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return false;
    result = result * 10 + static_cast<unsigned>(text[i] - '0');
  }
  *value = result;
  return true;
}

// True when an offset was read.
bool read_offset(Daemon& d, const char* value) {
  unsigned offset = 0;
  if (!scan_offset(value, 2, &offset)) return false;
  d.transfer.Leap_Time = static_cast<std::int32_t>(offset);
  char text[4];
  std::snprintf(text, sizeof text, "%2u", offset);
  d.Command_Out.Tai_Text.set(text);
  return true;
}

// The kept file's text: "tai=" and one or two digits, one line.
constexpr const char* kKeptKey = "tai=";
constexpr std::size_t kKeptMaxSize = 16;

// Keeps the offset the NTP daemon reported for the next worker, when it
// differs from the one kept. A failed write is tried again at the next
// pass and said once on standard error.
void keep_offset(Daemon& d, std::int32_t offset) {
  TimeTransfer& t = d.transfer;
  if (offset == t.kept_offset || ramdisk_refused(d)) return;
  const std::string path = d.os.path(kKeptOffsetPath);
  if (replace_file(d.os.files, path, kKeptKey + std::to_string(offset) + "\n") != 0) {
    if (!t.keep_failure_said) std::fprintf(stderr, "leap-second: cannot keep the TAI offset in %s\n", path.c_str());
    t.keep_failure_said = true;
    return;
  }
  t.kept_offset = offset;
  t.keep_failure_said = false;
}

// The leap date YYYYMMDD right after "leapsec="; a shorter or non-numeric
// date leaves Leap_Date empty.
void read_leap_date(Daemon& d, const char* value) {
  unsigned year = 0;
  unsigned month = 0;
  unsigned day = 0;
  if (!fixed_digits(value, 4, &year) || !fixed_digits(value + 4, 2, &month) ||
      !fixed_digits(value + 6, 2, &day)) {
    return;
  }
  char name[4];
  char text[12];
  std::snprintf(text, sizeof text, "%.3s %u %u", leap_month_name(month, name), day, year);
  d.Command_Out.Leap_Date.set(text);
}

}  // namespace

const char* leap_month_name(unsigned month, char (&name)[4]) {
  if (month == 0) {
    std::snprintf(name, sizeof name, "???");
  } else {
    std::snprintf(name, sizeof name, "%.3s", kMonths + ((month - 1) % 12) * 3);
  }
  return name;
}

int restore_tai_offset(Daemon& d) {
  // A folder the daemon does not own holds nothing it may trust.
  if (ramdisk_refused(d)) return 0;
  FilePtr file = d.os.files.open_stream(d.os.path(kKeptOffsetPath), "r");
  if (!file) return 0;
  char text[kKeptMaxSize + 1] = "";
  const std::size_t size = std::fread(text, 1, kKeptMaxSize, file.get());
  text[size] = '\0';
  const std::size_t key = std::strlen(kKeptKey);
  unsigned offset = 0;
  // Exactly the text keep_offset writes; anything else is no kept offset.
  const bool whole = size > key + 1 && text[size - 1] == '\n' && size - key - 1 <= 2 &&
                           std::strncmp(text, kKeptKey, key) == 0 &&
                           fixed_digits(text + key, static_cast<int>(size - key - 1), &offset);
  if (!whole) {
    std::fprintf(stderr, "leap-second: no TAI offset in %s\n", d.os.path(kKeptOffsetPath).c_str());
    return 0;
  }
  d.transfer.Leap_Time = static_cast<std::int32_t>(offset);
  d.transfer.kept_offset = static_cast<std::int32_t>(offset);
  return 1;
}

int ControlLeapSecond(Daemon& d) {
  d.Command_Out.Tai_Text.set("");
  d.Command_Out.Leap_Date.set("");
  auto pipe = d.os.runner.open_read("ntpq -c rv");
  if (!pipe) return 0;
  char line[kLineSize];
  bool offset_read = false;
  for (int i = 0; i < kReportLines; ++i) {
    if (pipe->gets(line, kLineSize) == nullptr) continue;
    if (const char* tai = std::strstr(line, "tai=")) offset_read = read_offset(d, tai + 4) || offset_read;
    // The leap date ends the reading: a "tai=" on a later line is not seen.
    if (const char* leap = std::strstr(line, "leapsec=")) {
      read_leap_date(d, leap + 8);
      break;
    }
  }
  pipe->close();
  // A report without an offset leaves the kept one, and Leap_Time, as they are.
  if (offset_read) keep_offset(d, d.transfer.Leap_Time.load());
  return offset_read ? 1 : 0;
}

}  // namespace solvane
