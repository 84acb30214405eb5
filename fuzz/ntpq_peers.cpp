// "ntpq -p" (ControlRefclock, ControlRefPPS): the tally before the GNSS
// reference clock in the first 1024 bytes. A table that does not list the
// clock leaves the hold-over memory as it was.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "reference/ref_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace solvane;
  fuzz::FuzzBoard& board = fuzz::board();
  board.begin();
  const std::string table = fuzz::text_of(data, size);
  board.runner.answer("ntpq -p", table);
  // What the check can see: at most 1024 bytes, up to a NUL.
  const std::string seen = std::string(table.substr(0, 1024).c_str());
  const bool listed = seen.find("GPS_NMEA") != std::string::npos;

  Daemon d(board.platform, board.registers);
  const RefCheckMemory before{1, board.clock.now() - 3};
  d.panel.refclock = before;
  d.panel.refpps = before;
  const int sys = ControlRefclock(d);
  const int pps = ControlRefPPS(d);
  if (listed) {
    fuzz::check(sys == (seen.find("*G") != std::string::npos ? 1 : 0), "the system peer is the tally *G");
    fuzz::check(pps == (seen.find("oG") != std::string::npos ? 1 : 0), "the PPS peer is the tally oG");
  } else {
    fuzz::check(sys == 1 && pps == 1, "an unlisted clock holds the last result");
    fuzz::check(d.panel.refclock.last == before.last && d.panel.refclock.last_t == before.last_t &&
                    d.panel.refpps.last == before.last && d.panel.refpps.last_t == before.last_t,
                "an unlisted clock leaves the memory unchanged");
  }
  return 0;
}
