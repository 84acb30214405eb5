// A checker of the Prometheus text format, for tests and fuzz targets of
// the metrics file: written apart from the writer, so it does not share the
// writer's mistakes.
#pragma once

#include <string>
#include <string_view>

namespace solvane {

// True when text is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool well_formed_utf8(std::string_view text);

// "" when text is a valid metrics text: valid UTF-8, ending in a line feed,
// each line empty, a comment ("# HELP name text" with only \\ and \n
// escaped, "# TYPE name type", or any other "#" line), or a sample
// `name{label="value",...} value` whose label values escape only \\, \" and
// \n. Otherwise the first fault, with its line number.
std::string metrics_format_error(std::string_view text);

}  // namespace solvane
