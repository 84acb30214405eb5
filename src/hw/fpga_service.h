// The FPGA image service: learns the PTP role from the PTP daemon, loads the
// matching FPGA image once and waits for the FPGA's signature in register 40.
#pragma once

namespace solvane {

struct Daemon;

// Register data bytes 2 to 4 of register 40 in the register command's
// "%.2X " layout, at characters 9 to 16 of its "Read" line.
inline constexpr const char* FPGA_A5 = "0C 00 00";

// Thread entry. Runs a service pass every 2 seconds while the daemon runs;
// 0 if it ends.
int ThreadSrvFPGA(Daemon& d);
// Exports the FPGA status lines 182 and 13 as inputs; the result of the last
// direction write.
int InitFPGA(Daemon& d);
// Sets ptpSlaveMode and oneStep from the PTP daemon's answers.
void CheckPTPCfg(Daemon& d);
// One service pass: loads and confirms the image while cfgOk is 0. cfgOk.
int SrvFPGA(Daemon& d);
// Runs the loader once, then reads register 40 once a second until the
// signature is seen (or the daemon stops).
void BurnFPGA(Daemon& d);
// Level of line 182: 1 while the FPGA's configuration check passes.
int IsFPGA_CRC_Ok(Daemon& d);

}  // namespace solvane
