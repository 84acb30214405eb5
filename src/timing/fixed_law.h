// The appliance's fixed law: a 0.9/0.1 low-pass of the offset, then
// -0.6 DAC steps per ns of filtered offset and -0.021 per ns-second of its
// running sum, around the fixed base value DAC_VOLTAGE.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "timing/discipline_law.h"

namespace solvane {

// One step on the fields of law (Summ, Summ_prev, Intg, Save_Sync) for an
// offset already limited to +-10000 ns. Returns the DAC value before limiting
// to the DAC's range (also left in Save_Sync).
std::int32_t fixed_law_step(Discipline& law, std::int32_t offset_ns);

// The law's fields that steer `dac` with no phase left to take out (no
// running sum, the integral that gives it): a hold at a frequency, from
// which the law goes on when it steers again.
void fixed_law_hold(Discipline& law, std::int32_t dac);

class FixedLaw final : public DisciplineLaw {
 public:
  explicit FixedLaw(Discipline& law) : law_(law) {}
  std::int32_t step(std::int32_t offset_ns) override { return fixed_law_step(law_, offset_ns); }
  // The fixed law leaves the DAC where its last step put it.
  bool holds() const override { return false; }
  std::optional<std::int32_t> hold() override { return std::nullopt; }
  // It measures nothing.
  std::optional<std::vector<double>> report() const override { return std::nullopt; }

 private:
  Discipline& law_;
};

}  // namespace solvane
