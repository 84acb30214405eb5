// Pictures of a run from its trace, drawn by gnuplot: the phase (and the
// true time error when the trace carries it) and the DAC over the run, and a
// histogram of the error over the qualified seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace solvane::sim {

// The trace's key of the true time error (ns), when the board knows it.
inline constexpr const char* kTrueErrorKey = "true";

// What a trace gives the pictures, one entry per handled second.
struct PlotSeries {
  std::vector<std::int64_t> seconds;  // the trace's own (UTC)
  std::vector<double> hours;          // since the first second of the trace
  std::vector<double> phase_ns;
  std::vector<int> dac;
  std::vector<bool> qualified;
  std::vector<double> true_error_ns;  // empty when the trace has none
};

// Reads the lines of a trace ("<second> q=.. phase=.. dac=.. ..."); lines
// without the fields are skipped.
PlotSeries read_trace(const std::string& text);

// Writes the data and the gnuplot script into dir (which must exist) and
// runs gnuplot there: phase.png, dac.png, histogram.png and, with a true
// time error, time-error.png. Returns "" on success, else the reason (gnuplot
// missing, failed, or not done within the deadline, when it is killed).
std::string plot_run(const PlotSeries& series, const std::string& dir,
                     std::chrono::milliseconds deadline = std::chrono::seconds(120));

// Whether a program gnuplot is on PATH.
bool gnuplot_found();

// The names of the pictures plot_run draws for these series.
std::vector<std::string> plot_names(const PlotSeries& series);

}  // namespace solvane::sim
