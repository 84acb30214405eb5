/*
 * Writes line levels and text into value files through a Files object, using the host's files when
 * none is given, and hands out the process's single SysfsLineOutputs. A level write reports only
 * the close's result. A text write reports trouble on standard error and returns -1 only when the
 * file cannot be opened.
 */
#include "platform/line_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_handles.h"
#include "platform/files.h"

namespace solvane {

namespace {

// The system's error text, without the shared buffer of strerror.
[[maybe_unused]] const char* error_text_of(int result, const char* buffer) {
  // strerror_r returns an int in its XSI form and a char pointer in its GNU form; overload
  // resolution picks whichever of these two matches the library in use, and the other stays
  // unused.
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* error_text_of(const char* text, const char*) { return text; }

std::string error_text(int error) {
  char buffer[128] = {};
  return error_text_of(strerror_r(error, buffer, sizeof buffer), buffer);
}

}  // namespace

int write_line_level(const std::string& value_path, int level) {
  return write_line_level(host_files(), value_path, level);
}

int write_line_level(Files& files, const std::string& value_path, int level) {
  std::unique_ptr<File> file = files.open(value_path, O_RDWR);
  if (!file) return -1;
  char text[16];
  // Any int fits: at most eleven characters plus the terminating zero, well inside 16; only length
  // characters are written, without that zero.
  const int length = std::snprintf(text, sizeof text, "%d", level);
  const long ignored = file->write(text, static_cast<std::size_t>(length));
  (void)ignored;
  return file->close();
}

int write_text_file(Files& files, const char* text, const char* path, int flags) {
  std::unique_ptr<File> file = files.open(path, flags);
  if (!file) {
    std::fprintf(stderr, "Can't open file '%s' for writing: %s\n", path, error_text(errno).c_str());
    return -1;
  }
  const std::size_t length = std::strlen(text);
  const long written = file->write(text, length);
  if (written < 0 || static_cast<std::size_t>(written) < length) {
    std::fprintf(stderr, "Error writing to file '%s': %s\n", path, error_text(errno).c_str());
  }
  return 0;
}

int write_line_text(const std::string& value_path, const char* text) {
  return write_line_text(host_files(), value_path, text);
}

int write_line_text(Files& files, const std::string& value_path, const char* text) {
  return write_text_file(files, text, value_path.c_str(), O_WRONLY | O_TRUNC);
}

LineOutputs& sysfs_outputs() {
  static SysfsLineOutputs outputs;
  return outputs;
}

}  // namespace solvane
