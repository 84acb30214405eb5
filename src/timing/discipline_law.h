// The discipline law behind a servo-like interface: one phase sample per
// qualified second in, the DAC value out, each law with its own state. The
// law is chosen once at start from the "[DISCIPLINE]" section of boot.cfg by
// the law table below; the DAC words, the DAC file and the graph files stay
// outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "process/state.h"

namespace solvane {

// A figure a law reports: its key in the "law" object of status.json, and
// its metric family with the family's help text.
struct LawFigure {
  const char* key;
  const char* metric;
  const char* help;
};

// The key of the DAC's measured sensitivity (fractional frequency per step),
// which the holdover estimate prefers to the configured gain.
inline constexpr std::string_view kSensitivityFigure = "sensitivity_per_step";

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
  // The values of its row's figures, in the row's order; none while the law
  // has measured nothing (a law without figures, or one not yet started).
  virtual std::optional<std::vector<double>> report() const = 0;
};

// One law of the table.
struct LawRow {
  const char* name;  // the word of "[DISCIPLINE]"; status.json's "name"
  bool adaptive;     // status.json's "adaptive": the law measures the oscillator
  // The law, starting from the saved DAC value in law_state (DAC_VOLTAGE);
  // a law may work on law_state itself, which must outlive it.
  std::shared_ptr<DisciplineLaw> (*make)(Discipline& law_state);
  // The figures report() gives values for, in its order.
  std::span<const LawFigure> (*figures)();
};

// Every law; the first is the default (the fixed law).
std::span<const LawRow> law_table();

// The row whose name is word in any letter case; the first row for any other
// word (and for none).
const LawRow& find_law(std::string_view word);

// Every figure of the table's laws, each key once, in table order: the
// "law" object of status.json and the metrics show each, null (no sample)
// where the law in use reports none.
std::vector<LawFigure> all_law_figures();

// The value of the figure key among values reported by the law of row (the
// first row when none), or none.
std::optional<double> law_figure(const LawRow* row, const std::vector<double>& values, std::string_view key);

}  // namespace solvane
