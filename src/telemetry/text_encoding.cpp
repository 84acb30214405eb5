#include "telemetry/text_encoding.h"

#include <cstddef>
#include <cstdint>

namespace solvane {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The bytes at the start of text that form a whole well-formed sequence
// (its length), or, when none does, the length of the maximal subpart to
// replace as -n.
int sequence_length(std::string_view text) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) return 1;
  int length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;  // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;  // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  int good = 1;
  for (; good < length && static_cast<std::size_t>(good) < text.size(); ++good) {
    const auto byte = static_cast<std::uint8_t>(text[static_cast<std::size_t>(good)]);
    const bool fits = good == 1 ? byte >= low && byte <= high : continuation(byte);
    if (!fits) break;
  }
  return good == length ? length : -good;
}

}  // namespace

std::string valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const int length = sequence_length(bytes.substr(at));
    if (length > 0) {
      text.append(bytes.substr(at, static_cast<std::size_t>(length)));
      at += static_cast<std::size_t>(length);
    } else {
      text += kReplacement;
      at += static_cast<std::size_t>(-length);
    }
  }
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const int length = sequence_length(bytes.substr(at));
    if (length < 0) return false;
    at += static_cast<std::size_t>(length);
  }
  return true;
}

}  // namespace solvane
