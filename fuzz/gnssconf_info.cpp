// "gnssconf info" (query_constellation): the constellations named on the
// first "navigation" line of three. The name is always one of three.
#include <string>

#include "fuzz_support.h"
#include "panel/monitor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace solvane;
  fuzz::FuzzBoard& board = fuzz::board();
  board.begin();
  board.runner.answer("gnssconf info", fuzz::text_of(data, size));

  Daemon d(board.platform, board.registers);
  query_constellation(d);
  const std::string name = d.Command_Out.Gnss_Name.str();
  fuzz::check(name == "GPS" || name == "GLONASS" || name == "GLONASS+GPS", "the constellation is one of three");
  return 0;
}
