// The settings files: the limit files (readln), the boot configuration
// (get_cfg_option) and the DAC file, each read from the input. Values stay
// inside their buffers and ranges; a file without a number leaves the DAC
// value as it was.
//
// Input: a buffer size for the direct reads, then the file's content.
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "storage/fileutil.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "fuzz_support.h"
#include "timing/discipline.h"

namespace solvane {
namespace {

constexpr const char* kSettingsFolder = "/mnt/D/usr/bin/Solvane";
constexpr int kUnset = 12345;

// Every settings file of the board is a link to one input file, so each
// input is written once.
struct SettingsFiles {
  SettingsFiles() : input(board.tmp.path("/mnt/D/input")) {
    for (const char* name : {"max_jitter", "max_offset", "boot.cfg", "dac_voltage"}) {
      const std::string link = board.tmp.path(std::string(kSettingsFolder) + "/" + name);
      if (::symlink(input.c_str(), link.c_str()) != 0) std::abort();
    }
  }
  void write(const std::string& content) const {
    std::ofstream file(input, std::ios::binary | std::ios::trunc);
    file << content;
  }
  fuzz::FuzzBoard& board = fuzz::board();
  std::string input;
};

// A decimal number at the start of text as strtol sees one.
bool begins_with_number(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
}

void check_direct_reads(const std::string& path, int size) {
  auto line = std::make_unique<char[]>(static_cast<std::size_t>(size));  // exact size: ASan sees overruns
  if (readln(host_files(), line.get(), size, path.c_str()) == 1) {
    fuzz::check(::strnlen(line.get(), static_cast<std::size_t>(size)) < static_cast<std::size_t>(size),
                "readln stays inside its buffer");
  }
  const char* value = get_cfg_option(host_files(), "[NMEA]", path.c_str(), line.get(), size);
  if (value == nullptr) return;
  fuzz::check(value >= line.get() && value < line.get() + size, "the option's value lies in the line buffer");
  const std::string word(value);
  fuzz::check(!word.empty() && word.find_first_of(" \t\n#[") == std::string::npos,
              "the option's value is one word, outside comments and sections");
}

}  // namespace
}  // namespace solvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace solvane;
  if (size < 1) return 0;
  static SettingsFiles files;
  const int line_size = data[0] % 100 + 1;
  const std::string content = fuzz::text_of(data + 1, size - 1);
  files.write(content);
  files.board.begin();

  Daemon d(files.board.platform, files.board.registers);
  d.settings.PTP_MAX_JITTER = kUnset;
  d.settings.PTP_MAX_OFFSET = kUnset;
  const int jitter = get_max_jitter(d);
  // At most 9 characters are read, so the number cannot overflow.
  fuzz::check(jitter == kUnset || (jitter >= -99999999 && jitter <= 999999999), "a limit fits nine characters");
  if (content.empty()) fuzz::check(jitter == kUnset, "an empty limit file keeps the default");
  fuzz::check(get_max_offset(d) == jitter, "both limit files are read alike");
  const int alarm = get_alarm_ctrl_state(d);
  const int nmea = get_nmea_off_state(d);
  fuzz::check((alarm == 0 || alarm == 1) && (nmea == 0 || nmea == 1), "switches read 0 or 1");

  d.discipline.DAC_VOLTAGE = kUnset;
  read_dac_file(d);
  const int dac = d.discipline.DAC_VOLTAGE;
  const std::string head = content.substr(0, 63).c_str();
  if (!begins_with_number(head)) {
    fuzz::check(dac == kUnset, "a DAC file without a number leaves the value unchanged");
  } else {
    fuzz::check(dac >= kDacMin && dac <= kDacMax, "the DAC value stays in the DAC's range");
  }

  check_direct_reads(files.input, line_size);
  return 0;
}
