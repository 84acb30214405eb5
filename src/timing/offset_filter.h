// The mean-offset and jitter filter: one step per handled second, taken by
// the per-second sequence before the status files are written. The jitter
// decides the control word's qualification bits; the status files and
// status.json show the mean and the jitter.
#pragma once

#include <cstdint>

#include "process/state.h"

namespace solvane {

// Advances the filter in a qualified second with the second's offset
// (Offset_Text) and keeps the mean offset in d.filter.mean: 0 outside
// qualified seconds, where the jitter stays as it was. Returns the mean.
std::int32_t filter_offset(Daemon& d);

}  // namespace solvane
