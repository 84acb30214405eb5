// Records every level written to chosen GPIO lines, in the order written
// across all of them. Each line's value file becomes a FIFO held open for
// reading here, so every write is kept; an inotify watch on the FIFOs gives
// the order of the writes between the lines.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_handles.h"
#include "testing/temp_root.h"

namespace solvane {

struct LineWrite {
  int line;
  char level;
  bool operator==(const LineWrite&) const = default;
};

class LineRecorder {
 public:
  LineRecorder(const TempRoot& root, std::initializer_list<int> lines) : inotify_(::inotify_init1(IN_NONBLOCK)) {
    EXPECT_TRUE(inotify_.valid());
    for (int line : lines) {
      const std::string path = root.path("/sys/class/gpio/gpio" + std::to_string(line) + "/value");
      ::unlink(path.c_str());
      EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
      UniqueFd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
      EXPECT_TRUE(reader.valid()) << path;
      // Each write is an open, a modify and a close, so two writes in a row
      // to one line never merge into one event.
      const int watch = ::inotify_add_watch(inotify_.get(), path.c_str(), IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE);
      EXPECT_GE(watch, 0) << path;
      watches_[watch] = line;
      readers_.emplace(line, std::move(reader));
    }
  }

  // The writes since the last call, in order.
  std::vector<LineWrite> take() {
    std::vector<LineWrite> writes;
    alignas(inotify_event) char events[4096];
    for (;;) {
      const ssize_t length = ::read(inotify_.get(), events, sizeof events);
      if (length <= 0) break;
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_MODIFY) == 0) continue;
        const int line = watches_.at(event->wd);
        char level = '?';
        EXPECT_EQ(::read(readers_.at(line).get(), &level, 1), 1) << "line " << line;
        writes.push_back({line, level});
      }
    }
    return writes;
  }

 private:
  UniqueFd inotify_;
  std::map<int, int> watches_;
  std::map<int, UniqueFd> readers_;
};

// The DAC words in a run of writes to lines 106 (select), 96 (clock) and 118
// (data). Each word must be sent exactly as: select 0; per bit, most
// significant first, clock 1, data, clock 0; select 1. nullopt (with a test
// failure naming the write) at the first write out of that order.
inline std::optional<std::vector<std::uint32_t>> decode_dac_words(const std::vector<LineWrite>& writes) {
  std::vector<std::uint32_t> words;
  std::size_t at = 0;
  auto expect = [&](int line, std::optional<char> level) -> std::optional<char> {
    if (at >= writes.size()) {
      ADD_FAILURE() << "writes end early at " << at;
      return std::nullopt;
    }
    const LineWrite& write = writes[at];
    if (write.line != line || (level && write.level != *level) || (write.level != '0' && write.level != '1')) {
      ADD_FAILURE() << "write " << at << " is line " << write.line << " = " << write.level << ", expected line "
                    << line;
      return std::nullopt;
    }
    ++at;
    return write.level;
  };
  while (at < writes.size()) {
    if (!expect(106, '0')) return std::nullopt;
    std::uint32_t word = 0;
    for (int bit = 0; bit < 24; ++bit) {
      if (!expect(96, '1')) return std::nullopt;
      const std::optional<char> data = expect(118, std::nullopt);
      if (!data) return std::nullopt;
      if (!expect(96, '0')) return std::nullopt;
      word = (word << 1) | (*data == '1' ? 1U : 0U);
    }
    if (!expect(106, '1')) return std::nullopt;
    words.push_back(word);
  }
  return words;
}

// The DAC load word for a value.
inline std::uint32_t dac_load_word(int value) { return (3U << 20) | (static_cast<std::uint32_t>(value) << 4); }

}  // namespace solvane
