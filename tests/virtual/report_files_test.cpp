// What a run leaves for people and programs: the report as JSON, the
// pictures drawn from the trace, and the progress line at a terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "board/board_files.h"
#include "sim/plot.h"
#include "sim/progress.h"
#include "sim/report_json.h"
#include "testing/temp_root.h"

namespace solvane::sim {
namespace {

// Two identical days, so either entry of the JSON list can be checked against the same figures.
SimReport two_day_report() {
  SimReport r;
  r.seed = 9;
  r.start_s = 1767225600;
  r.duration_s = 2 * 86400;
  DayFigures day;
  day.seconds = 86400;
  day.qualified = 86340;
  day.phase_sum_sq = 86340 * 25.0;
  day.phase_peak = 127.5;
  day.dac_first = 32768;
  day.dac_last = 32790;
  day.loads_right = 86399;
  day.loads_missed = 2;
  day.ramdisk_bytes = 5 << 20;
  r.days = {day, day};
  r.breaches = {{1767229200, "phase beyond 50 ns in a steady second", 12},
                {1767232800, "a qualified second without a confirmed time load", 1}};
  r.worst_qualify_s = 61;
  r.worst_settle_s = 82;
  r.transfer_number_wraps = 677;
  r.wall_s = 140.5;
  r.resident_first_hour_kib = 4800;
  r.resident_end_kib = 4900;
  return r;
}

TEST(ReportJsonTest, ParsesAndCarriesTheFiguresAndTheBreaches) {
  const nlohmann::json j = nlohmann::json::parse(report_json(two_day_report()));
  EXPECT_EQ(9U, j.at("seed").get<unsigned>());
  EXPECT_EQ("2026-01-01T00:00:00Z", j.at("start").get<std::string>());
  ASSERT_EQ(2U, j.at("days").size());
  // The JSON numbers days from 1, so element 1 reports day 2.
  const auto& day = j.at("days")[1];
  EXPECT_EQ(2, day.at("day").get<int>());
  EXPECT_DOUBLE_EQ(5.0, day.at("phase_rms_ns").get<double>());
  EXPECT_EQ(86399, day.at("loads").at("right").get<int>());
  EXPECT_EQ(2, day.at("loads").at("missed").get<int>());
  EXPECT_EQ(61, j.at("worst_recovery").at("qualified_after_s").get<int>());
  EXPECT_EQ(82, j.at("worst_recovery").at("phase_within_50_ns_after_s").get<int>());
  EXPECT_EQ(677, j.at("transfer_number_wraps").get<int>());
  EXPECT_DOUBLE_EQ(140.5, j.at("wall_s").get<double>());
  EXPECT_EQ(4900, j.at("resident_kib").at("at_end").get<int>());
  EXPECT_EQ(2, j.at("invariants_broken").get<int>());
  const auto& breach = j.at("breaches")[0];
  EXPECT_EQ("phase beyond 50 ns in a steady second", breach.at("what").get<std::string>());
  EXPECT_EQ("2026-01-01T01:00:00Z", breach.at("first_at").get<std::string>());
  EXPECT_EQ(12, breach.at("seconds").get<int>());
}

TEST(ReportJsonTest, AQuietRunHasAnEmptyListOfBreaches) {
  // Only the breaches are cleared, so the JSON still has its figures while the list must stay an
  // empty array.
  SimReport r = two_day_report();
  r.breaches.clear();
  const nlohmann::json j = nlohmann::json::parse(report_json(r));
  EXPECT_EQ(0, j.at("invariants_broken").get<int>());
  EXPECT_TRUE(j.at("breaches").is_array());
  EXPECT_TRUE(j.at("breaches").empty());
}

TEST(ProgressTest, ShowsTheDaySpeedAndTimeLeftAtMostOnceASecond) {
  using namespace std::chrono_literals;
  std::chrono::steady_clock::time_point now{};
  Progress progress(3 * 86400, [&now] { return now; });
  // 999 ms is short of a full second, so no line is due yet.
  now += 999ms;
  EXPECT_FALSE(progress.line(1000)) << "within a second of the start";
  now += 9001ms;
  // 90000 virtual seconds in 10 s of wall time is 9000x. That leaves 259200 - 90000 = 169200 s, or
  // 18.8 s at that speed, shown as 19. It is day 2 because 90000 is past 86400.
  auto line = progress.line(86400 + 3600);  // 90000 s done in 10 s: 9000x
  ASSERT_TRUE(line);
  EXPECT_EQ("\rday 2 of 3, 9000x real time, 19 s left", *line);
  now += 999ms;
  EXPECT_FALSE(progress.line(95000)) << "within a second of the last line";
  // That makes exactly one second since the last line, which is enough for a new one.
  now += 1ms;
  line = progress.line(3 * 86400 - 1);
  ASSERT_TRUE(line);
  EXPECT_EQ('\r', line->front());
  EXPECT_NE(std::string::npos, line->find("day 3 of 3"));
  // The later text is shorter, so it is padded with spaces to the earlier line's length.
  EXPECT_EQ(line->size(), std::string("\rday 2 of 3, 9000x real time, 19 s left").size())
      << "a shorter line blanks the rest of the longer one before";
  // Finishing overwrites the last line with spaces and returns the cursor to the start of it.
  EXPECT_EQ("\r" + std::string(line->size() - 1, ' ') + "\r", progress.finish());
}

TEST(ProgressTest, SaysNothingToFinishWhenNothingWasShown) {
  Progress progress(100, [] { return std::chrono::steady_clock::time_point{}; });
  EXPECT_EQ("", progress.finish());
}

// The unparsable third line is skipped, so three seconds remain. Their hours count from the first
// stamp, so 3600 s later is 1.0.
const char kTrace[] =
    "1767225600 q=0 phase=300.0 dac=32768 ctrl=0x0000 loads=0/0/0 ntp=\n"
    "1767225601 q=1 phase=-20.5 dac=32770 ctrl=0x0001 loads=1/0/0 ntp=Jan 1 2026 00:00:01\n"
    "not a line of the trace\n"
    "1767229200 q=1 phase=4.0 dac=32790 ctrl=0x0001 loads=2/0/0 ntp=Jan 1 2026 01:00:00\n";

TEST(PlotTest, ReadsTheTraceWithAndWithoutTheTrueTimeError) {
  const PlotSeries plain = read_trace(kTrace);
  ASSERT_EQ(3U, plain.hours.size());
  EXPECT_DOUBLE_EQ(1.0, plain.hours[2]);
  EXPECT_DOUBLE_EQ(-20.5, plain.phase_ns[1]);
  EXPECT_EQ(32790, plain.dac[2]);
  EXPECT_FALSE(plain.qualified[0]);
  EXPECT_TRUE(plain.true_error_ns.empty());
  EXPECT_EQ(3U, plot_names(plain).size());

  // An empty "true=" reads as 0, and a line with no "true" field keeps 12.5 from the line before.
  // A series with true errors gets a fourth picture name.
  const PlotSeries with_error = read_trace(
      "1767225600 q=1 phase=1.0 dac=1 true=\n"
      "1767225601 q=1 phase=2.0 dac=2 true=12.5\n"
      "1767225602 q=1 phase=3.0 dac=3\n");
  ASSERT_EQ(3U, with_error.true_error_ns.size());
  EXPECT_DOUBLE_EQ(0.0, with_error.true_error_ns[0]);
  EXPECT_DOUBLE_EQ(12.5, with_error.true_error_ns[2]) << "a second without it repeats the last known";
  EXPECT_EQ(4U, plot_names(with_error).size());
}

TEST(PlotTest, DrawsPngPictures) {
  // Drawing needs gnuplot, so without it the test is skipped rather than failed.
  if (!gnuplot_found()) GTEST_SKIP() << "gnuplot is not installed";
  TempRoot scratch;
  std::string trace;
  for (int i = 0; i < 600; ++i) {
    // Ten minutes of varied seconds, unqualified for the first 61, so each picture has data to
    // draw.
    trace += std::to_string(1767225600 + i) + " q=" + (i > 60 ? "1" : "0") + " phase=" +
             std::to_string(100 * std::sin(i / 50.0)) + " dac=" + std::to_string(32768 + i % 40) +
             " true=" + std::to_string(i % 17 - 8) + ".0\n";
  }
  const PlotSeries series = read_trace(trace);
  ASSERT_EQ("", plot_run(series, scratch.dir()));
  for (const std::string& name : plot_names(series)) {
    const auto png = read_file(scratch.dir() + "/" + name, 1 << 24);
    ASSERT_TRUE(png) << name;
    // Every PNG file begins with these eight signature bytes.
    EXPECT_EQ(0, png->compare(0, 8, "\x89PNG\r\n\x1a\n")) << name;
  }
}

TEST(PlotTest, AnEmptyTraceDrawsNothing) {
  TempRoot scratch;
  // No line parses as a second, so plot_run returns error text instead of drawing.
  EXPECT_NE("", plot_run(read_trace("no second here\n"), scratch.dir()));
}

}  // namespace
}  // namespace solvane::sim
