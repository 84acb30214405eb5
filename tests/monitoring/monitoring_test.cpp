// The monitoring kit in monitoring/: the rule files pass promtool's check
// and their unit tests, the daemon's metrics file passes promtool's lint in
// every state, and the rules and the dashboard name only series that exist.
// Without promtool (Debian's prometheus package) the promtool cases skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "hw/register_command.h"
#include "telemetry/document.h"
#include "telemetry/publisher.h"
#include "status/status_files.h"
#include "testing/fake_clock.h"
#include "testing/processes.h"
#include "testing/recording_runner.h"
#include "testing/reporting_law.h"
#include "testing/temp_root.h"
#include "timing/offset_filter.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;

const fs::path kMonitoring = fs::path(SOLVANE_SOURCE_DIR) / "monitoring";
const fs::path kRecordingRules = kMonitoring / "solvane-recording.rules.yml";
const fs::path kAlertRules = kMonitoring / "solvane-alerts.rules.yml";
const fs::path kDashboard = kMonitoring / "solvane-fleet.dashboard.json";

// The RAM disk's metrics: the rules watch them, and the daemon writes them
// beside the figures of status.json once its RAM disk check is in.
const std::set<std::string> kRamDiskMetrics = {
    "solvane_ramdisk_free_bytes", "solvane_ramdisk_free_inodes", "solvane_ramdisk_write_failures_total",
    "solvane_ramdisk_graph_files_removed_total"};


struct PipeCloser {
  void operator()(std::FILE* pipe) const { ::pclose(pipe); }
};

struct Outcome {
  int exit_code = -1;
  std::string output;  // standard output and error
};

Outcome run(const std::string& line) {
  Outcome outcome;
  std::FILE* pipe = ::popen((line + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) outcome.output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status != -1 && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

std::string quoted(const std::string& word) {
  std::string text = "'";
  for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

std::string read_text(const fs::path& file) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  std::string text;
  if (!in) return text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;) text.append(buffer, n);
  return text;
}

constexpr const char* kNoPromtool = "promtool is not installed (Debian package prometheus)";

TEST(MonitoringRules, PassPromtoolsCheck) {
  const std::string promtool = program_on_path("promtool");
  if (promtool.empty()) GTEST_SKIP() << kNoPromtool;
  const Outcome check = run(quoted(promtool) + " check rules " + quoted(kRecordingRules.string()) + " " +
                            quoted(kAlertRules.string()));
  EXPECT_EQ(check.exit_code, 0) << check.output;
}

std::vector<std::string> unit_test_files() {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(kMonitoring / "tests")) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".test.yml")) files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  return files;
}

class RuleUnitTests : public ::testing::TestWithParam<std::string> {};

TEST_P(RuleUnitTests, Pass) {
  const std::string promtool = program_on_path("promtool");
  if (promtool.empty()) GTEST_SKIP() << kNoPromtool;
  const Outcome test = run("cd " + quoted((kMonitoring / "tests").string()) + " && " + quoted(promtool) +
                           " test rules " + quoted(GetParam()));
  EXPECT_EQ(test.exit_code, 0) << test.output;
  EXPECT_NE(test.output.find("SUCCESS"), std::string::npos) << test.output;
}

