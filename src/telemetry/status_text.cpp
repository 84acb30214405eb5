#include "telemetry/status_text.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace solvane {

namespace {

constexpr int kIndent = 1;
constexpr const char* kPointsKey = "dac_minutes";
// The plot's member as the dump shows it with no points, on a line of its
// own at the top level's depth. Texts in the dump cannot hold it: their
// quotes are escaped.
constexpr std::string_view kEmptyPlot = "\n \"dac_minutes\": []";

std::string dumped(const Json& value) {
  return value.dump(kIndent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

bool identical(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_number_float()) {
    return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!identical(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !identical(*i, *j)) return false;
    }
    return true;
  }
  return a == b;
}

// The points dumped alone start at depth 0; in the document they stand one
// level deeper, so every line after the first gets one more space.
void StatusText::keep_points(const Json& points) {
  points_shown_ = points;
  const std::string alone = dumped(points);
  points_text_.clear();
  for (char c : alone) {
    points_text_ += c;
    if (c == '\n') points_text_.append(kIndent, ' ');
  }
}

const std::string& StatusText::make(Json& document) {
  const auto plot = document.find(kPointsKey);
  if (plot == document.end()) {
    text_ = dumped(document) + "\n";
    return text_;
  }
  if (!identical(*plot, points_shown_)) keep_points(*plot);
  Json points = Json::array();
  std::swap(points, *plot);
  text_ = dumped(document);
  std::swap(points, *plot);
  const std::size_t at = text_.find(kEmptyPlot);
  if (at == std::string::npos) {
    text_ = dumped(document);
  } else {
    text_.replace(at + kEmptyPlot.size() - 2, 2, points_text_);
  }
  text_ += '\n';
  return text_;
}

}  // namespace solvane
