/*
 * Turns a trace's text into per-second series and draws them with gnuplot. read_trace splits each
 * line into fields and keeps only the lines whose second, phase, dac and q are numbers. plot_run
 * then writes run.dat (hours, phase, DAC, qualified flag and, when known, the true error as column
 * 5), histogram.dat and a plot.gp script into the folder. It runs gnuplot there under a deadline.
 * The script names only those fixed files, so the series reach gnuplot only as data.
 */
#include "sim/plot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "platform/file_handles.h"
#include "platform/spawn_setup.h"
#include "testing/processes.h"

namespace fs = std::filesystem;

namespace solvane::sim {

namespace {

// The intended bin count; the highest value lands in bin 60, so there can be 61 bins.
constexpr int kHistogramBins = 60;

// key=value words of a trace line after its second.
std::map<std::string, std::string> fields_of(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::istringstream words(line);
  std::string word;
  // The first word is taken as the second whatever its form; words without '=' are dropped, and
  // emplace keeps the first of a repeated key.
  words >> word;
  fields["second"] = word;
  while (words >> word) {
    const auto eq = word.find('=');
    if (eq != std::string::npos) fields.emplace(word.substr(0, eq), word.substr(eq + 1));
  }
  return fields;
}

bool to_double(const std::string& text, double* value) {
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  // Rejects empty text, trailing characters ("12ns"), out-of-range values and inf or nan; on
  // failure *value is left as it was.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

bool write_text(const std::string& path, const std::string& text) {
  FilePtr file = open_file(path.c_str(), "w");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  // The file is closed even when fwrite fell short; either failure fails the call.
  return std::fclose(file.release()) == 0 && written;
}

// The error the pictures judge: the true time error when known, else the phase.
const std::vector<double>& error_of(const PlotSeries& s) {
  return s.true_error_ns.empty() ? s.phase_ns : s.true_error_ns;
}

std::string series_data(const PlotSeries& s) {
  std::string text;
  char line[128];
  for (std::size_t i = 0; i < s.hours.size(); ++i) {
    std::snprintf(line, sizeof line, "%.6f %.1f %d %d", s.hours[i], s.phase_ns[i], s.dac[i], s.qualified[i] ? 1 : 0);
    text += line;
    // read_trace fills true_error_ns either not at all or with one entry per row, so index i is
    // valid here.
    if (!s.true_error_ns.empty()) {
      std::snprintf(line, sizeof line, " %.1f", s.true_error_ns[i]);
      text += line;
    }
    text += '\n';
  }
  return text;
}

// Bin centres and counts of the error over the qualified seconds.
std::string histogram_data(const PlotSeries& s, double* width) {
  const std::vector<double>& error = error_of(s);
  std::vector<double> values;
  for (std::size_t i = 0; i < error.size(); ++i) {
    if (s.qualified[i]) values.push_back(error[i]);
  }
  *width = 1;
  // With no qualified second a single dummy row and width 1 still give gnuplot something to draw.
  if (values.empty()) return "0 0\n";
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  *width = std::max((*high - *low) / kHistogramBins, 0.1);
  std::map<long long, int> counts;
  // The bin is floor((v - low) / width): v = 40 gives bin 60, centred at -20 + 60.5 = 40.5; the
  // map keeps bins sorted and leaves out empty ones.
  for (double v : values) ++counts[static_cast<long long>(std::floor((v - *low) / *width))];
  std::string text;
  char line[64];
  for (const auto& [bin, count] : counts) {
    std::snprintf(line, sizeof line, "%.3f %d\n", *low + (static_cast<double>(bin) + 0.5) * *width, count);
    text += line;
  }
  return text;
}

// Only names of our own, relative to the folder gnuplot runs in: nothing
// from outside enters the script.
std::string script(const PlotSeries& s, double bin_width) {
  std::string text =
      "set terminal png size 1200,500\n"
      "set grid\n"
      "set key off\n"
      "set xlabel 'hours from the start'\n"
      "set output 'phase.png'\n"
      "set title 'Phase of the local PPS against the GNSS PPS'\n"
      "set ylabel 'ns'\n"
      "plot 'run.dat' using 1:2 with lines\n"
      "set output 'dac.png'\n"
      "set title 'DAC word'\n"
      "set ylabel 'DAC'\n"
      "plot 'run.dat' using 1:3 with lines\n";
  // Column 5 exists in run.dat only when the true error was written.
  if (!s.true_error_ns.empty()) {
    text +=
        "set output 'time-error.png'\n"
        "set title 'True time error'\n"
        "set ylabel 'ns'\n"
        "plot 'run.dat' using 1:5 with lines\n";
  }
  char line[160];
  // The box width equals the bin width, so neighbouring boxes touch.
  std::snprintf(line, sizeof line, "set boxwidth %.3f\n", bin_width);
  text += line;
  text += "set output 'histogram.png'\n";
  text += s.true_error_ns.empty() ? "set title 'Phase over the qualified seconds'\n"
                                  : "set title 'True time error over the qualified seconds'\n";
  text +=
      "set xlabel 'ns'\n"
      "set ylabel 'seconds'\n"
      "set style fill solid 0.5\n"
      "plot 'histogram.dat' using 1:2 with boxes\n";
  return text;
}

// A started gnuplot: killed with its process group and reaped if it is
// still running when the owner goes.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    // wait() zeroes pid_, so only a child that has not been reaped is killed; the negative pid
    // signals the whole process group of that id.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    wait();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  // Reaps the child; its wait status, or -1.
  int wait() {
    int status = 0;
    pid_t got = 0;
    do {
      got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    pid_ = 0;
    return got < 0 ? -1 : status;
  }

 private:
  pid_t pid_;
};

// Runs "gnuplot plot.gp" in dir, its own process group, input from
// /dev/null; waits up to the deadline, then kills it.
std::string run_gnuplot(const std::string& dir, std::chrono::milliseconds deadline) {
  SpawnSetup setup;
  setup.own_group();
  setup.work_in(dir.c_str());
  setup.input_from_null();
  char program[] = "gnuplot";
  char argument[] = "plot.gp";
  char* argv[] = {program, argument, nullptr};
  const pid_t pid = setup.start_on_path(program, argv);
  if (pid < 0 && errno == ENOENT) return "gnuplot is not installed (Debian package gnuplot-nox)";
  if (pid < 0) return std::string("cannot start gnuplot: ") + std::strerror(errno);
  Child child(pid);
  // The syscall itself: this C library's header declares its wrapper
  // without C linkage.
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.valid()) return std::string("cannot watch gnuplot: ") + std::strerror(errno);
  pollfd watch{pidfd.get(), POLLIN, 0};
  const auto ends = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // The time left is recomputed on each pass, so retries after EINTR do not stretch the
    // deadline; each poll is capped at 60 s.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ends - std::chrono::steady_clock::now());
    // Returning destroys child, which kills the group and reaps it.
    if (left.count() <= 0) return "gnuplot did not end within its deadline and was killed";
    const int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return std::string("cannot wait for gnuplot: ") + std::strerror(errno);
  }
  // The pidfd was readable, so the process has ended and waitpid returns at once.
  const int status = child.wait();
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "gnuplot failed";
  return "";
}

}  // namespace

