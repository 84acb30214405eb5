#include "timing/fixed_law.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace solvane {

namespace {

// The running sum would pass the 32-bit range only after days at the offset
// limit, long after the DAC result is pinned; it stops at the range's ends.
std::int32_t add_to_integral(std::int32_t intg, std::int32_t s) {
  const std::int64_t sum = static_cast<std::int64_t>(intg) + s;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::int32_t fixed_law_step(Discipline& law, std::int32_t offset_ns) {
  // Each product is rounded before its addition (no fused multiply-add).
  const double filtered = 0.9 * law.Summ_prev + 0.1 * offset_ns;
  const auto s = static_cast<std::int32_t>(filtered);
  const std::int32_t i = add_to_integral(law.Intg, s);
  const double steered = law.DAC_VOLTAGE + (-0.6) * s + (-0.021) * i;
  const auto dac = static_cast<std::int32_t>(steered);

  law.Intg = i;
  law.Summ = s;
  law.Summ_prev = s;
  law.Save_Sync = dac;
  return dac;
}

void fixed_law_hold(Discipline& law, std::int32_t dac) {
  law.Summ = 0;
  law.Summ_prev = 0;
  const double integral = static_cast<double>(law.DAC_VOLTAGE - dac) / 0.021;
  law.Intg = static_cast<std::int32_t>(std::clamp(std::round(integral), -2e9, 2e9));
  law.Save_Sync = dac;
}

std::shared_ptr<DisciplineLaw> make_fixed_law(Discipline& law_state) {
  return std::make_shared<FixedLaw>(law_state);
}

std::span<const LawFigure> fixed_law_figures() { return {}; }

}  // namespace solvane
