/*
 * Checks a metrics text in layers: the whole text must be well-formed UTF-8 and end in a line
 * feed, then each line is cut off and sent to comment_error or sample_error by its first
 * character. The line checkers walk a position index that take_name and labels_error move in
 * place, and each returns "" or a short fault. The first fault ends the check, given with its
 * 1-based line number and the line itself.
 */
#include "testing/metrics_format.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace solvane {

namespace {

// Length of the well-formed sequence at the start of text, 0 when none.
std::size_t utf8_sequence(std::string_view text) {
  // well_formed_utf8 passes a view only while bytes are left, so text[0] exists.
  const auto b0 = static_cast<std::uint8_t>(text[0]);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  // The lead byte's high bits choose the length and its low bits start the code point; 0xC3 gives
  // length 2 and code 3.
  if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    code = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    code = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    code = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text fails rather than reading past the view.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    code = (code << 6) | (b & 0x3F);
  }
  static const std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // The least code point for each length rejects overlong forms (C0 80 decodes to 0, under 0x80);
  // lead bytes F5 to F7 pass the mask but decode above 0x10FFFF and fail here.
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_' || c == ':'; }
bool name_char(char c) { return name_start(c) || std::isdigit(static_cast<unsigned char>(c)) != 0; }

// A metric name (colons allowed) or label name (none) at line[at]; moves at
// past it. False when there is none.
bool take_name(std::string_view line, std::size_t& at, bool colons) {
  const std::size_t start = at;
  while (at < line.size() && name_char(line[at]) && (colons || line[at] != ':')) {
    // Only the first character must be a name start, so a leading digit fails while later digits
    // pass; with colons off a colon just ends the name.
    if (at == start && !name_start(line[at])) return false;
    ++at;
  }
  return at > start;
}

// Escapes of a HELP text: \\ and \n only.
bool help_escapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    // A trailing backslash or any other escaped character fails; ++i steps over the escaped
    // character, so a doubled backslash followed by n is a backslash and a plain n.
    if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != 'n')) return false;
    ++i;
  }
  return true;
}

// A sample value: a float as Go's ParseFloat reads it in decimal, NaN and
// infinities (any case, the latter signed or not) included.
bool number(std::string_view word) {
  std::string lower;
  for (char c : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "nan") return true;
  // The sign is stripped only to match the infinities; a signed NaN falls through to the character
  // filter and fails.
  const std::string unsigned_part = !lower.empty() && (lower[0] == '+' || lower[0] == '-') ? lower.substr(1) : lower;
  if (unsigned_part == "inf" || unsigned_part == "infinity") return true;
  // The filter keeps strtod from taking hexadecimal or other spellings it would parse, and the
  // word must then be consumed whole; an empty word fails here.
  if (lower.empty() || lower.find_first_not_of("0123456789.e+-") != std::string::npos) return false;
  char* end = nullptr;
  std::strtod(lower.c_str(), &end);
  return end == lower.c_str() + lower.size();
}

std::string comment_error(std::string_view line) {
  const bool help = line.rfind("# HELP ", 0) == 0;
  const bool type = line.rfind("# TYPE ", 0) == 0;
  // Any other "#" line is a plain comment and passes.
  if (!help && !type) return "";
  std::size_t at = 7;
  if (!take_name(line, at, true)) return "no metric name";
  // A HELP line may end right after its name; a TYPE line must name a type.
  if (at == line.size()) return help ? "" : "no type";
  if (line[at] != ' ') return "bad metric name";
  const std::string_view rest = line.substr(at + 1);
  if (help) return help_escapes(rest) ? "" : "bad escape in HELP";
  for (const char* kind : {"counter", "gauge", "histogram", "summary", "untyped"}) {
    if (rest == kind) return "";
  }
  return "unknown type";
}

std::string labels_error(std::string_view line, std::size_t& at) {
  ++at;  // '{'
  while (at < line.size() && line[at] != '}') {
    if (!take_name(line, at, false)) return "bad label name";
    if (line.substr(at, 2) != "=\"") return "label without =\"";
    at += 2;
    for (;; ++at) {
      if (at >= line.size()) return "label value not closed";
      if (line[at] == '"') break;
      if (line[at] != '\\') continue;
      ++at;
      if (at >= line.size() || (line[at] != '\\' && line[at] != '"' && line[at] != 'n')) {
        return "bad escape in label value";
      }
    }
    ++at;  // closing '"'
    // A comma after a value is skipped when present, so a trailing comma before '}' passes.
    if (at < line.size() && line[at] == ',') ++at;
  }
  if (at >= line.size()) return "labels not closed";
  ++at;  // '}'
  return "";
}

std::string sample_error(std::string_view line) {
  std::size_t at = 0;
  if (!take_name(line, at, true)) return "no metric name";
  if (at < line.size() && line[at] == '{') {
    const std::string error = labels_error(line, at);
    if (!error.empty()) return error;
  }
  // The value must follow exactly one blank after the name or the closing '}'.
  if (at >= line.size() || line[at] != ' ') return "no blank before the value";
  const std::string_view rest = line.substr(at + 1);
  // With no second blank, npos makes the value the rest of the line and no time stamp is checked.
  const std::size_t blank = rest.find(' ');
  if (!number(rest.substr(0, blank))) return "value is no number";
  if (blank != std::string_view::npos) {
    const std::string_view stamp = rest.substr(blank + 1);
    if (stamp.empty() || stamp.find_first_not_of("-0123456789") != std::string_view::npos) return "bad time stamp";
  }
  return "";
}

}  // namespace

bool well_formed_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_sequence(text.substr(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string metrics_format_error(std::string_view text) {
  if (!well_formed_utf8(text)) return "not UTF-8";
  // An empty text passes: it has no lines to check.
  if (!text.empty() && text.back() != '\n') return "no line feed at the end";
  int number_of_line = 0;
  for (std::size_t at = 0; at < text.size();) {
    // The text is known to end in a line feed, so every line found here has one and end is never
    // npos.
    const std::size_t end = text.find('\n', at);
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number_of_line;
    if (line.empty()) continue;
    const std::string error = line[0] == '#' ? comment_error(line) : sample_error(line);
    if (!error.empty()) return "line " + std::to_string(number_of_line) + ": " + error + ": " + std::string(line);
  }
  return "";
}

}  // namespace solvane
