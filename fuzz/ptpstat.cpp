// "ptpstat" answers: the slave state (Nav_ParsePTPSlave, ptpSlaveSyncOk),
// the role and the one-step mode (CheckPTPCfg). Both readers of the slave
// state agree, and each word counts only when it is the whole answer.
#include <string>

#include "hw/fpga_service.h"
#include "fuzz_support.h"
#include "reference/ref_checks.h"
#include "timing/reference_state.h"

namespace {

// What a reader of at most a few characters sees as the whole first line:
// the word, then the end of the output or a NUL.
bool whole_answer(const std::string& output, const std::string& word) {
  return output.compare(0, word.size(), word) == 0 && (output.size() == word.size() || output[word.size()] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace solvane;
  fuzz::FuzzBoard& board = fuzz::board();
  board.begin();
  const std::string output = fuzz::text_of(data, size);
  const std::string program = board.platform.path("/usr/bin/ptpstat");
  for (const char* option : {" -s", " -r", " -onestep"}) board.runner.answer(program + option, output);

  Daemon d(board.platform, board.registers);
  Nav_ParsePTPSlave(d.os, d.qual, false);
  const int sync = ptpSlaveSyncOk(d);
  fuzz::check((d.qual.sync_count == 1) == (sync == 1), "both readers of the slave state agree");
  fuzz::check(sync == (whole_answer(output, "slave") ? 1 : 0), "slave counts only as the whole answer");

  CheckPTPCfg(d);
  fuzz::check(d.fpga.ptpSlaveMode == (whole_answer(output, "slaveonly") ? 1 : 0), "the slave role is the whole answer");
  fuzz::check(d.fpga.oneStep == (whole_answer(output, "OneStep") ? 1 : 0), "one-step is the whole answer");
  return 0;
}
