#include "reference/ref_checks.h"

#include <cstring>
#include <memory>
#include <new>

#include "process/state.h"
#include "platform/errorlog.h"

namespace solvane {

namespace {

constexpr std::size_t kPeerTableMax = 1024;
constexpr std::time_t kHoldOverSeconds = 10;

void log_failure(Daemon& d, const char* check, const char* what) {
  log_printf(d.os.clock, d.os.files, d.os.path(kErrorLogPath).c_str(), kMaxLogSize, "%s(): %s failed", check,
             what);
}

// Reads at most kPeerTableMax bytes of "ntpq -p" and looks for the tally
// text in front of the GNSS reference clock. An answer that does not list
// that clock repeats the last result for the hold-over time.
int ntp_peer_check(Daemon& d, RefCheckMemory& memory, const char* tally, const char* check) {
  auto pipe = d.os.runner.open_read("ntpq -p");
  if (!pipe) {
    log_failure(d, check, "popen");
    return 0;
  }
  std::unique_ptr<char[]> table(new (std::nothrow) char[kPeerTableMax + 1]);
  if (!table) {
    pipe->close();
    log_failure(d, check, "malloc");
    return 0;
  }
  std::size_t held = 0;
  while (held < kPeerTableMax) {
    const std::size_t n = pipe->read(table.get() + held, kPeerTableMax - held);
    if (n == 0) break;
    held += n;
  }
  if (pipe->failed()) {
    pipe->close();
    log_failure(d, check, "fread");
    return 0;
  }
  pipe->close();
  table[held] = '\0';

  if (std::strstr(table.get(), "GPS_NMEA") != nullptr) {
    memory.last = std::strstr(table.get(), tally) != nullptr ? 1 : 0;
    memory.last_t = d.os.clock.now();
    return memory.last;
  }
  if (d.os.clock.now() - memory.last_t > kHoldOverSeconds) return 0;
  return memory.last;
}

}  // namespace

int ControlRefclock(Daemon& d) {
  if (d.fpga.ptpSlaveMode != 0) return 0;
  return ntp_peer_check(d, d.panel.refclock, "*G", "ControlRefclock");
}

int ControlRefPPS(Daemon& d) {
  if (d.fpga.ptpSlaveMode != 0) return ptpSlaveSyncOk(d);
  return ntp_peer_check(d, d.panel.refpps, "oG", "ControlRefPPS");
}

int ptpSlaveSyncOk(Daemon& d) {
  auto pipe = d.os.runner.open_read(d.os.path("/usr/bin/ptpstat") + " -s");
  if (!pipe) return 0;
  char answer[10] = {};
  pipe->gets(answer, sizeof answer);
  pipe->close();
  // Exact: "slave" followed by a line feed does not count.
  return std::strcmp(answer, "slave") == 0 ? 1 : 0;
}

}  // namespace solvane
