#include "hw/gpio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_handles.h"
#include "platform/board_root.h"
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
int write_once(const std::string& path, int flags, const char* data, std::size_t length) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (!fd.valid()) return -1;
  const ssize_t ignored = ::write(fd.get(), data, length);
  (void)ignored;
  return fd.close();
}

// Writes text together with its terminating zero byte, as the sysfs
// attributes of this board are fed.
int write_terminated(const std::string& path, int flags, const char* text) {
  return write_once(path, flags, text, std::strlen(text) + 1);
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

std::optional<int> read_level(const BoardRoot& root, const char* pin, ReadFailure* failure) {
  *failure = ReadFailure::Unreadable;
  UniqueFd fd(::open(pin_path(root, pin, "value").c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  char text[4] = {};
  const ssize_t count = ::read(fd.get(), text, 3);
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

int PinAddToWorkspace(const BoardRoot& root, const char* pin) {
  return write_terminated(root.path(kExportPath), O_WRONLY, pin);
}

int PinSetDirectionOut(const BoardRoot& root, const char* pin) {
  return write_terminated(pin_path(root, pin, "direction"), O_RDWR, "out");
}

int PinSetDirectionIn(const BoardRoot& root, const char* pin) {
  return write_terminated(pin_path(root, pin, "direction"), O_RDWR, "in");
}

std::string PinValuePath(const BoardRoot& root, const char* pin) { return pin_path(root, pin, "value"); }

int PinSetOutput(Platform& os, const char* pin, int level) { return os.outputs->set(PinValuePath(os.root, pin), level); }

int PinSetText(Platform& os, const char* pin, const char* text) { return os.outputs->put(PinValuePath(os.root, pin), text); }

std::optional<int> PinReadInput(const BoardRoot& root, const char* pin) {
  ReadFailure failure = ReadFailure::None;
  return read_level(root, pin, &failure);
}

int PinGetInput(const BoardRoot& root, const char* pin) {
  return PinReadInput(root, pin).value_or(0);
}

int PinGetLevel(const BoardRoot& root, const char* pin) {
  ReadFailure failure = ReadFailure::None;
  const std::optional<int> level = read_level(root, pin, &failure);
  if (level) return *level;
  return failure == ReadFailure::NoDigit ? kNoLevel : 0;
}

int GpioSetEdge(const BoardRoot& root, int pin, const char* edge) {
  UniqueFd fd(::open(numbered_pin_path(root, pin, "edge").c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) {
    std::perror("gpio/set-edge");
    return -1;
  }
  const ssize_t ignored = ::write(fd.get(), edge, std::strlen(edge) + 1);
  (void)ignored;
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
