/*
 * Serves an in-memory string through the Pipe reads; gets and read both advance one read position,
 * so the two can be mixed.
 */
#include "platform/text_pipe.h"

#include <algorithm>
#include <cstring>

namespace solvane {

// Works like fgets: at most size - 1 characters, stopping after a newline. With size 4 and
// "abcdef\n" it gives "abc". Returns null once the text is used up.
char* TextPipe::gets(char* buffer, int size) {
  if (buffer == nullptr || size < 1 || at_ >= text_.size()) return nullptr;
  std::size_t n = 0;
  while (n + 1 < static_cast<std::size_t>(size) && at_ < text_.size()) {
    const char c = text_[at_++];
    buffer[n++] = c;
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return buffer;
}

std::size_t TextPipe::read(char* buffer, std::size_t count) {
  const std::size_t n = std::min(count, text_.size() - at_);
  std::memcpy(buffer, text_.data() + at_, n);
  at_ += n;
  return n;
}

std::unique_ptr<Pipe> make_text_pipe(std::string text, int status) {
  return std::make_unique<TextPipe>(std::move(text), status);
}

}  // namespace solvane
