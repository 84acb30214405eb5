// The register command as a program of its own, started from the daemon's
// working directory beside the running daemon: it reads what the FPGA
// holds, in the output text the daemon's parsers take apart. Under an
// emulator (e2e_support.h) it is the target's program.
#include <string>
#include <utility>

#include <sys/wait.h>

#include "e2e_support.h"
#include "platform/runner.h"

namespace solvane {
namespace {

class RegisterCommand : public DaemonOnBoard {
 protected:
  // Runs "./spiWrite <args>" in <root>/usr/bin/Solvane with the daemon's
  // board root and PATH; its standard output and exit status.
  std::pair<std::string, int> run(const std::string& args) const {
    const std::string line = "cd " + shell_quote(path("/usr/bin/Solvane")) + " && SOLVANE_ROOT=" +
                             shell_quote(root()) + " PATH=" + shell_quote(path("/board/tools")) +
                             " ./spiWrite " + args;
    ProcessRunner runner(DeadlineTable::uniform(daemon_deadline(10s)));
    auto pipe = runner.open_read(line);
    if (!pipe) return {"", -1};
    std::string output;
    char buffer[256];
    for (std::size_t n; (n = pipe->read(buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    const int status = pipe->close();
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }
};

TEST_F(RegisterCommand, ReadsTheFpgaBesideTheRunningDaemon) {
  control("traffic ptp 5 6");
  control("traffic ntp 7 8");
  start();
  ASSERT_TRUE(wait_for([&] { return board_status().fpga.signature_reads >= 1; }, 30s));
  struct Case {
    const char* args;
    const char* text;
  };
  // Packet counters (requests, responses of PTP, then of NTP) and the
  // image's signature, least significant byte first after two zero bytes.
  const Case cases[] = {
      {"-m 0 -l 4 -d 2 35 0 0", "\n Write: \n02 23 00 00 \n Read: \n00 00 05 00 "},
      {"-m 0 -l 4 -d 2 37 0 0", "\n Write: \n02 25 00 00 \n Read: \n00 00 06 00 "},
      {"-m 0 -l 4 -d 2 44 0 0", "\n Write: \n02 2C 00 00 \n Read: \n00 00 07 00 "},
      {"-m 0 -l 4 -d 2 46 0 0", "\n Write: \n02 2E 00 00 \n Read: \n00 00 08 00 "},
      {"-m 0 -l 6 -d 4 40 0 0 0 0", "\n Write: \n04 28 00 00 00 00 \n Read: \n00 00 AA 0C 00 00 "},
  };
  for (const Case& c : cases) {
    const auto [output, status] = run(c.args);
    EXPECT_EQ(output, c.text) << c.args;
    EXPECT_EQ(status, 0) << c.args;
  }
}

}  // namespace
}  // namespace solvane
