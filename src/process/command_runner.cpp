#include "process/command_runner.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "process/kill_log.h"
#include "process/state.h"
#include "platform/errorlog.h"
#include "platform/platform.h"
#include "platform/text_pipe.h"

namespace solvane {

namespace {

constexpr std::size_t kWordsBuffer = 256;  // copyWords source of at most 255 characters
constexpr std::size_t kPidLineBuffer = 128;
constexpr std::size_t kMaxPidWords = 15;

constexpr const char* kSeparators = " \t\r\n";

// The built-in command's output: what the program of its own prints on
// standard output holds at most as much.
constexpr int kPipeText = 4096;

}  // namespace

void log_command_timeouts(Daemon& d) {
  auto kills = std::make_shared<KillLog>();
  d.os.runner.set_end_report([&d, kills](const std::string& program, bool killed) {
    const std::string message = kills->on_end(program, killed, d.os.clock);
    if (!message.empty()) log_printf(d.os.clock, d.os.files, d.os.path(kErrorLogPath).c_str(), kMaxLogSize, "%s", message.c_str());
  });
}

int vsystem(CommandLines& lines, const char* line) {
  if (line == nullptr) return -1;
  if (lines.built_in.run(line, nullptr, 0) == 0) return 0;
  return lines.os.runner.shell(line);
}

int vpopen(CommandLines& lines, const char* line, const char* type, char* out, int outSize) {
  if (line == nullptr || type == nullptr || std::strcmp(type, "r") != 0) return -1;
  return lines.built_in.run(line, out, outSize);
}

std::unique_ptr<Pipe> open_register_pipe(CommandLines& lines, const char* line) {
  if (line == nullptr) return nullptr;
  if (lines.built_in.runs_pipes()) {
    std::array<char, kPipeText> text{};
    if (vpopen(lines, line, "r", text.data(), kPipeText) == 0) return make_text_pipe(text.data());
  }
  return lines.os.runner.open_read(line);
}

// Words are split at every single blank, so two blanks give an empty word.
// A line that does not fit the 128-byte copy or has more than 15 words is
// refused rather than cut.
pid_t vsystem_pid(Platform& os, const char* line) {
  if (line == nullptr) return -1;
  if (::strnlen(line, kPidLineBuffer) >= kPidLineBuffer) return -1;

  std::vector<std::string> argv(1);
  for (const char* c = line; *c != '\0'; ++c) {
    if (*c == ' ') {
      if (argv.size() == kMaxPidWords) return -1;
      argv.emplace_back();
    } else {
      argv.back().push_back(*c);
    }
  }
  return os.runner.spawn(argv);
}

int copyWords(char* dst, const char* src, int size, int first, int count) {
  if (dst == nullptr || size < 1) return -1;
  dst[0] = '\0';
  if (src == nullptr || ::strnlen(src, kWordsBuffer) >= kWordsBuffer) return -1;

  std::array<char, kWordsBuffer> copy{};
  std::strcpy(copy.data(), src);
  const long long last = static_cast<long long>(first) + count - 1;
  if (last < 0) return 0;

  char* end = dst;  // the terminator of the text copied so far
  int remaining = size;
  char* save = nullptr;
  long long index = 0;
  for (char* word = ::strtok_r(copy.data(), kSeparators, &save); word != nullptr;
       word = ::strtok_r(nullptr, kSeparators, &save), ++index) {
    if (index < first) continue;
    if (end != dst) {
      if (remaining < 2) return -1;
      *end++ = ' ';
      *end = '\0';
      --remaining;
      if (remaining < 2) return -1;
    }
    const int length = static_cast<int>(std::strlen(word));
    if (length >= remaining) {
      if (remaining <= 1) return -1;
      std::memcpy(end, word, static_cast<std::size_t>(remaining - 1));
      end[remaining - 1] = '\0';
      return -1;
    }
    std::memcpy(end, word, static_cast<std::size_t>(length) + 1);
    end += length;
    remaining -= length;
    if (index == last) return 0;
  }
  return 0;
}

}  // namespace solvane