INSTANTIATE_TEST_SUITE_P(Files, RuleUnitTests, ::testing::ValuesIn(unit_test_files()), [](const auto& test) {
  std::string name = test.param.substr(0, test.param.find('.'));
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

// The daemon's metrics file in the states an appliance goes through: a
// fresh daemon in a temporary board root, with the fake clock, driven
// second by second as the PPS thread would.
class DaemonMetrics : public ::testing::Test {
 protected:
  DaemonMetrics() : platform(tmp.root(), clock, runner), d(platform, registers) {
    fs::create_directories(tmp.path("/ramcache/solvane"));
    tmp.write("/ramcache/solvane/errorlog.log", "");
    tmp.write("/mnt/D/usr/bin/Solvane/boot.cfg", "[ALARMCTRL]\n0\n[Emulator]\n1\n");
    clock.set(2026, 12, 4, 20, 41, 3);
    CommandOut& out = d.Command_Out;
    out.Ntp_Date.set("Dec  4 2026 20:41:03");
    out.Tai_Text.set("37");
    out.Gnss_Name.set("GPS");
    out.Ref_Name.set("GPS");
    out.Antenna_State = 7;
    d.fpga.cfgOk = 1;
    handled = take_handled_second(clock);
  }

  void second(int sync_en, SecondVerdict verdict, int sync_count, int offset) {
    d.qual.Sync_En = sync_en;
    d.qual.sync_count = sync_count;
    if (sync_en != 0) {
      d.discipline.Sync_Offset = offset;
      d.discipline.Summ = offset / 2;
      d.discipline.Intg += offset / 2;
      d.discipline.Save_Sync = 32000 + offset;
    }
    filter_offset(d);
    if (const auto shown = FileWrite(d, 1, handled)) note_status_figures(insight, *shown);
    insight_second(d, insight, verdict);
    clock.advance_seconds(1);
  }

  std::string metrics() const { return tmp.read("/ramcache/solvane/solvane.prom"); }
  Json status() const { return Json::parse(tmp.read("/ramcache/solvane/status.json")); }

  // promtool's lint of one metrics text.
  void expect_clean(const std::string& promtool, const std::string& text, const std::string& state) {
    SCOPED_TRACE(state);
    const std::string file = tmp.path("/ramcache/solvane/check.prom");
    tmp.write("/ramcache/solvane/check.prom", text);
    const Outcome check = run(quoted(promtool) + " check metrics < " + quoted(file));
    EXPECT_EQ(check.exit_code, 0) << check.output << "\n" << text;
    EXPECT_EQ(check.output, "") << text;
  }

  TempRoot tmp;
  FakeClock clock;
  RecordingRunner runner;
  Platform platform;
  RegisterCommand registers{platform.root};
  Daemon d;
  // The second the status files show, the same throughout the test.
  HandledSecond handled;
  Insight insight;  // the worker's, handed to the PPS thread and the monitor
};

// Every null of a status document given a value of its kind, so that every
// family of the metrics text has its samples.
void fill_nulls(Json& node) {
  for (auto& [key, value] : node.items()) {
    if (value.is_object()) {
      fill_nulls(value);
    } else if (value.is_null()) {
      value = key == "reason_code" || key == "reason" || key == "end" ? Json("text") : Json(1.5);
    }
  }
}

TEST_F(DaemonMetrics, PassPromtoolsLintInEveryState) {
  const std::string promtool = program_on_path("promtool");
  if (promtool.empty()) GTEST_SKIP() << kNoPromtool;
  for (int i = 1; i <= 17; ++i) second(0, SecondVerdict::good, i, 0);
  expect_clean(promtool, metrics(), "counting 17 of 60");
  for (int i = 0; i < 130; ++i) second(1, SecondVerdict::good, 60, 20 + i % 7);
  expect_clean(promtool, metrics(), "qualified");
  use_reporting_law(d, "adaptive", {1.25e-10, 32.0, 32748.5});
  second(1, SecondVerdict::good, 60, 21);
  for (int i = 0; i < 5; ++i) second(0, SecondVerdict::invalid, 0, 0);
  expect_clean(promtool, metrics(), "receiver lost, in holdover, adaptive law");
  Json full = status();
  fill_nulls(full);
  expect_clean(promtool, metrics_text(full), "every figure known");
}

// Metric family names of a metrics text.
std::set<std::string> families(const std::string& text) {
  std::set<std::string> names;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("# TYPE ", 0) == 0) names.insert(line.substr(7, line.find(' ', 7) - 7));
  }
  return names;
}

// Every name the daemon's metrics can carry (from a document with every
// figure known), and the RAM disk's.
std::set<std::string> daemon_metrics(Json document) {
  fill_nulls(document);
  std::set<std::string> names = families(metrics_text(document));
  names.insert(kRamDiskMetrics.begin(), kRamDiskMetrics.end());
  return names;
}

