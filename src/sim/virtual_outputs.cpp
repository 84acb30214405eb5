#include "sim/virtual_outputs.h"

#include <string_view>

namespace solvane::sim {

int line_of_value_path(const std::string& value_path) {
  constexpr std::string_view kFolder = "/sys/class/gpio/gpio";
  constexpr std::string_view kFile = "/value";
  const std::string_view path(value_path);
  if (path.size() < kFile.size() || path.substr(path.size() - kFile.size()) != kFile) return -1;
  const std::string_view head = path.substr(0, path.size() - kFile.size());
  const std::size_t folder = head.rfind(kFolder);
  if (folder == std::string_view::npos) return -1;
  const std::string_view digits = head.substr(folder + kFolder.size());
  if (digits.empty() || digits.size() > 4) return -1;
  int line = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    line = line * 10 + (c - '0');
  }
  return line;
}

int VirtualLineOutputs::set(const std::string& value_path, int level) {
  const int line = line_of_value_path(value_path);
  if (line >= 0 && board_.drive_line(line, level)) return 0;
  return write_line_level(value_path, level);
}

}  // namespace solvane::sim
