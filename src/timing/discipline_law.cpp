#include "timing/discipline_law.h"

#include "timing/adaptive_law.h"
#include "timing/fixed_law.h"

namespace solvane {

namespace {

class AdaptiveLaw final : public DisciplineLaw {
 public:
  explicit AdaptiveLaw(std::int32_t dac) : state_(adaptive_law_start(dac)) {}

  std::int32_t step(std::int32_t offset_ns) override { return adaptive_law_step(state_, offset_ns); }
  bool holds() const override { return true; }
  std::optional<std::int32_t> hold() override {
    // Before its first sample the law knows nothing better than the DAC
    // value it started from, which the DAC already holds.
    if (!state_.started) return std::nullopt;
    return adaptive_law_hold(state_);
  }
  std::optional<LawReport> report() const override {
    return LawReport{adaptive_sensitivity(state_), state_.time_constant, adaptive_frequency_dac(state_)};
  }

 private:
  AdaptiveState state_;
};

}  // namespace

std::shared_ptr<DisciplineLaw> make_discipline_law(LawKind kind, Discipline& law_state) {
  if (kind == LawKind::adaptive) return std::make_shared<AdaptiveLaw>(law_state.DAC_VOLTAGE);
  return std::make_shared<FixedLaw>(law_state);
}

}  // namespace solvane
