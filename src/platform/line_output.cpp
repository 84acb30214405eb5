#include "platform/line_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/file_handles.h"

namespace solvane {

int write_line_level(const std::string& value_path, int level) {
  UniqueFd fd(::open(value_path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) return -1;
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%d", level);
  const ssize_t ignored = ::write(fd.get(), text, static_cast<std::size_t>(length));
  (void)ignored;
  return fd.close();
}

LineOutputs& sysfs_outputs() {
  static SysfsLineOutputs outputs;
  return outputs;
}

}  // namespace solvane
