// Text from programs, settings files and the bus is bytes, not UTF-8; the
// machine-readable status and the metrics must be UTF-8. These make any
// bytes into valid UTF-8 for them (the appliance's own status files keep
// their bytes as they are).
#pragma once

#include <string>
#include <string_view>

namespace solvane {

// bytes with each ill-formed sequence replaced by U+FFFD: a byte that
// starts no sequence, or the longest start of a sequence that breaks off,
// counts as one (the Unicode standard's "maximal subpart" practice).
// Well-formed text comes back unchanged.
std::string valid_utf8(std::string_view bytes);

// Whether bytes are well-formed UTF-8 already (valid_utf8 would give them
// back unchanged), found without making a copy.
bool is_valid_utf8(std::string_view bytes);

}  // namespace solvane
