// Helpers for the board's tests: a clock set by hand and a scratch folder
// for a board root.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "board/board_clock.h"
#include "testing/processes.h"

namespace solvane {

// Time moves only when the test moves it (or when someone sleeps: the sleep
// jumps to its end and runs the hook, if any).
class ManualClock final : public BoardClock {
 public:
  explicit ManualClock(std::int64_t start_ns) : now_(start_ns) {}
  std::int64_t now_ns() override { return now_.load(); }
  void sleep_until_ns(std::int64_t when) override {
    if (when > now_.load()) now_.store(when);
    if (on_sleep) on_sleep();
  }
  void set(std::int64_t ns) { now_.store(ns); }
  void advance_ms(std::int64_t ms) { now_ += ms * 1000000; }

  std::function<void()> on_sleep;

 private:
  std::atomic<std::int64_t> now_;
};

// A fresh folder under the temporary directory, removed with its content.
class ScratchDir {
 public:
  ScratchDir() : path_(make_temp_dir("solvane-board")) {}
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// 2026-12-04 20:41:03 UTC, a Friday.
constexpr std::int64_t kFriday204103 = 1796416863;

constexpr std::int64_t seconds_ns(std::int64_t seconds) { return seconds * kNanosPerSecond; }

}  // namespace solvane
