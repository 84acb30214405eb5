// The packet counters' register reads (Stat_read_ptp, Stat_read_ntp): the
// 16-bit count on the fifth line of each read. A count never exceeds 16 bits
// and the running values stay finite. Also the status text converters:
// ascii_to_hex read back gives the text, and both stay inside their bound.
//
// Input: the time slot (second 0 folds the minute), then the outputs of the
// four register reads separated by form feeds.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "status/statistics.h"

namespace solvane {
namespace {

constexpr const char* kLines[] = {
    "./spiWrite -m 0 -l 4 -d 2 37 0 0",
    "./spiWrite -m 0 -l 4 -d 2 35 0 0",
    "./spiWrite -m 0 -l 4 -d 2 46 0 0",
    "./spiWrite -m 0 -l 4 -d 2 44 0 0",
};

void check_table(const Stat_Out& table, int second) {
  fuzz::check(table.Req_Sec[second] <= 0xFFFF && table.Resp_Sec[second] <= 0xFFFF, "a count has 16 bits");
  fuzz::check(std::isfinite(table.Req_Avg_Sec) && std::isfinite(table.Resp_Avg_Sec) &&
                  std::isfinite(table.Req_Avg_Min) && std::isfinite(table.Resp_Avg_Min),
              "the running values stay finite");
}

void check_converters(const std::string& text) {
  const std::string line = text.c_str();
  const std::size_t bound = 2 * line.size() + 1;
  std::string copy = line;
  auto hex = std::make_unique<char[]>(bound);  // exact bound: ASan sees overruns
  ascii_to_hex(copy.data(), hex.get());
  std::string expected = line;
  if (!expected.empty() && expected.back() == '\n') expected.pop_back();
  std::string decoded;
  for (std::size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
    decoded += static_cast<char>(std::stoi(std::string(hex.get() + i, 2), nullptr, 16));
  }
  fuzz::check(decoded == expected, "hexadecimal text reads back as the text");

  copy = line;
  auto dec = std::make_unique<char[]>(bound);
  asciihex_to_dec(copy.data(), dec.get());
  fuzz::check(std::strlen(dec.get()) < bound, "decimal pairs stay inside their bound");
}

}  // namespace
}  // namespace solvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace solvane;
  if (size < 1) return 0;
  fuzz::FuzzBoard& board = fuzz::board();
  board.begin();
  const int second = data[0] % 2 == 0 ? 0 : 3;
  board.clock.fake.set(2026, 12, 4, data[0] % 4 < 2 ? 0 : 20, 0, second);
  const std::string input = fuzz::text_of(data + 1, size - 1);
  std::size_t at = 0;
  for (const char* line : kLines) {
    const std::size_t end = std::min(input.find('\f', at), input.size());
    board.runner.answer(line, at < input.size() ? input.substr(at, end - at) : "");
    at = end + 1;
  }

  Daemon d(board.platform, board.registers);
  const HandledSecond handled = take_handled_second(board.platform.clock);
  Stat_read_ptp(d.commands, d.Stat_Out_ptp, handled);
  Stat_read_ntp(d.commands, d.Stat_Out_ntp, d.qual, handled);
  check_table(d.Stat_Out_ptp, second);
  check_table(d.Stat_Out_ntp, second);
  check_converters(input);
  return 0;
}
