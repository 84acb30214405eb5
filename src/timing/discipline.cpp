#include "timing/discipline.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/file_handles.h"
#include "hw/gpio.h"

namespace solvane {

namespace {

constexpr const char* kFrameSelectLine = "106";
constexpr const char* kClockLine = "96";
constexpr const char* kDataLine = "118";

// Offsets beyond this many nanoseconds enter the law at the limit.
constexpr std::int32_t kOffsetLimit = 10000;

// A decimal number at the start of text ("%d" rules: leading blanks and a
// sign allowed); false when there is none. Saturates instead of
// overflowing.
bool parse_decimal(const char* text, long* value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text) return false;
  *value = parsed;
  return true;
}

int limit_dac(long value) { return static_cast<int>(std::clamp<long>(value, kDacMin, kDacMax)); }

}  // namespace

// A number outside the DAC's range would spill into the command bits of the
// DAC word, so it is limited and reported.
void read_dac_file(Daemon& d) {
  const std::string path = d.os.path(kDacVoltageFile);
  FilePtr file = open_file(path.c_str(), "r");
  if (!file) return;
  char text[64] = "";
  const std::size_t length = std::fread(text, 1, sizeof text - 1, file.get());
  text[length] = '\0';
  long value = 0;
  if (!parse_decimal(text, &value)) return;
  const int limited = limit_dac(value);
  if (limited != value) {
    std::fprintf(stderr, "DAC file '%s' holds %ld, outside %d to %d; using %d\n", path.c_str(), value, kDacMin,
                 kDacMax, limited);
  }
  d.discipline.DAC_VOLTAGE = limited;
}

namespace {

void append_graph_line(Daemon& d) {
  const std::tm& t = d.pps.timeinfo;
  char name[128];
  std::snprintf(name, sizeof name, "/ramcache/solvane/ptp_data_%d~%02d~%02d_%02d-%02d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
  FilePtr file = open_file(d.os.path(name).c_str(), "a");
  if (!file) return;
  std::fprintf(file.get(), "[new Date(\"%02d/%02d/%d %02d:%02d:%02d\"), %ld],\n", t.tm_mon + 1, t.tm_mday,
               t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, static_cast<long>(d.discipline.Sync_Offset));
}

void write_dac_file(Daemon& d) {
  FilePtr file = open_file(d.os.path(kDacVoltageFile).c_str(), "w");
  if (!file) return;
  std::fprintf(file.get(), "%lu\n", static_cast<unsigned long>(d.discipline.Save_Sync));
}

std::int32_t offset_from_text(Daemon& d) {
  const auto text = d.Command_Out.Offset_Text.get();
  long value = 0;
  if (!parse_decimal(text.data(), &value)) value = 0;
  return static_cast<std::int32_t>(std::clamp<long>(value, -kOffsetLimit, kOffsetLimit));
}

// The running sum would pass the 32-bit range only after days at the offset
// limit, long after the DAC result is pinned; it stops at the range's ends.
std::int32_t add_to_integral(std::int32_t intg, std::int32_t s) {
  const std::int64_t sum = static_cast<std::int64_t>(intg) + s;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

int SPIWriteInt(Daemon& d, int command, int value) {
  const BoardRoot& root = d.os.root;
  const std::uint32_t word =
      (static_cast<std::uint32_t>(value) << 4) | (static_cast<std::uint32_t>(command) << 20);
  PinSetOutput(root, kFrameSelectLine, 0);
  for (int bit = 23; bit >= 0; --bit) {
    // The DAC takes the data bit at the falling clock edge.
    PinSetOutput(root, kClockLine, 1);
    PinSetOutput(root, kDataLine, static_cast<int>((word >> bit) & 1U));
    PinSetOutput(root, kClockLine, 0);
  }
  PinSetOutput(root, kFrameSelectLine, 1);
  return 0;
}

int DAC_DEFAULTS(Daemon& d) {
  if (d.fpga.ptpSlaveMode.load() == 0) read_dac_file(d);
  SPIWriteInt(d, kDacSetup, kDacSetupValue);
  SPIWriteInt(d, kDacLoad, d.discipline.DAC_VOLTAGE);
  return 0;
}

int Calculate_offset(Daemon& d) {
  Discipline& law = d.discipline;
  const std::int32_t x = offset_from_text(d);
  law.Sync_Offset = x;

  // Low-pass 0.9 old / 0.1 new, then the PI law around the fixed base value.
  // Each product is rounded before its addition (no fused multiply-add).
  const double filtered = 0.9 * law.Summ_prev + 0.1 * x;
  const auto s = static_cast<std::int32_t>(filtered);
  const std::int32_t i = add_to_integral(law.Intg, s);
  const double steered = law.DAC_VOLTAGE + (-0.6) * s + (-0.021) * i;
  const auto dac = static_cast<std::int32_t>(steered);

  law.Intg = i;
  law.Summ = s;
  law.Summ_prev = s;
  law.Save_Sync = dac;

  append_graph_line(d);
  law.Save_Sync = limit_dac(law.Save_Sync);
  SPIWriteInt(d, kDacLoad, law.Save_Sync);
  write_dac_file(d);
  return 0;
}

}  // namespace solvane
