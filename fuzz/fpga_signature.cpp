// The FPGA's signature in register 40 (BurnFPGA): characters 9 to 16 of the
// fifth line of the register read. An answer is taken only when it holds
// the signature; otherwise the read is repeated after a second.
#include <string>

#include "fuzz_support.h"
#include "hw/fpga_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace solvane;
  constexpr const char* kSignatureRead = "./spiWrite -m 0 -l 6 -d 4 40 0 0 0 0";
  fuzz::FuzzBoard& board = fuzz::board();
  board.begin();
  const std::string output = fuzz::text_of(data, size);
  // The second answer carries the signature, so the service always ends.
  board.runner.answer_sequence(kSignatureRead, {output, "\n Write: \n00\n Read: \n00 00 AA 0C 00 00 \n"});

  Daemon d(board.platform, board.registers);
  BurnFPGA(d);
  fuzz::check(d.fpga.cfgOk == 1, "the signature is confirmed");
  const int reads = board.runner.count(kSignatureRead);
  fuzz::check(reads == 1 || reads == 2, "one read per answer");
  if (reads == 1) fuzz::check(output.find("0C 00 00") != std::string::npos, "an answer without the signature is not taken");
  return 0;
}
