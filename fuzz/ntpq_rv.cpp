// "ntpq -c rv" (ControlLeapSecond): the TAI offset and the last leap date.
// The offset is a number of at most two digits and its text says the same;
// a report without one leaves the offset as it was; the date text fits its
// field and names a month.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "reference/leap_second.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace solvane;
  constexpr int kUnset = 12345;
  fuzz::FuzzBoard& board = fuzz::board();
  board.begin();
  board.runner.answer("ntpq -c rv", fuzz::text_of(data, size));

  Daemon d(board.platform, board.registers);
  d.transfer.Leap_Time = kUnset;
  ControlLeapSecond(d);
  const int offset = d.transfer.Leap_Time;
  const std::string tai = d.Command_Out.Tai_Text.str();
  if (offset == kUnset) {
    fuzz::check(tai.empty(), "no offset read, no offset text");
  } else {
    fuzz::check(offset >= 0 && offset <= 99, "the offset has at most two digits");
    fuzz::check(std::atoi(tai.c_str()) == offset && tai.size() == 2, "the offset text is the offset");
  }
  const std::string date = d.Command_Out.Leap_Date.str();
  if (!date.empty()) {
    fuzz::check(date.size() < 12, "the leap date fits its text");
    static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec???";
    const std::size_t month = kMonths.find(date.substr(0, 3));
    fuzz::check(month != std::string::npos && month % 3 == 0, "the leap date names a month");
  }
  return 0;
}
