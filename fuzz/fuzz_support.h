// Shared pieces of the fuzz targets: one temporary board per process with a
// fake clock and a recording runner, the input as text, and the check that
// turns a failed property into a finding.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <sanitizer/common_interface_defs.h>

#include "process/state.h"
#include "hw/register_command.h"
#include "platform/platform.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/temp_root.h"

namespace solvane::fuzz {

// A property that does not hold is a finding: abort, so libFuzzer keeps the
// input that broke it.
inline void check(bool holds, const char* property) {
  if (holds) return;
  // Standard error may be closed during a run; the sanitizer's report
  // channel stays open.
  std::fprintf(stderr, "fuzz property failed: %s\n", property);
  __sanitizer_report_error_summary(property);
  std::abort();
}

inline std::string text_of(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The fake clock without its yield at each sleep: a target runs on one
// thread, and a yield on a busy machine costs a time slice per input.
class FuzzClock final : public Clock {
 public:
  std::time_t now() override { return fake.now(); }
  std::tm local_time(std::time_t t) override { return fake.local_time(t); }
  void sleep_for(std::chrono::microseconds duration) override { fake.advance(duration); }

  FakeClock fake;
};

// The daemon's surroundings, made once: every target answers its program's
// pipe with the input, so nothing runs on the host.
struct FuzzBoard {
  FuzzBoard() : platform(tmp.root(), clock, runner), registers(platform.root) {
    clock.fake.set(2026, 12, 4, 20, 41, 3);
    // Register reads come as the program's text, so the readers of the
    // fifth line parse the input (the bytes of an in-process run are the
    // register target's).
    registers.pipes_in_process = false;
    tmp.write("/ramcache/solvane/errorlog.log", "");
  }
  // Each input starts with no recorded calls (the record would grow for ever).
  void begin() { runner.clear_calls(); }

  TempRoot tmp;
  FuzzClock clock;
  RecordingRunner runner;
  Platform platform;
  RegisterCommand registers;
};

inline FuzzBoard& board() {
  static FuzzBoard shared;
  return shared;
}

// The words of text split at blanks, tabs and line ends, as the daemon's
// word pickers split them.
inline std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \t\r\n", start), text.size());
    words.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

}  // namespace solvane::fuzz