PlotSeries read_trace(const std::string& text) {
  PlotSeries s;
  std::istringstream lines(text);
  double first = 0;
  bool error_seen = false;
  std::vector<double> errors;
  for (std::string line; std::getline(lines, line);) {
    const auto f = fields_of(line);
    double second = 0;
    double phase = 0;
    double dac = 0;
    double q = 0;
    // at("second") cannot throw, since fields_of always sets it; a line missing any of the other
    // three, or with a non-numeric value, is skipped.
    if (!to_double(f.at("second"), &second) || !f.count("phase") || !to_double(f.at("phase"), &phase) ||
        !f.count("dac") || !to_double(f.at("dac"), &dac) || !f.count("q") || !to_double(f.at("q"), &q)) {
      continue;
    }
    if (s.hours.empty()) first = second;
    s.seconds.push_back(static_cast<std::int64_t>(second));
    s.hours.push_back((second - first) / 3600);
    s.phase_ns.push_back(phase);
    s.dac.push_back(static_cast<int>(dac));
    s.qualified.push_back(q != 0);
    // NAN marks a line whose error is missing or not a number.
    double error = NAN;
    const auto known = f.find(kTrueErrorKey);
    if (known != f.end() && to_double(known->second, &error)) error_seen = true;
    errors.push_back(error);
  }
  if (error_seen) {
    // A second without the error repeats the last known one.
    double last = 0;
    // NaN, 5, NaN, 7 becomes 0, 5, 5, 7: gaps before the first known error become 0.
    for (double& e : errors) e = std::isnan(e) ? last : (last = e);
    s.true_error_ns = std::move(errors);
  }
  return s;
}

bool gnuplot_found() { return !program_on_path("gnuplot").empty(); }

std::vector<std::string> plot_names(const PlotSeries& s) {
  std::vector<std::string> names = {"phase.png", "dac.png", "histogram.png"};
  if (!s.true_error_ns.empty()) names.emplace_back("time-error.png");
  return names;
}

std::string plot_run(const PlotSeries& s, const std::string& dir, std::chrono::milliseconds deadline) {
  // An empty series writes nothing and starts no gnuplot.
  if (s.hours.empty()) return "the trace holds no handled second";
  double bin_width = 1;
  const std::string histogram = histogram_data(s, &bin_width);
  if (!write_text(dir + "/run.dat", series_data(s)) || !write_text(dir + "/histogram.dat", histogram) ||
      !write_text(dir + "/plot.gp", script(s, bin_width))) {
    return "cannot write the plot's data into " + dir;
  }
  return run_gnuplot(dir, deadline);
}

}  // namespace solvane::sim
