#include "status/statistics.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "process/command_runner.h"

namespace solvane {

namespace {

// The register reading that is not a count; a reading that cannot be had
// (pipe refused, output cut short) is treated the same way.
constexpr unsigned kNoCount = 0xFFFF;

// The register lines read through a pipe; the register command runs in
// process and its output text is parsed as the program's would be.
constexpr const char* kPtpResponses = "./spiWrite -m 0 -l 4 -d 2 37 0 0";
constexpr const char* kPtpRequests = "./spiWrite -m 0 -l 4 -d 2 35 0 0";
constexpr const char* kNtpResponses = "./spiWrite -m 0 -l 4 -d 2 46 0 0";
constexpr const char* kNtpRequests = "./spiWrite -m 0 -l 4 -d 2 44 0 0";

constexpr int kSeconds = 60;
constexpr int kMinutesPerHour = 60;
constexpr int kMinutesPerDay = 1440;
constexpr int kHours = 24;

// One register's slot arrays and running values inside a table.
struct Counter {
  std::uint64_t (&sec)[60];
  std::uint64_t (&min)[1440];
  std::uint64_t (&hour)[24];
  std::uint64_t (&day)[32];
  float& avgSec;
  float& avgMin;
  float& avgHour;
};

Counter responses(Stat_Out& t) {
  return {t.Resp_Sec, t.Resp_Min, t.Resp_Hour, t.Resp_Day, t.Resp_Avg_Sec, t.Resp_Avg_Min,
          t.Resp_Avg_Hour};
}

Counter requests(Stat_Out& t) {
  return {t.Req_Sec, t.Req_Min, t.Req_Hour, t.Req_Day, t.Req_Avg_Sec, t.Req_Avg_Min,
          t.Req_Avg_Hour};
}

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>(std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
}

// The byte printed at pos of the received-bytes line, blanks before it
// skipped. Nothing when the line ends first, no digit is there, or the
// number is wider than a byte (not the register command's output).
std::optional<unsigned> hex_byte_at(const char* line, std::size_t pos) {
  const std::size_t length = std::strlen(line);
  if (pos >= length) return std::nullopt;
  while (line[pos] == ' ' || line[pos] == '\t') ++pos;
  if (!is_hex_digit(line[pos])) return std::nullopt;
  unsigned value = 0;
  for (; is_hex_digit(line[pos]); ++pos) {
    value = value * 16 + hex_value(line[pos]);
    if (value > 0xFF) return std::nullopt;
  }
  return value;
}

// Runs one register read line and returns the 16-bit count from the fifth
// line of its output: third byte received + 256 * fourth byte received.
unsigned read_count(CommandLines& lines, const char* line) {
  std::unique_ptr<Pipe> pipe = open_register_pipe(lines, line);
  if (!pipe) return kNoCount;
  char buffer[100];
  for (int i = 0; i < 5; ++i) {
    if (pipe->gets(buffer, static_cast<int>(sizeof buffer)) == nullptr) {
      pipe->close();
      return kNoCount;
    }
  }
  pipe->close();
  const std::optional<unsigned> low = hex_byte_at(buffer, 6);
  const std::optional<unsigned> high = hex_byte_at(buffer, 8);
  if (!low || !high) return kNoCount;
  return *low + 256 * *high;
}

std::uint64_t sum_slots(const std::uint64_t* slots, int first, int count) {
  std::uint64_t sum = 0;
  for (int i = first; i < first + count; ++i) sum += slots[i];
  return sum;
}

// The count of the 60 second slots, in single precision and index order.
float second_window(const std::uint64_t (&sec)[60]) {
  float sum = 0.0f;
  for (const std::uint64_t slot : sec) sum += static_cast<float>(slot);
  return sum;
}

// The 60 minute slots before minute c, oldest first, in single precision;
// in hour 0 the window wraps round to the end of the day before.
float hour_window(const std::uint64_t (&min)[1440], int c) {
  float sum = 0.0f;
  for (int k = c - kMinutesPerHour; k < c; ++k) {
    sum += static_cast<float>(min[(k + kMinutesPerDay) % kMinutesPerDay]);
  }
  return sum;
}

// One register's part of a second, in the order the tables depend on:
// the second slot, then the minute, hour and day slots it completes. The
// hourly "hwclock -u -w" runs only with a gate (the NTP requests pass) whose
// Sync_En is set, read at that moment.
void fold_count(CommandLines& lines, Counter c, const char* line, const StatSlot& t, const Qualification* hwclock_gate) {
  const unsigned v = read_count(lines, line);
  float x = 0.0f;
  if (v == kNoCount) {
    c.sec[t.s] = 0;
  } else {
    c.sec[t.s] = v;
    x = static_cast<float>(v);
  }
  c.avgSec = (x + c.avgSec) * 0.5f;

  if (t.s == 0) c.min[t.minute()] = sum_slots(c.sec, 0, kSeconds);
  c.avgMin = second_window(c.sec);

  if (t.s == 0 && t.m == 0) {
    if (hwclock_gate != nullptr && hwclock_gate->Sync_En.load() != 0) vsystem(lines, "hwclock -u -w");
    const int previous_hour = (t.h + kHours - 1) % kHours;
    c.hour[t.h] = sum_slots(c.min, previous_hour * kMinutesPerHour, kMinutesPerHour);
  }
  if (t.s == 0) c.avgHour = hour_window(c.min, t.minute());
  if (t.s == 0 && t.m == 0 && t.h == 0) c.day[t.d] = sum_slots(c.hour, 0, kHours);
}

int Stat_read(CommandLines& lines, Stat_Out& table, const char* responses_line, const char* requests_line,
              const Qualification* hwclock_gate, const HandledSecond& second) {
  const StatSlot t = stat_slot(second.local);
  fold_count(lines, responses(table), responses_line, t, nullptr);
  fold_count(lines, requests(table), requests_line, t, hwclock_gate);
  return 0;
}

void drop_line_feed(char* text) {
  const std::size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';
}

}  // namespace

StatSlot stat_slot(const std::tm& local) {
  return {std::clamp(local.tm_sec, 0, 59), std::clamp(local.tm_min, 0, 59),
          std::clamp(local.tm_hour, 0, 23), std::clamp(local.tm_mday, 1, 31)};
}

void clear_statistics(Daemon& d) {
  d.Stat_Out_ptp = Stat_Out{};
  d.Stat_Out_ntp = Stat_Out{};
}

int Stat_read_ptp(CommandLines& lines, Stat_Out& table, const HandledSecond& second) {
  return Stat_read(lines, table, kPtpResponses, kPtpRequests, nullptr, second);
}

int Stat_read_ntp(CommandLines& lines, Stat_Out& table, const Qualification& qual, const HandledSecond& second) {
  return Stat_read(lines, table, kNtpResponses, kNtpRequests, &qual, second);
}

int ascii_to_hex(char* text, char* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  drop_line_feed(text);
  std::size_t o = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // As an unsigned byte, so a character above 0x7F is still two digits.
    const auto c = static_cast<unsigned char>(*p);
    out[o++] = kDigits[c >> 4];
    out[o++] = kDigits[c & 0x0F];
  }
  out[o] = '\0';
  return 0;
}

int asciihex_to_dec(char* text, char* out) {
  drop_line_feed(text);
  const std::size_t length = std::strlen(text);
  out[0] = '\0';
  for (std::size_t i = 0; i < length; i += 2) {
    const char pair[3] = {text[i], i + 1 < length ? text[i + 1] : '\0', '\0'};
    // Two characters read as decimal lie in -9..99, always two digits wide.
    const long value = std::strtol(pair, nullptr, 10);
    char digits[24];
    std::snprintf(digits, sizeof digits, "%02ld", value);
    std::memcpy(out + i, digits, 2);
    out[i + 2] = '\0';
  }
  return 0;
}

}  // namespace solvane