std::set<std::string> recorded_names() {
  std::set<std::string> names;
  const std::string text = read_text(kRecordingRules);
  const std::regex record(R"(record:\s*([A-Za-z_:][A-Za-z0-9_:]*))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), record); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

// Names in a text that look like the daemon's series or a recording of them.
std::set<std::string> series_names(const std::string& text) {
  std::set<std::string> names;
  const std::regex name(R"((?:^|[^A-Za-z0-9_:])((?:job:)?solvane[A-Za-z0-9_:]*))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

TEST_F(DaemonMetrics, RulesNameOnlySeriesThatExist) {
  for (int i = 0; i < 3; ++i) second(1, SecondVerdict::good, 60, 20);
  std::set<std::string> known = daemon_metrics(status());
  const std::set<std::string> recorded = recorded_names();
  ASSERT_FALSE(recorded.empty());
  known.insert(recorded.begin(), recorded.end());
  for (const fs::path& file : {kRecordingRules, kAlertRules}) {
    const std::string text = read_text(file);
    ASSERT_FALSE(text.empty()) << file;
    for (const std::string& name : series_names(text)) {
      // Group names and the job label's value in the exporter alerts.
      if (name == "solvane" || name.rfind("solvane.", 0) == 0) continue;
      EXPECT_EQ(known.count(name), 1u) << file.filename() << " names " << name;
    }
  }
  // Every recording is a name of level:metric:operations over a metric the
  // daemon writes.
  for (const std::string& name : recorded) {
    EXPECT_NE(name.find(':'), std::string::npos) << name;
  }
}

// Every query string of the dashboard: targets' expressions and the
// template variables' queries.
void collect_queries(const Json& node, std::vector<std::string>& queries) {
  if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      if ((key == "expr" || key == "query") && value.is_string()) queries.push_back(value.get<std::string>());
      collect_queries(value, queries);
    }
  } else if (node.is_array()) {
    for (const Json& item : node) collect_queries(item, queries);
  }
}

TEST_F(DaemonMetrics, DashboardQueriesNameOnlyRecordingsAndMetrics) {
  for (int i = 0; i < 3; ++i) second(1, SecondVerdict::good, 60, 20);
  const std::set<std::string> metrics = daemon_metrics(status());
  const std::set<std::string> recorded = recorded_names();
  const Json dashboard = Json::parse(read_text(kDashboard), nullptr, false);
  ASSERT_FALSE(dashboard.is_discarded()) << "not JSON: " << kDashboard;
  ASSERT_TRUE(dashboard.contains("panels"));

  std::set<int> ids;
  int recordings_used = 0;
  for (const Json& panel : dashboard["panels"]) {
    ASSERT_TRUE(panel.contains("id") && panel.contains("title") && panel.contains("type")) << panel.dump();
    EXPECT_TRUE(ids.insert(panel["id"].get<int>()).second) << "id used twice: " << panel["id"];
    if (panel["type"] == "row") continue;
    ASSERT_TRUE(panel.contains("targets") && !panel["targets"].empty()) << panel["title"];
    for (const Json& target : panel["targets"]) {
      const std::string expr = target.value("expr", "");
      EXPECT_FALSE(expr.empty()) << panel["title"];
      const std::set<std::string> names = series_names(expr);
      // Each panel shows the appliances' series, or the kit's own alerts.
      EXPECT_TRUE(!names.empty() || expr.rfind("ALERTS{alertname=~\"Solvane.*\"", 0) == 0)
          << panel["title"] << ": " << expr;
      for (const std::string& name : names) recordings_used += recorded.count(name);
    }
  }
  EXPECT_GT(recordings_used, 0);

  std::vector<std::string> queries;
  collect_queries(dashboard, queries);
  ASSERT_FALSE(queries.empty());
  for (const std::string& query : queries) {
    for (const std::string& name : series_names(query)) {
      EXPECT_TRUE(recorded.count(name) == 1 || metrics.count(name) == 1) << query << " names " << name;
    }
  }
}

// The dashboard's expressions, with Grafana's variables put in, as rules
// of a file for promtool: each must be PromQL.
std::string dashboard_as_rules(const Json& dashboard) {
  std::string rules = "groups:\n  - name: dashboard\n    rules:\n";
  int n = 0;
  for (const Json& panel : dashboard["panels"]) {
    if (!panel.contains("targets")) continue;
    for (const Json& target : panel["targets"]) {
      std::string expr = target.value("expr", "");
      for (const char* variable : {"$job", "$instance"}) {
        for (std::size_t at; (at = expr.find(variable)) != std::string::npos;) expr.replace(at, std::strlen(variable), ".*");
      }
      // A YAML single-quoted scalar: quotes doubled.
      std::string scalar;
      for (char c : expr) scalar += c == '\'' ? std::string("''") : std::string(1, c);
      rules += "      - record: dashboard:query_" + std::to_string(++n) + "\n        expr: '" + scalar + "'\n";
    }
  }
  return rules;
}

TEST(Dashboard, QueriesAreValidPromQl) {
  const std::string promtool = program_on_path("promtool");
  if (promtool.empty()) GTEST_SKIP() << kNoPromtool;
  const Json dashboard = Json::parse(read_text(kDashboard), nullptr, false);
  ASSERT_FALSE(dashboard.is_discarded());
  TempRoot tmp;
  tmp.write("/dashboard.rules.yml", dashboard_as_rules(dashboard));
  const Outcome check = run(quoted(promtool) + " check rules " + quoted(tmp.path("/dashboard.rules.yml")));
  EXPECT_EQ(check.exit_code, 0) << check.output << "\n" << tmp.read("/dashboard.rules.yml");
}

}  // namespace
}  // namespace solvane
