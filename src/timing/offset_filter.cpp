#include "timing/offset_filter.h"

#include <cstdlib>

namespace solvane {

namespace {

// Float to signed 32 bits, toward zero; values beyond the range stop at its
// ends instead of being undefined.
std::int32_t truncate_to_i32(double value) {
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// The exact mixture of double and single precision is what the page has
// always shown.
std::int32_t advance(OffsetFilter& f, long offset) {
  const float z = static_cast<float>(0.95 * static_cast<double>(f.z_prev) +
                                     0.05 * static_cast<double>(offset));
  f.z_prev = z;
  const float e = z - static_cast<float>(offset);
  // 64 bits: twice a 32-bit magnitude does not fit in 32.
  const std::int64_t deviation = 2 * std::llabs(static_cast<long long>(truncate_to_i32(e)));
  const float dz = static_cast<float>(0.95 * static_cast<double>(f.dz_prev) +
                                      0.05 * static_cast<double>(static_cast<float>(deviation)));
  f.dz_prev = dz;
  f.Jitter = truncate_to_i32(dz);
  return truncate_to_i32(z);
}

}  // namespace

std::int32_t filter_offset(Daemon& d) {
  OffsetFilter& f = d.filter;
  if (d.qual.Sync_En.load() != 1) {
    f.mean = 0;
    return 0;
  }
  const auto text = d.Command_Out.Offset_Text.get();
  f.mean = advance(f, std::strtol(text.data(), nullptr, 10));
  return f.mean;
}

}  // namespace solvane
