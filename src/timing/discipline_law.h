// The discipline law behind a servo-like interface: one phase sample per
// qualified second in, the DAC value out, each law with its own state. The
// law is chosen once at start from the "[DISCIPLINE]" section of boot.cfg;
// the DAC words, the DAC file and the graph files stay outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "frame/state.h"

namespace solvane {

enum class LawKind { fixed, adaptive };

// What a law publishes with the status figures.
struct LawReport {
  double sensitivity = 0.0;    // fractional frequency per DAC step
  double time_constant_s = 0.0;
  double frequency_dac = 0.0;  // the DAC value that cancels the oscillator's frequency error
};

class DisciplineLaw {
 public:
  virtual ~DisciplineLaw() = default;
  // One qualified second: the phase offset in ns (already limited to
  // +-10000). Returns the DAC value to load; the caller limits it to the
  // DAC's range.
  virtual std::int32_t step(std::int32_t offset_ns) = 0;
  // Whether the law acts in seconds without a qualified sample.
  virtual bool holds() const = 0;
  // One second without a qualified sample (unqualified, or no pulse): the
  // DAC value to hold the oscillator at, or none to leave the DAC alone.
  virtual std::optional<std::int32_t> hold() = 0;
  // The figures to publish, or none for a law that measures nothing.
  virtual std::optional<LawReport> report() const = 0;
};

// The law of kind, starting from the saved DAC value in law_state
// (DAC_VOLTAGE). The fixed law works on law_state itself, which must outlive
// it.
std::shared_ptr<DisciplineLaw> make_discipline_law(LawKind kind, Discipline& law_state);

}  // namespace solvane
