#include "timing/time_transfer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "process/command_runner.h"
#include "hw/spiwrite.h"
#include "timing/guard_second.h"

namespace solvane {

namespace {

// NTP seconds minus this are the Unix seconds of the second that begins at
// the next pulse (one less than the distance between the two epochs).
constexpr std::uint64_t kNtpToNextUnixSecond = 2208988799ULL;
// NTP seconds wrap every 2^32 s (first on 2036-02-07 06:28:16 UTC). A value
// below 2^31 would lie before 1968 in the first era: it is the second era.
constexpr std::uint64_t kNtpEra = 1ULL << 32;
constexpr std::uint64_t kNtpEraPivot = 1ULL << 31;

constexpr const char* kSpiWriteProgram = "/usr/bin/Solvane/spiWrite";

// ntptime's first line, "ntp_gettime() returns code N (...)": the kernel's
// clock state. 1: an inserted second is armed for the end of the day, 2: a
// deleted one, 3: the inserted second itself, 4: the wait after a leap, 0:
// none of these; 5 (ERROR, an unsynchronised clock) hides the others.
constexpr const char* kCodeWords = "returns code ";
constexpr int kClockOk = 0;
constexpr int kInsertArmed = 1;
constexpr int kDeleteArmed = 2;
constexpr int kInsertedSecond = 3;
constexpr int kLeapWait = 4;
// How long a raised offset is held when the NTP daemon's "tai=" does not
// follow: then its word holds again.
constexpr std::uint64_t kLeapHoldSeconds = 60;
constexpr std::uint64_t kSecondsPerDay = 86400;

template <std::size_t Width>
void publish_date(SharedText<Width>& field, const char* line) {
  char text[Width];
  copyWords(text, line, static_cast<int>(Width), 3, 4);
  char* point = std::strchr(text, '.');
  if (point != nullptr) *point = '\0';
  field.set(text);
}

// Runs the register command at its absolute place on the board; the line
// still ends in "spiWrite", so it runs in process.
void run_register_line(Daemon& d, const char* arguments) {
  const std::string line = d.os.path(kSpiWriteProgram) + arguments;
  vsystem(d.commands, line.c_str());
}

// The clock state of ntptime's first line; -1 when it names none.
int clock_state(const char* line) {
  const char* at = std::strstr(line, kCodeWords);
  if (at == nullptr) return -1;
  at += std::strlen(kCodeWords);
  int code = 0;
  int digits = 0;
  for (; digits < 3 && std::isdigit(static_cast<unsigned char>(at[digits])) != 0; ++digits) {
    code = code * 10 + (at[digits] - '0');
  }
  return digits > 0 ? code : -1;
}

// Unix seconds of the second that begins at the next pulse, from an
// Ntp_Stamp text; nullopt when it does not begin with a hexadecimal number.
std::optional<std::uint64_t> next_unix_second(const char* text) {
  const char* digits = text;
  while (std::isspace(static_cast<unsigned char>(*digits))) ++digits;
  if (!std::isxdigit(static_cast<unsigned char>(*digits))) return std::nullopt;
  std::uint64_t ntp_seconds = std::strtoull(digits, nullptr, 16);
  if (ntp_seconds < kNtpEraPivot) ntp_seconds += kNtpEra;
  return ntp_seconds - kNtpToNextUnixSecond;
}

std::optional<std::uint64_t> stamp_next_second(Daemon& d) {
  const auto stamp = d.Command_Out.Ntp_Stamp.get();
  return next_unix_second(stamp.data());
}

// The seconds value of a load: the offset sign-extended, added modulo 2^64.
std::uint64_t with_offset(std::uint64_t unix_next, std::int64_t offset) {
  return unix_next + static_cast<std::uint64_t>(offset);
}

// The TAI offset for a load: Leap_Time, or while a leap is carried the
// offset before the leap moved by the leap's step, when Leap_Time has not
// yet followed.
std::int64_t carried_offset(const Daemon& d, std::int32_t leap_time) {
  const LeapCarry& c = d.transfer.leap;
  if (!c.held) return leap_time;
  const std::int64_t carried = std::int64_t{c.offset_before} + c.step;
  return c.step > 0 ? std::max<std::int64_t>(leap_time, carried) : std::min<std::int64_t>(leap_time, carried);
}

// What this second shows of a leap: +1 an inserted second, -1 a deleted
// one, 0 neither. The kernel's state says it (3; or 4 right after 1 or 2,
// for a kernel that reports the inserted second as the wait), and so do the
// NTP seconds themselves, which matters when the kernel reports 5 (ERROR)
// or no state: 23:59:59 UTC read twice in a row is an inserted second,
// 23:59:58 followed by 00:00:00 a deleted one. The seconds count only when
// the kernel did not say before that no leap (0), or the other leap, was
// armed, so a pulse missed at midnight is not taken for a deleted second.
int leap_evidence(const LeapCarry& c, std::uint64_t unix_next) {
  if (c.ntp_code == kInsertedSecond && c.last_code != kInsertedSecond) return 1;
  if (c.ntp_code == kLeapWait && c.last_code == kInsertArmed) return 1;
  if (c.ntp_code == kLeapWait && c.last_code == kDeleteArmed) return -1;
  if (c.last_next == 0 || c.last_code == kClockOk) return 0;
  // unix_next is the second after the one read: a multiple of a day when
  // 23:59:59 was read.
  if (unix_next == c.last_next && unix_next % kSecondsPerDay == 0 && c.last_code != kDeleteArmed) return 1;
  if (unix_next == c.last_next + 2 && unix_next % kSecondsPerDay == 1 && c.last_code != kInsertArmed) return -1;
  return 0;
}

// Whether Leap_Time has taken the leap over.
bool offset_followed(const LeapCarry& c, std::int32_t leap_time) {
  return c.step > 0 ? leap_time > c.offset_before : leap_time < c.offset_before;
}

// This second's TAI offset. In an inserted leap second the NTP seconds
// repeat the second before; at a deleted one they skip a second. Leap_Time,
// read by the monitor every few seconds, may still hold the old offset for a
// few seconds more: both would load one second wrong. So from the first
// second that shows the leap, the offset is the one used before it moved by
// the leap's step (or Leap_Time, once it has followed), for at most a
// minute. Every other second loads with Leap_Time as it is; so do UTC-based
// loads (Leap_Time not yet read), for which the NTP seconds are right.
std::int64_t load_offset(Daemon& d, std::uint64_t unix_next) {
  LeapCarry& c = d.transfer.leap;
  const std::int32_t leap_time = d.transfer.Leap_Time.load();
  const int evidence = leap_evidence(c, unix_next);
  if (evidence != 0 && !c.held && leap_time > 0) {
    c.held = true;
    c.step = evidence;
    c.offset_before = c.last_offset;
    c.held_from = unix_next;
  }
  if (c.held && (leap_time <= 0 || offset_followed(c, leap_time) || unix_next < c.held_from ||
                 unix_next - c.held_from >= kLeapHoldSeconds)) {
    c.held = false;
  }
  const std::int64_t offset = carried_offset(d, leap_time);
  c.last_code = c.ntp_code;
  c.last_offset = static_cast<std::int32_t>(offset);
  c.last_next = unix_next;
  return offset;
}

}  // namespace

int ControlTime(Daemon& d, TimeField field) {
  std::unique_ptr<Pipe> pipe = d.os.runner.open_read("ntptime");
  if (!pipe) return 0;
  // The report's second line; a missing line leaves the one read before it.
  char first[100] = "";
  char line[100] = "";
  if (pipe->gets(first, sizeof first) != nullptr) {
    std::memcpy(line, first, sizeof line);
    char second[sizeof line];
    if (pipe->gets(second, sizeof second) != nullptr) std::memcpy(line, second, sizeof line);
  }
  pipe->close();
  // The PPS thread alone reads into Ntp_Date, so the clock state it keeps
  // for the time transfer is never written by the monitor.
  if (field == TimeField::Ntp_Date) d.transfer.leap.ntp_code = clock_state(first);

  char stamp[decltype(d.Command_Out.Ntp_Stamp)::width];
  copyWords(stamp, line, static_cast<int>(sizeof stamp), 1, 1);
  d.Command_Out.Ntp_Stamp.set(stamp);
  if (field == TimeField::Event_Time) {
    publish_date(d.Command_Out.Event_Time, line);
  } else {
    publish_date(d.Command_Out.Ntp_Date, line);
  }
  return 0;
}

std::optional<std::uint64_t> Time_to_hex(Daemon& d, const char* text) {
  const std::optional<std::uint64_t> next = next_unix_second(text);
  if (!next) return std::nullopt;
  return with_offset(*next, d.transfer.Leap_Time.load());
}

int Send_Time(Daemon& d) {
  // Without a seconds value there is nothing sound to load: this second's
  // transfer is skipped and the next second tries again with the same number.
  const std::optional<std::uint64_t> next = stamp_next_second(d);
  note_guard_time_code(d, next);
  if (!next) return -1;
  // A time that does not continue the FPGA's own count while the receiver
  // is in doubt is never loaded: the FPGA keeps counting on its own.
  if (guard_refuses_load(d, *next)) return -1;
  const std::uint64_t t = with_offset(*next, load_offset(d, *next));

  char arguments[128];
  std::snprintf(arguments, sizeof arguments, " -m 1 -l 3 -d 1 10 %d\n", d.transfer.Trans_count);
  run_register_line(d, arguments);

  std::snprintf(arguments, sizeof arguments, " -m 1 -l 8 -d 6 3 %llu %llu %llu %llu %llu %llu\n",
                static_cast<unsigned long long>(t & 0xFF), static_cast<unsigned long long>((t >> 8) & 0xFF),
                static_cast<unsigned long long>((t >> 16) & 0xFF),
                static_cast<unsigned long long>((t >> 24) & 0xFF),
                static_cast<unsigned long long>((t >> 32) & 0xFF),
                static_cast<unsigned long long>((t >> 40) & 0xFF));
  run_register_line(d, arguments);

  // Confirm only when the second has not turned over during the load.
  ControlTime(d, TimeField::Ntp_Date);
  const std::optional<std::uint64_t> next_again = stamp_next_second(d);
  if (next_again && with_offset(*next_again, carried_offset(d, d.transfer.Leap_Time.load())) == t) {
    std::snprintf(arguments, sizeof arguments, " -m 1 -l 3 -d 1 11 %d\n", d.transfer.Trans_count);
    run_register_line(d, arguments);
    ++d.transfer.Trans_count;
  }
  if (d.transfer.Trans_count == 0) d.transfer.Trans_count = 1;
  return 0;
}

int ControlOffset(Daemon& d) {
  const std::uint32_t v = spiRead(d.commands, "./spiWrite -m 0 -l 6 -d 4 25 0 0 0 0", 4);
  std::int32_t offset = 0;
  if (v < 0xFEEEEEEEU) {
    // Units of 10 ns; the product wraps in 32 bits like the FPGA's counter.
    offset = static_cast<std::int32_t>(v * 10U);
    // Fold the phase into -0.5 s .. +0.5 s.
    if (offset > 500000000) offset -= 1000000000;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(offset));
  d.Command_Out.Offset_Text.set(text);
  return 0;
}

}  // namespace solvane
