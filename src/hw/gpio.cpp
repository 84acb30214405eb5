#include "hw/gpio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/file_handles.h"
#include "platform/board_root.h"
#include "platform/files.h"
#include "platform/line_output.h"
#include "platform/platform.h"

namespace solvane {

namespace {

constexpr const char* kExportPath = "/sys/class/gpio/export";
// The integer-numbered paths are formed in a buffer of this size.
constexpr std::size_t kPathBufferSize = 64;

std::string pin_path(const BoardRoot& root, const char* pin, const char* file) {
  std::string path = "/sys/class/gpio/gpio";
  path += pin;
  path += '/';
  path += file;
  return root.path(path);
}

std::string numbered_pin_path(const BoardRoot& root, int pin, const char* file) {
  char path[kPathBufferSize];
  std::snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/%s", pin, file);
  return root.path(path);
}

// One write into a sysfs file; the result is that of closing it, so a file
// that could not be opened gives -1 and nothing is printed.
int write_once(Files& files, const std::string& path, int flags, const char* data, std::size_t length) {
  std::unique_ptr<File> file = files.open(path, flags);
  if (!file) return -1;
  file->write(data, length);
  return file->close();
}

// Writes text together with its terminating zero byte, as the sysfs
// attributes of this board are fed.
int write_terminated(Files& files, const std::string& path, int flags, const char* text) {
  return write_once(files, path, flags, text, std::strlen(text) + 1);
}

// The level as a decimal number of at most 3 characters; the conversion
// stops at the first character that is no digit, like atoi. Nothing when no
// digit comes first.
std::optional<int> decimal_level(const char* text) {
  int value = 0;
  bool negative = false;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
  if (*p == '-' || *p == '+') negative = (*p++ == '-');
  if (*p < '0' || *p > '9') return std::nullopt;
  while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
  return negative ? -value : value;
}

enum class ReadFailure { None, Unreadable, NoDigit };

std::optional<int> read_level(Files& files, const BoardRoot& root, const char* pin, ReadFailure* failure) {
  *failure = ReadFailure::Unreadable;
  std::unique_ptr<File> file = files.open(pin_path(root, pin, "value"), O_RDWR);
  if (!file) return std::nullopt;
  char text[4] = {};
  const long count = file->read(text, 3);
  if (count < 0) return std::nullopt;
  const std::optional<int> level = decimal_level(text);
  *failure = level ? ReadFailure::None : ReadFailure::NoDigit;
  return level;
}

// The appliance path, bounded by the caller's 64-byte buffer.
int pin_string(const char* pin, const char* file, char* buffer) {
  std::snprintf(buffer, kPathBufferSize, "/sys/class/gpio/gpio%s/%s", pin, file);
  return static_cast<int>(std::strlen(buffer));
}

}  // namespace

int PinAddToWorkspace(Files& files, const BoardRoot& root, const char* pin) {
  return write_terminated(files, root.path(kExportPath), O_WRONLY, pin);
}

int PinSetDirectionOut(Files& files, const BoardRoot& root, const char* pin) {
  return write_terminated(files, pin_path(root, pin, "direction"), O_RDWR, "out");
}

int PinSetDirectionIn(Files& files, const BoardRoot& root, const char* pin) {
  return write_terminated(files, pin_path(root, pin, "direction"), O_RDWR, "in");
}

std::string PinValuePath(const BoardRoot& root, const char* pin) { return pin_path(root, pin, "value"); }

int PinSetOutput(Platform& os, const char* pin, int level) { return os.outputs->set(PinValuePath(os.root, pin), level); }

int PinSetText(Platform& os, const char* pin, const char* text) { return os.outputs->put(PinValuePath(os.root, pin), text); }

std::optional<int> PinReadInput(Files& files, const BoardRoot& root, const char* pin) {
  ReadFailure failure = ReadFailure::None;
  return read_level(files, root, pin, &failure);
}

int PinGetInput(Files& files, const BoardRoot& root, const char* pin) {
  return PinReadInput(files, root, pin).value_or(0);
}

int PinGetLevel(Files& files, const BoardRoot& root, const char* pin) {
  ReadFailure failure = ReadFailure::None;
  const std::optional<int> level = read_level(files, root, pin, &failure);
  if (level) return *level;
  return failure == ReadFailure::NoDigit ? kNoLevel : 0;
}

int GpioSetEdge(Files& files, const BoardRoot& root, int pin, const char* edge) {
  std::unique_ptr<File> file = files.open(numbered_pin_path(root, pin, "edge"), O_WRONLY);
  if (!file) {
    std::perror("gpio/set-edge");
    return -1;
  }
  file->write(edge, std::strlen(edge) + 1);
  return 0;
}

int GpioFdOpen(const BoardRoot& root, int pin) {
  const int fd = ::open(numbered_pin_path(root, pin, "value").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) std::perror("gpio/fd_open");
  return fd;
}

int GpioFdClose(int fd) { return ::close(fd); }

const char* GetExportString() { return kExportPath; }

int GetDirectionString(const char* pin, char* buffer) { return pin_string(pin, "direction", buffer); }

int GetValueString(const char* pin, char* buffer) { return pin_string(pin, "value", buffer); }

}  // namespace solvane
