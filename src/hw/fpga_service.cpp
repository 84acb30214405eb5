#include "hw/fpga_service.h"

#include <chrono>
#include <cstring>
#include <string>

#include "process/command_runner.h"
#include "process/state.h"
#include "hw/gpio.h"

namespace solvane {

namespace {

constexpr std::size_t kSignatureAt = 9;
constexpr const char* kSignatureRead = "./spiWrite -m 0 -l 6 -d 4 40 0 0 0 0";
constexpr int kAnswerSize = 50;
constexpr int kLineSize = 200;

// Reads the first line of a ptpstat answer into answer (which keeps its text
// when the tool prints nothing) and compares it whole, line feed included.
bool ptpstat_answers(Daemon& d, const char* option, char (&answer)[kAnswerSize],
                     const char* expected) {
  auto pipe = d.os.runner.open_read(d.os.path("/usr/bin/ptpstat") + " " + option);
  if (!pipe) return false;
  pipe->gets(answer, kAnswerSize);
  pipe->close();
  return std::strcmp(answer, expected) == 0;
}

// One read of register 40 through the register command's pipe (run in
// process). True when its fifth output line carries the signature.
bool signature_seen(Daemon& d) {
  auto pipe = open_register_pipe(d.commands, kSignatureRead);
  if (!pipe) return false;
  char line[kLineSize] = {};
  bool all_read = true;
  for (int i = 0; i < 5; ++i) {
    if (pipe->gets(line, kLineSize) == nullptr) all_read = false;
  }
  pipe->close();
  // Fewer than five lines leave an earlier line in the buffer: no match.
  if (!all_read || std::strlen(line) < kSignatureAt + std::strlen(FPGA_A5)) return false;
  return std::strncmp(line + kSignatureAt, FPGA_A5, std::strlen(FPGA_A5)) == 0;
}

}  // namespace

int ThreadSrvFPGA(Daemon& d) {
  InitFPGA(d);
  CheckPTPCfg(d);
  while (d.running()) {
    if (SrvFPGA(d) == 0) return 0;
    d.os.clock.sleep_for(std::chrono::seconds(2));
  }
  return 0;
}

int InitFPGA(Daemon& d) {
  PinAddToWorkspace(d.os.files, d.os.root, "182");
  PinAddToWorkspace(d.os.files, d.os.root, "13");
  PinSetDirectionIn(d.os.files, d.os.root, "182");
  return PinSetDirectionIn(d.os.files, d.os.root, "13");
}

void CheckPTPCfg(Daemon& d) {
  // One buffer for both answers, cleared once: a silent one-step query leaves
  // the role answer in it, which never reads as "OneStep".
  char answer[kAnswerSize] = {};
  if (ptpstat_answers(d, "-r", answer, "slaveonly")) d.fpga.ptpSlaveMode = 1;
  if (ptpstat_answers(d, "-onestep", answer, "OneStep")) d.fpga.oneStep = 1;
}

int SrvFPGA(Daemon& d) {
  if (d.fpga.cfgOk == 0) BurnFPGA(d);
  return d.fpga.cfgOk;
}

void BurnFPGA(Daemon& d) {
  const char* image = d.fpga.ptpSlaveMode == 1 ? "/mnt/D/usr/bin/Solvane/fpga/slave.rbf"
                                               : "/mnt/D/usr/bin/Solvane/fpga/master.rbf";
  const std::string load = "./fpgaload --file " + d.os.path(image);
  vsystem(d.commands, load.c_str());
  while (d.fpga.cfgOk != 1 && d.running()) {
    d.fpga.cfgOk = signature_seen(d) ? 1 : 0;
    if (d.fpga.cfgOk == 1) break;
    d.os.clock.sleep_for(std::chrono::seconds(1));
  }
}

int IsFPGA_CRC_Ok(Daemon& d) { return PinGetInput(d.os.files, d.os.root, "182"); }

}  // namespace solvane
