/*
 * Installs a stub discipline law into a daemon: it never looks at the offset, never holds, and
 * reports the figures it was given unchanged.
 */
#include "testing/reporting_law.h"

#include <utility>

#include "timing/discipline_law.h"

namespace solvane {

namespace {

class ReportingLaw final : public DisciplineLaw {
 public:
  ReportingLaw(std::int32_t dac, std::vector<double> values) : dac_(dac), values_(std::move(values)) {}
  // Returns the DAC value that was in force at install time on every step, so the DAC stays where
  // it was.
  std::int32_t step(std::int32_t) override { return dac_; }
  bool holds() const override { return false; }
  std::optional<std::int32_t> hold() override { return std::nullopt; }
  std::optional<std::vector<double>> report() const override { return values_; }

 private:
  std::int32_t dac_;
  std::vector<double> values_;
};

}  // namespace

void use_reporting_law(Daemon& d, const char* name, std::vector<double> values) {
  d.discipline.law = std::make_shared<ReportingLaw>(d.discipline.DAC_VOLTAGE, std::move(values));
  // The row is looked up by name, so the values are reported under that row's figures.
  d.discipline.law_row = &find_law(name);
}

}  // namespace solvane
