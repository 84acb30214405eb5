/*
 * Tests the table of discipline laws. find_law picks a row by the "[DISCIPLINE]" word, ignoring
 * case, and falls back to the first row, "fixed". Each row's make builds a law whose report is
 * empty before any step and then either empty or one value per figure of its row. all_law_figures
 * lists each figure once, each with its own metric, and law_figure finds a value by key in a
 * reporting row's values.
 */
#include "timing/discipline_law.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace solvane {
namespace {

struct WordCase {
  const char* word;  // the value of "[DISCIPLINE]"
  const char* law;   // the row it names
};

TEST(LawTable, TheWordNamesItsLawInAnyCaseAndAnyOtherWordTheFixedOne) {
  // Near misses ("adaptiv", "adaptively", a trailing space, the empty word) all fall back to
  // fixed, so matching is whole-word, with no trimming or prefix match.
  const WordCase cases[] = {
      {"fixed", "fixed"},       {"FIXED", "fixed"},     {"adaptive", "adaptive"}, {"ADAPTIVE", "adaptive"},
      {"Adaptive", "adaptive"}, {"adaptively", "fixed"}, {"adaptiv", "fixed"},     {"", "fixed"},
      {"adaptive ", "fixed"},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_STREQ(find_law(c.word).name, c.law);
  }
  EXPECT_STREQ(law_table().front().name, "fixed") << "the default";
}

// Every law reports nothing before its first sample, and after it either
// nothing or one value per figure of its row.
TEST(LawTable, EachLawReportsTheFiguresOfItsRow) {
  for (const LawRow& row : law_table()) {
    SCOPED_TRACE(row.name);
    Discipline state;
    state.DAC_VOLTAGE = 30000;
    const auto law = row.make(state);
    ASSERT_TRUE(law);
    EXPECT_FALSE(law->report()) << "nothing measured yet";
    // Thirty steps with offsets falling from 100 to 71, enough for a law to have something to
    // report.
    for (int second = 0; second < 30; ++second) law->step(100 - second);
    const auto values = law->report();
    if (row.figures().empty()) {
      EXPECT_FALSE(values);
    } else {
      ASSERT_TRUE(values);
      EXPECT_EQ(values->size(), row.figures().size());
    }
  }
}

TEST(LawTable, StatusShowsEveryFigureOnceInTableOrder) {
  std::vector<std::string> keys;
  std::set<std::string> metrics;
  for (const LawFigure& figure : all_law_figures()) {
    keys.emplace_back(figure.key);
    metrics.insert(figure.metric);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"sensitivity_per_step", "time_constant_s", "frequency_dac"}));
  EXPECT_EQ(metrics.size(), keys.size()) << "one metric family per figure";
}

TEST(LawTable, AFigureIsFoundByItsKeyInTheReportingRow) {
  const std::vector<double> values = {1.25e-10, 32.0, 32748.5};
  const LawRow& adaptive = find_law("adaptive");
  EXPECT_EQ(law_figure(&adaptive, values, kSensitivityFigure), 1.25e-10);
  EXPECT_EQ(law_figure(&adaptive, values, "frequency_dac"), 32748.5);
  EXPECT_FALSE(law_figure(&adaptive, values, "no such figure"));
  // time_constant_s is the second figure, but this report holds one value, so the lookup finds
  // nothing rather than reading past the end.
  EXPECT_FALSE(law_figure(&adaptive, {1.25e-10}, "time_constant_s")) << "a short report";
  EXPECT_FALSE(law_figure(nullptr, values, kSensitivityFigure)) << "the fixed law reports none";
}

}  // namespace
}  // namespace solvane
