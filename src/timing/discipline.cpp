#include "timing/discipline.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "storage/ramdisk.h"
#include "hw/gpio.h"
#include "platform/file_handles.h"
#include "platform/line_output.h"
#include "platform/safe_file.h"
#include "timing/discipline_law.h"
#include "timing/fixed_law.h"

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

std::optional<long> offset_text_value(const Daemon& d) {
  const auto text = d.Command_Out.Offset_Text.get();
  long value = 0;
  if (!parse_decimal(text.data(), &value)) return std::nullopt;
  return value;
}

// A number outside the DAC's range would spill into the command bits of the
// DAC word, so it is limited and reported.
void read_dac_file(Daemon& d) {
  const std::string path = d.os.path(kDacVoltageFile);
  FilePtr file = d.os.files.open_stream(path, "r");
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

// This minute's graph file gets the second's line whole or not at all (a
// full RAM disk must not leave half an element for the page to choke on).
void append_graph_line(Daemon& d, const HandledSecond& second) {
  if (ramdisk_refused(d)) return;
  const std::tm& t = second.local;
  char name[128];
  std::snprintf(name, sizeof name, "/ramcache/solvane/ptp_data_%d~%02d~%02d_%02d-%02d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
  char line[128];
  const int length =
      std::snprintf(line, sizeof line, "[new Date(\"%02d/%02d/%d %02d:%02d:%02d\"), %ld],\n", t.tm_mon + 1,
                    t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec,
                    static_cast<long>(d.discipline.Sync_Offset));
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof line) return;
  note_ramdisk_write(d, "a graph file", append_whole(d.os.files, d.os.path(name), std::string_view(line, static_cast<std::size_t>(length))));
}

// The saved DAC value is replaced whole or not at all: a stream opened "w"
// cut the file first, so a write that failed (EIO on the flash) left it
// empty, and a worker started then had no value to start from.
void write_dac_file(Daemon& d) {
  char text[24];
  const int length = std::snprintf(text, sizeof text, "%lu\n", static_cast<unsigned long>(d.discipline.Save_Sync));
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof text) return;
  replace_file(d.os.files, d.os.path(kDacVoltageFile), std::string_view(text, static_cast<std::size_t>(length)));
}

std::int32_t offset_from_text(Daemon& d) {
  const long value = offset_text_value(d).value_or(0);
  return static_cast<std::int32_t>(std::clamp<long>(value, -kOffsetLimit, kOffsetLimit));
}

// A pulse missing for this many seconds makes a holding law hold.
constexpr std::time_t kMissingPulseSeconds = 2;

// The law's hold value onto the DAC and into the DAC file, when it moves.
void apply_hold(Daemon& d, DisciplineLaw& law) {
  const std::optional<std::int32_t> value = law.hold();
  if (!value) return;
  const int dac = limit_dac(*value);
  if (dac == d.discipline.Save_Sync) return;
  d.discipline.Save_Sync = dac;
  SPIWriteInt(d.os, kDacSetup, kDacSetupValue);
  SPIWriteInt(d.os, kDacLoad, dac);
  write_dac_file(d);
}

}  // namespace

int SPIWriteInt(Platform& os, int command, int value) {
  LineOutputs& lines = *os.outputs;
  const std::string frame_select = PinValuePath(os.root, kFrameSelectLine);
  const std::string clock = PinValuePath(os.root, kClockLine);
  const std::string data = PinValuePath(os.root, kDataLine);
  const std::uint32_t word =
      (static_cast<std::uint32_t>(value) << 4) | (static_cast<std::uint32_t>(command) << 20);
  lines.set(frame_select, 0);
  for (int bit = 23; bit >= 0; --bit) {
    // The DAC takes the data bit at the falling clock edge.
    lines.set(clock, 1);
    lines.set(data, static_cast<int>((word >> bit) & 1U));
    lines.set(clock, 0);
  }
  lines.set(frame_select, 1);
  return 0;
}

int DAC_DEFAULTS(Daemon& d) {
  if (d.fpga.ptpSlaveMode.load() == 0) read_dac_file(d);
  SPIWriteInt(d.os, kDacSetup, kDacSetupValue);
  SPIWriteInt(d.os, kDacLoad, d.discipline.DAC_VOLTAGE);
  return 0;
}

int Calculate_offset(Daemon& d, const HandledSecond& second) {
  Discipline& law = d.discipline;
  const std::int32_t x = offset_from_text(d);
  law.Sync_Offset = x;

  FixedLaw fixed(law);
  DisciplineLaw& chosen = law.law ? *law.law : fixed;
  law.Save_Sync = chosen.step(x);
  if (chosen.holds()) law.last_second = d.os.clock.now();

  append_graph_line(d, second);
  law.Save_Sync = limit_dac(law.Save_Sync);
  SPIWriteInt(d.os, kDacLoad, law.Save_Sync);
  write_dac_file(d);
  return 0;
}

void discipline_second(Daemon& d, const HandledSecond& second, bool synced) {
  if (synced) {
    SPIWriteInt(d.os, kDacSetup, kDacSetupValue);
    Calculate_offset(d, second);
  } else {
    hold_oscillator(d);
  }
}

void start_discipline_law(Daemon& d) {
  const LawRow& row = find_law(d.settings.DISCIPLINE);
  d.discipline.law = row.make(d.discipline);
  d.discipline.law_row = &row;
}

int hold_oscillator(Daemon& d) {
  Discipline& law = d.discipline;
  if (!law.law || !law.law->holds()) return 0;
  law.last_second = d.os.clock.now();
  apply_hold(d, *law.law);
  return 0;
}

void hold_without_pulses(Daemon& d) {
  Discipline& law = d.discipline;
  if (!law.law || !law.law->holds() || law.last_second == 0) return;
  if (d.os.clock.now() - law.last_second < kMissingPulseSeconds) return;
  // One hold per missing second.
  law.last_second += 1;
  apply_hold(d, *law.law);
}

void hold_fixed_law(Daemon& d, std::int32_t dac) {
  Discipline& law = d.discipline;
  if (law.law && law.law->holds()) return;
  fixed_law_hold(law, limit_dac(dac));
  SPIWriteInt(d.os, kDacSetup, kDacSetupValue);
  SPIWriteInt(d.os, kDacLoad, law.Save_Sync);
  write_dac_file(d);
}

void restore_fixed_law(Daemon& d, const SteeringSnapshot& state) {
  Discipline& law = d.discipline;
  if (law.law && law.law->holds()) return;
  law.Summ = state.Summ;
  law.Summ_prev = state.Summ_prev;
  law.Intg = state.Intg;
  law.Save_Sync = limit_dac(state.Save_Sync);
  SPIWriteInt(d.os, kDacSetup, kDacSetupValue);
  SPIWriteInt(d.os, kDacLoad, law.Save_Sync);
  write_dac_file(d);
}

}  // namespace solvane
