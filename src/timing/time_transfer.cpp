#include "timing/time_transfer.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/command_runner.h"
#include "hw/spiwrite.h"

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
  vsystem(d.os, line.c_str());
}

std::optional<std::uint64_t> stamp_seconds(Daemon& d) {
  const auto stamp = d.Command_Out.Ntp_Stamp.get();
  return Time_to_hex(d, stamp.data());
}

}  // namespace

int ControlTime(Daemon& d, TimeField field) {
  std::unique_ptr<Pipe> pipe = d.os.runner.open_read("ntptime");
  if (!pipe) return 0;
  // The report's second line; a missing line leaves the one read before it.
  char line[100] = "";
  for (int i = 0; i < 2; ++i) {
    if (pipe->gets(line, sizeof line) == nullptr) break;
  }
  pipe->close();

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
  const char* digits = text;
  while (std::isspace(static_cast<unsigned char>(*digits))) ++digits;
  if (!std::isxdigit(static_cast<unsigned char>(*digits))) return std::nullopt;
  std::uint64_t ntp_seconds = std::strtoull(digits, nullptr, 16);
  if (ntp_seconds < kNtpEraPivot) ntp_seconds += kNtpEra;
  const auto leap = static_cast<std::uint64_t>(static_cast<std::int64_t>(d.transfer.Leap_Time.load()));
  return ntp_seconds - kNtpToNextUnixSecond + leap;
}

int Send_Time(Daemon& d) {
  // Without a seconds value there is nothing sound to load: this second's
  // transfer is skipped and the next second tries again with the same number.
  const std::optional<std::uint64_t> seconds = stamp_seconds(d);
  if (!seconds) return -1;
  const std::uint64_t t = *seconds;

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
  const std::optional<std::uint64_t> again = stamp_seconds(d);
  if (again && *again == t) {
    std::snprintf(arguments, sizeof arguments, " -m 1 -l 3 -d 1 11 %d\n", d.transfer.Trans_count);
    run_register_line(d, arguments);
    ++d.transfer.Trans_count;
  }
  if (d.transfer.Trans_count == 0) d.transfer.Trans_count = 1;
  return 0;
}

int ControlOffset(Daemon& d) {
  const std::uint32_t v = spiRead(d.os, "./spiWrite -m 0 -l 6 -d 4 25 0 0 0 0", 4);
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
