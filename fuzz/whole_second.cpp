// Every program's output as arbitrary bytes through the worker's start, one
// whole handled second and one monitor pass, then what they publish: the
// status files, status.json and the metrics. Text from programs and files
// is bytes, not UTF-8, and no byte may end the worker: status.json always
// parses as JSON (and is UTF-8), the metrics are always valid text format.
//
// Input: one byte of flags (PTP slave mode, FPGA image confirmed, one good
// second short of qualification, the hour), then, separated by form feeds,
// the outputs of "ntptime", "ntpq -c clockvar", "ntpq -p", "ntpq -c rv",
// "gnssconf info", "ptpstat -s", the settings files' content (boot.cfg and
// both limit files), and the register reads' program text.
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "daemon/pps_thread.h"
#include "settings/settings.h"
#include "fuzz_support.h"
#include "panel/monitor.h"
#include "testing/metrics_format.h"
#include "timing/discipline.h"
#include "timing/time_transfer.h"

namespace solvane {
namespace {

constexpr const char* kRegisterReads[] = {
    "./spiWrite -m 0 -l 3 -d 1 39 0",       "./spiWrite -m 0 -l 4 -d 2 1 0 0",
    "./spiWrite -m 0 -l 6 -d 4 25 0 0 0 0", "./spiWrite -m 0 -l 4 -d 2 37 0 0",
    "./spiWrite -m 0 -l 4 -d 2 35 0 0",     "./spiWrite -m 0 -l 4 -d 2 46 0 0",
    "./spiWrite -m 0 -l 4 -d 2 44 0 0",
};
constexpr const char* kSettingsFiles[] = {
    "/mnt/D/usr/bin/Solvane/boot.cfg",
    "/mnt/D/usr/bin/Solvane/max_jitter",
    "/mnt/D/usr/bin/Solvane/max_offset",
};

std::vector<std::string> parts(const std::string& input, std::size_t count) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t end = std::min(input.find('\f', at), input.size());
    out.push_back(at < input.size() ? input.substr(at, end - at) : "");
    at = end + 1;
  }
  return out;
}

void check_documents(const fuzz::FuzzBoard& board) {
  const std::string json = board.tmp.read("/ramcache/solvane/status.json");
  fuzz::check(!json.empty(), "status.json is written");
  fuzz::check(well_formed_utf8(json), "status.json is UTF-8");
  const auto status = nlohmann::json::parse(json, nullptr, false);
  fuzz::check(!status.is_discarded(), "status.json parses");
  fuzz::check(status.is_object() && status.contains("status_files") && !status["status_files"].is_null(),
              "status.json shows the status files' figures");
  const std::string metrics = board.tmp.read("/ramcache/solvane/solvane.prom");
  const std::string error = metrics_format_error(metrics);
  if (!error.empty()) std::fprintf(stderr, "metrics: %s\n", error.c_str());
  fuzz::check(!metrics.empty() && error.empty(), "the metrics are valid text format");
  fuzz::check(board.tmp.exists("/ramcache/solvane/snmp.txt") && board.tmp.exists("/ramcache/solvane/ntp_data.txt"),
              "the status files are written");
}

// The worker runs in its working directory, where it writes options_control:
// the board's, not the folder the fuzzer started in.
fuzz::FuzzBoard& board_in_its_folder() {
  static fuzz::FuzzBoard& board = [] () -> fuzz::FuzzBoard& {
    fuzz::FuzzBoard& b = fuzz::board();
    const std::string folder = b.tmp.path("/usr/bin/Solvane");
    std::filesystem::create_directories(folder);
    if (::chdir(folder.c_str()) != 0) std::abort();
    return b;
  }();
  return board;
}

}  // namespace
}  // namespace solvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace solvane;
  if (size < 1) return 0;
  fuzz::FuzzBoard& board = board_in_its_folder();
  board.begin();
  const std::uint8_t flags = data[0];
  board.clock.fake.set(2026, 12, 4, (flags >> 3) % 24, 41, 3);
  const std::vector<std::string> p = parts(fuzz::text_of(data + 1, size - 1), 8);
  RecordingRunner& runner = board.runner;
  runner.answer("ntptime", p[0]);
  runner.answer("ntpq -c clockvar", p[1]);
  runner.answer("ntpq -p", p[2]);
  runner.answer("ntpq -c rv", p[3]);
  runner.answer("gnssconf info", p[4]);
  runner.answer(board.tmp.path("/usr/bin/ptpstat") + " -s", p[5]);
  for (const char* file : kSettingsFiles) board.tmp.write(file, p[6]);
  for (const char* line : kRegisterReads) runner.answer(line, p[7]);
  board.tmp.write("/ramcache/solvane/status.json", "");
  board.tmp.write("/ramcache/solvane/solvane.prom", "");

  Daemon d(board.platform, board.registers);
  Insight in;
  d.fpga.ptpSlaveMode = flags & 1;
  d.fpga.cfgOk = (flags >> 1) & 1;
  if ((flags & 4) != 0) d.qual.sync_count = 59;
  // The PPS thread's and the monitor's starts, as far as they read outside text.
  ControlTime(d, TimeField::Event_Time);
  read_settings(d);
  start_discipline_law(d);
  query_constellation(d);
  per_second_sequence(d, in);
  monitor_pass(d, in);
  check_documents(board);
  return 0;
}
