// A fixed-width text field shared between threads. A writer publishes a whole
// new text under the field's lock, so a reader sees the old or the new text,
// never a torn one. Texts longer than the field are cut to width - 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

namespace solvane {

template <std::size_t Width>
class SharedText {
 public:
  static constexpr std::size_t width = Width;
  using Buffer = std::array<char, Width>;

  void set(const char* text) {
    Buffer next{};
    std::memcpy(next.data(), text, ::strnlen(text, Width - 1));
    std::lock_guard<std::mutex> lock(mutex_);  // guards text_
    text_ = next;
  }
  void set(const std::string& text) { set(text.c_str()); }

  // A terminated copy of the current text.
  Buffer get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  std::string str() const { return std::string(get().data()); }

 private:
  mutable std::mutex mutex_;
  Buffer text_{};
};

}  // namespace solvane
