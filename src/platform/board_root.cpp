/*
 * Maps appliance paths onto an optional directory prefix taken from SOLVANE_ROOT and checked
 * against a fixed character set; path() only concatenates, so the constructor trims trailing
 * slashes first.
 */
#include "platform/board_root.h"

#include <cstdlib>

namespace solvane {

BoardRoot::BoardRoot(std::string prefix) : prefix_(std::move(prefix)) {
  // A trailing slash would double the slash of every absolute path.
  while (prefix_.size() > 1 && prefix_.back() == '/') prefix_.pop_back();
  // "/" and "//" both end empty, the appliance root, so path("/etc") stays "/etc" rather than
  // "//etc".
  if (prefix_ == "/") prefix_.clear();
}

bool BoardRoot::is_valid(std::string_view prefix) {
  // Relative or empty text is refused, and the character set admits no spaces or quotes.
  if (prefix.empty() || prefix.front() != '/') return false;
  for (char c : prefix) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<BoardRoot> BoardRoot::from_environment(std::string* error) {
  const char* value = std::getenv("SOLVANE_ROOT");
  if (value == nullptr || *value == '\0') return BoardRoot();
  if (!is_valid(value)) {
    if (error != nullptr) {
      *error = "SOLVANE_ROOT must be an absolute path of A-Z a-z 0-9 / . _ - characters";
    }
    return std::nullopt;
  }
  return BoardRoot(value);
}

std::string BoardRoot::path(std::string_view absolute) const {
  std::string result = prefix_;
  // For example, prefix "/sim" and "/dev/spidev1.0" give "/sim/dev/spidev1.0".
  result.append(absolute);
  return result;
}

}  // namespace solvane
