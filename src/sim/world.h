// The world a simulated worker boots into beside the board model: the
// settings on its flash (a prepared flash folder, sections of boot.cfg set
// before the worker starts) and the time zone the appliance is set to.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace solvane::sim {

// One section of boot.cfg as "--boot-cfg SECTION=VALUE" gives it.
struct BootCfgItem {
  std::string section;  // without brackets: "DISCIPLINE"
  std::string value;
};

// "SECTION=VALUE": a section name of letters, digits and underscores, a
// value without line breaks (it may be empty: a section without a value).
// "" on success, else the reason.
std::string parse_boot_cfg_item(const std::string& text, BootCfgItem* item);

// boot.cfg's text with the section set to the value: the section's first
// header line keeps its place and the lines up to the next header give way
// to the value; a missing section is added at the end.
std::string with_boot_cfg_section(const std::string& text, const BootCfgItem& item);

// Copies a prepared flash folder over <root>/mnt/D (its files replace the
// board's own). Only folders and regular files are taken: a link or a
// device could reach out of the board root. "" on success, else the reason.
std::string copy_flash(const std::string& from, const std::string& root);

// Sets the sections in <root>/mnt/D/usr/bin/Solvane/boot.cfg, in order.
std::string set_boot_cfg(const std::string& root, const std::vector<BootCfgItem>& items);

// The flash of a fresh board root before the worker starts: the prepared
// folder (when not ""), then the DAC value (when >= 0, so it wins over the
// folder's), then the boot.cfg sections.
std::string prepare_flash(const std::string& root, const std::string& flash_dir, int dac,
                          const std::vector<BootCfgItem>& items);

// A zone name of the system's time zone database ("Europe/Berlin", "UTC"):
// "" when the database has it, else the reason.
std::string check_zone(const std::string& zone);

// Sets the process's time zone (the TZ variable) for its lifetime and puts
// the one before back after it. The C library's local-time conversion reads
// the variable: make and end it while no other thread converts times.
class ProcessZone {
 public:
  explicit ProcessZone(const std::string& zone);
  ~ProcessZone();
  ProcessZone(const ProcessZone&) = delete;
  ProcessZone& operator=(const ProcessZone&) = delete;

 private:
  std::optional<std::string> before_;
};

}  // namespace solvane::sim
