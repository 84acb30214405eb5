/*
 * Holds the table of discipline laws and the lookups over it. find_law picks a row by name in any
 * letter case, and any other word falls back to the first row. all_law_figures merges every row's
 * figures, each key once. law_figure maps a reported value vector back to keys by position.
 */
#include "timing/discipline_law.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <string>

namespace solvane {

// Each law's constructor and figures, in the law's own source file.
std::shared_ptr<DisciplineLaw> make_fixed_law(Discipline& law_state);
std::span<const LawFigure> fixed_law_figures();
std::shared_ptr<DisciplineLaw> make_adaptive_law(Discipline& law_state);
std::span<const LawFigure> adaptive_law_figures();

namespace {

// A new law is one source file and one row here.
const std::array<LawRow, 2> kLaws = {{
    {"fixed", false, make_fixed_law, fixed_law_figures},
    {"adaptive", true, make_adaptive_law, adaptive_law_figures},
}};

}  // namespace

std::span<const LawRow> law_table() { return kLaws; }

const LawRow& find_law(std::string_view word) {
  const std::string text(word);
  for (const LawRow& row : kLaws) {
    // strcasecmp needs the NUL-terminated copy, because a string_view need not end in one.
    if (::strcasecmp(row.name, text.c_str()) == 0) return row;
  }
  return kLaws.front();
}

std::vector<LawFigure> all_law_figures() {
  std::vector<LawFigure> figures;
  for (const LawRow& row : kLaws) {
    for (const LawFigure& figure : row.figures()) {
      // The first row to name a key fixes its position, and later duplicates are dropped.
      const bool known = std::any_of(figures.begin(), figures.end(), [&figure](const LawFigure& f) {
        return std::string_view(f.key) == figure.key;
      });
      if (!known) figures.push_back(figure);
    }
  }
  return figures;
}

std::optional<double> law_figure(const LawRow* row, const std::vector<double>& values, std::string_view key) {
  const std::span<const LawFigure> figures = (row != nullptr ? *row : kLaws.front()).figures();
  // The loop stops at the shorter of the two lists, so a key past the end of values gives none.
  for (std::size_t i = 0; i < figures.size() && i < values.size(); ++i) {
    if (figures[i].key == key) return values[i];
  }
  return std::nullopt;
}

}  // namespace solvane
