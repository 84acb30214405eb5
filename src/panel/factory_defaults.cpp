#include "panel/factory_defaults.h"

#include <chrono>
#include <optional>
#include <string>

#include "process/command_runner.h"
#include "process/state.h"
#include "hw/gpio.h"

namespace solvane {

namespace {

std::string move_line(Daemon& d, const char* from, const char* to) {
  return "mv -f " + d.os.path(from) + " " + d.os.path(to);
}

std::string copy_line(Daemon& d, const char* from, const char* to) {
  return "cp " + d.os.path(from) + " " + d.os.path(to);
}

void restore_factory_files(Daemon& d) {
  const std::string lines[] = {
      "ifconfig eth0 192.168.2.100 netmask 255.255.255.0",
      "cd " + d.os.path("/mnt/D/etc"),
      move_line(d, "/mnt/D/etc/ntp.conf", "/mnt/D/etc/ntp.conf.bak"),
      copy_line(d, "/mnt/D/usr/bin/Solvane/defcnfg", "/mnt/D/etc/ntp.conf"),
      move_line(d, "/mnt/D/etc/resolv.conf", "/mnt/D/etc/resolv.conf.bak"),
      copy_line(d, "/mnt/D/usr/bin/Solvane/resolv.conf", "/mnt/D/etc/resolv.conf"),
      "cd " + d.os.path("/mnt/D/etc/network"),
      move_line(d, "/mnt/D/etc/network/interfaces", "/mnt/D/etc/network/interfaces.bak"),
      copy_line(d, "/mnt/D/usr/bin/Solvane/interfaces", "/mnt/D/etc/network/interfaces"),
  };
  for (const std::string& line : lines) vsystem(d.commands, line.c_str());
}

}  // namespace

int NtpDefault(Daemon& d) {
  const std::optional<int> button = PinReadInput(d.os.files, d.os.root, "88");
  // An unreadable line is neither a press nor a release.
  if (!button) return 0;
  if (*button != 0) {
    d.panel.defaults_released = true;
    return 0;
  }
  // A held button runs the sequence once: a second run would move the
  // restored factory files over the backups of the person's own settings.
  if (!d.panel.defaults_released) return 0;
  d.panel.defaults_released = false;

  PinSetText(d.os, "78", "1");
  restore_factory_files(d);
  d.os.clock.sleep_for(std::chrono::seconds(1));
  PinSetText(d.os, "78", "0");
  return 0;
}

}  // namespace solvane
