// Seconds between two Unix times the appliance keeps in 32-bit fields. The
// fields wrap on 2038-01-19 03:14:08 UTC; the difference is taken modulo
// 2^32, so an event just before the wrap is still a few seconds old just
// after it (a plain subtraction overflows there).
#pragma once

#include <cstdint>

namespace solvane {

inline std::int32_t seconds_since(std::int32_t event, std::int32_t now) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(event));
}

}  // namespace solvane
