// status.json's text, made from the kept document.
#pragma once

#include <string>

#include "telemetry/json_fill.h"

namespace solvane {

// The document as the JSON library dumps it (indent 1, invalid UTF-8
// replaced), plus a line feed. The plot's points ("dac_minutes": up to 180
// pairs, most of the document's numbers) change once a minute at most, so
// their text is kept from the last publication while they stay the same:
// the rest is dumped with an empty plot, and the points' text goes in place
// of its "[]".
class StatusText {
 public:
  const std::string& make(Json& document);

 private:
  void keep_points(const Json& points);

  Json points_shown_;        // the points points_text_ shows
  std::string points_text_;  // dumped at the plot's depth in the document
  std::string text_;
};

// Whether a and b are the same JSON, numbers alike to the bit and of the
// same kind (so they dump alike: 0.0 and -0.0, or 1 and 1.0, do not).
bool identical(const Json& a, const Json& b);

}  // namespace solvane
