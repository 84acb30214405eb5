// "ntptime" output: the stamp word and the readable time picked from its
// second line (ControlTime), and the stamp's seconds (Time_to_hex), which
// printed back in hexadecimal give the stamp's digits again (a stamp below
// 2^31 counts in the next NTP era, so it reads back 2^32 higher).
//
// Input: the TAI offset (0 to 99), then the program's output.
#include <cctype>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "timing/time_transfer.h"

namespace solvane {
namespace {

constexpr std::uint64_t kNtpToNextUnixSecond = 2208988799ULL;
constexpr std::uint64_t kNtpEra = 1ULL << 32;
constexpr std::uint64_t kNtpEraPivot = 1ULL << 31;

// The leading hexadecimal number of text in lower case without leading
// zeros, as strtoull reads it (saturated when too long); "0" when none.
std::string leading_hex(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  // strtoull in base 16 takes a "0x" in front of the digits.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && std::isxdigit(static_cast<unsigned char>(text[2]))) {
    text += 2;
  }
  std::string digits;
  for (; std::isxdigit(static_cast<unsigned char>(*text)); ++text) {
    if (digits.empty() && *text == '0') continue;
    digits += static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
  }
  if (digits.size() > 16) return "ffffffffffffffff";
  return digits.empty() ? "0" : digits;
}

void check_round_trip(Daemon& d, const char* text) {
  const std::optional<std::uint64_t> seconds = Time_to_hex(d, text);
  const char* start = text;
  while (std::isspace(static_cast<unsigned char>(*start))) ++start;
  fuzz::check(seconds.has_value() == (std::isxdigit(static_cast<unsigned char>(*start)) != 0),
              "Time_to_hex reads exactly the texts that begin with a hexadecimal digit");
  if (!seconds) return;
  const auto leap = static_cast<std::uint64_t>(d.transfer.Leap_Time.load());
  std::uint64_t stamp = std::strtoull(leading_hex(text).c_str(), nullptr, 16);
  if (stamp < kNtpEraPivot) stamp += kNtpEra;
  fuzz::check(*seconds + kNtpToNextUnixSecond - leap == stamp, "the seconds give the stamp back");
}

}  // namespace
}  // namespace solvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace solvane;
  if (size < 1) return 0;
  fuzz::FuzzBoard& board = fuzz::board();
  board.begin();
  const std::string output = fuzz::text_of(data + 1, size - 1);
  board.runner.answer("ntptime", output);

  Daemon d(board.platform, board.registers);
  d.transfer.Leap_Time = data[0] % 100;
  ControlTime(d, TimeField::Ntp_Date);
  ControlTime(d, TimeField::Event_Time);
  const std::string stamp = d.Command_Out.Ntp_Stamp.str();
  fuzz::check(stamp.find_first_of(" \t\r\n") == std::string::npos, "the stamp is one word");
  fuzz::check(d.Command_Out.Ntp_Date.str().find('.') == std::string::npos &&
                  d.Command_Out.Event_Time.str().find('.') == std::string::npos,
              "the readable time ends before its fraction");
  check_round_trip(d, stamp.c_str());
  check_round_trip(d, output.c_str());
  return 0;
}
