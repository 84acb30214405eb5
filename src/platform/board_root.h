// The board root: the one prefix in front of every absolute path the daemon
// uses. Empty on the appliance; a directory on a simulated board.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace solvane {

class BoardRoot {
 public:
  BoardRoot() = default;
  explicit BoardRoot(std::string prefix);

  // Reads SOLVANE_ROOT (the only environment variable the daemon reads).
  // Unset or empty gives the appliance's own root. A value that is not an
  // absolute path of A-Z a-z 0-9 / . _ - gives nullopt and a one-line reason.
  static std::optional<BoardRoot> from_environment(std::string* error);

  // True for a usable root text (see from_environment).
  static bool is_valid(std::string_view prefix);

  // The board's form of an absolute appliance path: prefix + path.
  std::string path(std::string_view absolute) const;

  const std::string& prefix() const { return prefix_; }

 private:
  std::string prefix_;
};

}  // namespace solvane
