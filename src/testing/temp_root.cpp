/*
 * Sets up a throwaway board tree in a fresh temporary directory and maps appliance paths into it
 * through BoardRoot, so tests see files as the daemon would. The GPIO helpers create and change
 * sysfs-style line files, and the destructor deletes the whole tree.
 */
#include "testing/temp_root.h"

#include "testing/processes.h"

#include "board/board_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace solvane {

TempRoot::TempRoot() : root_(make_temp_dir("solvane-test")) {
  for (const char* dir : {"/sys/class/gpio", "/dev", "/mnt/D/usr/bin/Solvane", "/mnt/D/etc/network",
                          "/ramcache", "/usr/bin/Solvane", "/sbin"}) {
    fs::create_directories(path(dir));
  }
  // The export file exists, empty, from the start.
  write("/sys/class/gpio/export", "");
}

TempRoot::~TempRoot() {
  std::error_code ignored;
  // The error_code overload means a failed removal does not throw from the destructor.
  fs::remove_all(dir(), ignored);
}

void TempRoot::make_gpio(std::initializer_list<int> lines) {
  for (int line : lines) {
    const std::string base = "/sys/class/gpio/gpio" + std::to_string(line);
    write(base + "/direction", "in\n");
    write(base + "/edge", "none\n");
    write(base + "/value", "0\n");
  }
}

// Delegates to write_line with the root prefix rather than this class's write.
void TempRoot::set_gpio(int line, int level) { write_line(dir(), line, level); }

std::string TempRoot::gpio_value(int line) const {
  return read("/sys/class/gpio/gpio" + std::to_string(line) + "/value");
}

void TempRoot::write(std::string_view absolute, std::string_view content) const {
  const fs::path file = path(absolute);
  fs::create_directories(file.parent_path());
  // Truncating means a shorter new value leaves no tail of the old one.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string TempRoot::read(std::string_view absolute) const {
  std::ifstream in(path(absolute), std::ios::binary);
  // A missing or unreadable file reads the same as an empty one.
  if (!in) return "";
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool TempRoot::exists(std::string_view absolute) const { return fs::exists(path(absolute)); }

}  // namespace solvane
