// A fleet in Prometheus, on loopback: three simulated boards, each with the
// daemon and a node exporter whose textfile collector reads the daemon's
// solvane.prom, and one Prometheus scraping the three with the shipped rules.
// One board loses its receiver: its qualification alert fires, the other two
// stay quiet. Every program is started by the test in a process group of its
// own and killed with it; every wait has a deadline. Skips where Debian's
// prometheus and prometheus-node-exporter are missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "board/board_files.h"
#include "platform/runner.h"
#include "testing/processes.h"
#include "testing/wait.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

const fs::path kMonitoring = fs::path(SOLVANE_SOURCE_DIR) / "monitoring";
const std::string kBin = SOLVANE_BIN_DIR;
// The qualification alert's wait before it fires (its rule's `for`).
constexpr auto kQualificationFor = 30s;


class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A loopback port nobody listens on now (the kernel's pick).
int free_port() {
  Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (socket.get() < 0 || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return -1;
  }
  return ntohs(address.sin_port);
}

// The body of a 200 answer to GET on 127.0.0.1:port, or nothing.
std::optional<std::string> http_get(int port, const std::string& target) {
  Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::nullopt;
  const timeval limit{10, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  std::string answer;
  char buffer[8192];
  for (ssize_t n; (n = ::recv(socket.get(), buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  const auto body = answer.find("\r\n\r\n");
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.compare(8, 5, " 200 ") != 0 || body == std::string::npos) {
    return std::nullopt;
  }
  return answer.substr(body + 4);
}

std::string url_encoded(const std::string& text) {
  std::string result;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      result += static_cast<char>(c);
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      result += escape;
    }
  }
  return result;
}

// Standard output and error of a shell line, and its exit code (-1 when it
// did not end normally).
std::pair<int, std::string> run(const std::string& line) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(::popen((line + " 2>&1").c_str(), "r"), &::pclose);
  std::string output;
  if (!pipe) return {-1, output};
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe.release());
  return {status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A program the test started in a process group of its own (its pid is the
// group's id), its output in a log file; killed with its whole group and
// reaped when the object goes.
class Started {
 public:
  Started(const std::string& line, const std::string& log) : log_(log) {
    ProcessRunner runner;
    pid_ = runner.spawn({"setsid", "/bin/sh", "-c", "exec " + line + " >" + shell_quote(log) + " 2>&1"});
  }
  ~Started() { stop(); }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  bool started() const { return pid_ > 0; }
  // True once the program has ended (it is reaped then).
  bool ended() {
    if (pid_ <= 0 || reaped_) return true;
    int status = 0;
    reaped_ = ::waitpid(pid_, &status, WNOHANG) == pid_;
    return reaped_;
  }
  // A group whose leader has been reaped is left alone: its id may name
  // another process by now.
  void stop() {
    if (pid_ <= 0) return;
    if (!reaped_) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = 0;
  }
  std::string log() const { return read_file(log_).value_or(""); }

 private:
  std::string log_;
  pid_t pid_ = 0;
  bool reaped_ = false;
};

// A listening program on a free loopback port: started again on another
// port when its port was taken before it could listen.
std::unique_ptr<Started> start_listening(const std::function<std::string(int)>& line, const std::string& log,
                                         const std::string& ready_path, int* port) {
  constexpr int kTries = 3;
  std::unique_ptr<Started> program;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    *port = free_port();
    program = std::make_unique<Started>(line(*port), log);
    if (!program->started()) return nullptr;
    const bool ready = wait_until(
        [&] { return program->ended() || http_get(*port, ready_path).has_value(); }, 60s);
    if (ready && !program->ended()) return program;
    program.reset();
  }
  return program;
}

// One appliance: a simulated board, the daemon on it and a node exporter
// reading the daemon's metrics file.
struct Appliance {
  std::string root;
  std::unique_ptr<Started> board, daemon, exporter;
  int exporter_port = 0;
  std::string instance() const { return "127.0.0.1:" + std::to_string(exporter_port); }
  std::string metrics_dir() const { return root + "/ramcache/solvane"; }
};

double seconds_since_epoch(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Seconds since the epoch of an RFC 3339 UTC time as Prometheus writes it
// ("2026-12-13T14:02:11.123456789Z"); -1 when it is not one.
double rfc3339_seconds(const std::string& text) {
  std::tm tm{};
  double fraction = 0.0;
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &consumed) != 6) {
    return -1.0;
  }
  if (text[static_cast<std::size_t>(consumed)] == '.') fraction = std::strtod(text.c_str() + consumed, nullptr);
  if (text.back() != 'Z') return -1.0;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<double>(::timegm(&tm)) + fraction;
}

class FleetInPrometheus : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"prometheus", "prometheus-node-exporter", "promtool"}) {
      if (program_on_path(program).empty()) {
        GTEST_SKIP() << program << " is not installed (Debian packages prometheus, prometheus-node-exporter)";
      }
    }
    work_ = make_temp_dir("solvane-prom");
  }

  void TearDown() override {
    prometheus_.reset();
    for (Appliance& a : fleet_) {
      a.exporter.reset();
      a.daemon.reset();
      a.board.reset();
    }
    if (HasFailure()) {
      for (const Appliance& a : fleet_) {
        std::fprintf(stderr, "%s daemon output:\n%s\n", a.root.c_str(),
                     read_file(a.root + "/board/daemon.out").value_or("").c_str());
      }
      std::fprintf(stderr, "prometheus log:\n%s\n", read_file(work_ + "/prometheus.log").value_or("").c_str());
    }
    std::error_code ignored;
    if (std::getenv("SOLVANE_KEEP_ROOTS") != nullptr) {
      std::fprintf(stderr, "boards and Prometheus' files kept under %s and the board roots\n", work_.c_str());
      return;
    }
    for (const Appliance& a : fleet_) {
      if (!a.root.empty()) fs::remove_all(a.root, ignored);
    }
    if (!work_.empty()) fs::remove_all(work_, ignored);
  }

  // A board with the daemon on it, and its node exporter.
  void start_appliance(Appliance& a, int seed) {
    a.root = make_temp_dir("solvane-prom-board");
    CreateOptions options;
    options.bin_dir = kBin;
    std::string error;
    ASSERT_TRUE(create_board_root(a.root, options, &error)) << error;
    a.board = std::make_unique<Started>(
        shell_quote(kBin + "/solvane-board") + " run " + shell_quote(a.root) + " --seed " + std::to_string(seed),
        a.root + "/board/board.out");
    ASSERT_TRUE(wait_until([&] { return fs::exists(a.root + "/board/ctl") || a.board->ended(); }, 30s) &&
                !a.board->ended())
        << a.board->log();
    // As the appliance starts it: in its working folder, PATH on the
    // board's tools, the board root as its only setting.
    a.daemon = std::make_unique<Started>(
        "env -C " + shell_quote(a.root + "/usr/bin/Solvane") + " -i SOLVANE_ROOT=" + shell_quote(a.root) +
            " PATH=" + shell_quote(a.root + "/board/tools") + " TZ=UTC " + shell_quote(kBin + "/solvaned"),
        a.root + "/board/daemon.out");
    ASSERT_TRUE(a.daemon->started());
    const std::string exporter = program_on_path("prometheus-node-exporter");
    a.exporter = start_listening(
        [&](int port) {
          return shell_quote(exporter) +
                 " --collector.disable-defaults --collector.textfile --collector.textfile.directory=" +
                 shell_quote(a.metrics_dir()) + " --web.listen-address=127.0.0.1:" + std::to_string(port);
        },
        work_ + "/exporter-" + std::to_string(seed) + ".log", "/metrics", &a.exporter_port);
    ASSERT_TRUE(a.exporter) << "node exporter did not come up: "
                            << read_file(work_ + "/exporter-" + std::to_string(seed) + ".log").value_or("");
  }

  void start_prometheus() {
    std::string config =
        "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
        "rule_files:\n  - " + (kMonitoring / "solvane-recording.rules.yml").string() + "\n  - " +
        (kMonitoring / "solvane-alerts.rules.yml").string() +
        "\nscrape_configs:\n  - job_name: solvane\n    static_configs:\n      - targets:\n";
    for (const Appliance& a : fleet_) config += "          - '" + a.instance() + "'\n";
    ASSERT_TRUE(write_file_whole(work_ + "/prometheus.yml", config));
    const std::string prometheus = program_on_path("prometheus");
    prometheus_ = start_listening(
        [&](int port) {
          return shell_quote(prometheus) + " --config.file=" + shell_quote(work_ + "/prometheus.yml") +
                 " --storage.tsdb.path=" + shell_quote(work_ + "/data") +
                 " --web.listen-address=127.0.0.1:" + std::to_string(port);
        },
        work_ + "/prometheus.log", "/-/ready", &prometheus_port_);
    ASSERT_TRUE(prometheus_) << "Prometheus did not come up: " << read_file(work_ + "/prometheus.log").value_or("");
  }

  // The result of an instant query; nothing when the query fails.
  std::optional<Json> try_query(const std::string& promql) const {
    const auto body = http_get(prometheus_port_, "/api/v1/query?query=" + url_encoded(promql));
    if (!body) return std::nullopt;
    const Json answer = Json::parse(*body, nullptr, false);
    if (answer.is_discarded() || answer.value("status", "") != "success") return std::nullopt;
    return answer["data"]["result"];
  }
  // The result vector of an instant query; empty on failure.
  Json query(const std::string& promql) const { return try_query(promql).value_or(Json::array()); }
  // Instances of the series a query gives.
  std::set<std::string> instances(const std::string& promql) const {
    std::set<std::string> result;
    for (const Json& series : query(promql)) result.insert(series["metric"].value("instance", ""));
    return result;
  }
  // Alerts of every state, as Prometheus lists them.
  Json alerts() const {
    const auto body = http_get(prometheus_port_, "/api/v1/alerts");
    if (!body) return Json::array();
    const Json answer = Json::parse(*body, nullptr, false);
    if (answer.is_discarded()) return Json::array();
    return answer["data"]["alerts"];
  }
  std::vector<Json> alerts_of(const std::string& instance) const {
    std::vector<Json> found;
    for (const Json& alert : alerts()) {
      if (alert["labels"].value("instance", "") == instance) found.push_back(alert);
    }
    return found;
  }

  void expect_clean_metrics(const Appliance& a, const std::string& state) {
    const auto [code, output] =
        run(shell_quote(program_on_path("promtool")) + " check metrics < " + shell_quote(a.metrics_dir() + "/solvane.prom"));
    EXPECT_EQ(code, 0) << state << ": " << output;
    EXPECT_EQ(output, "") << state;
  }

  std::string work_;
  Appliance fleet_[3];
  std::unique_ptr<Started> prometheus_;
  int prometheus_port_ = 0;
};

TEST_F(FleetInPrometheus, ABoardThatLosesItsReceiverRaisesItsQualificationAlertAlone) {
  const auto begin = Steady::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(Steady::now() - begin).count(); };
  for (int i = 0; i < 3; ++i) {
    ASSERT_NO_FATAL_FAILURE(start_appliance(fleet_[i], i + 1));
  }
  ASSERT_NO_FATAL_FAILURE(start_prometheus());
  Appliance& lost = fleet_[0];
  const std::set<std::string> all = {fleet_[0].instance(), fleet_[1].instance(), fleet_[2].instance()};

  // All three qualified, as Prometheus sees them, for 10 s: disciplined
  // seconds enough for a holdover estimate.
  ASSERT_TRUE(wait_until([&] { return instances("min_over_time(solvane_qualified[10s]) == 1") == all; }, 300s))
      << query("solvane_qualified").dump();
  std::cout << "qualified in Prometheus after " << elapsed() << " s\n";
  for (const Appliance& a : fleet_) expect_clean_metrics(a, "qualified");
  // The recording rules run on the real metrics: each status fresh.
  ASSERT_TRUE(wait_until([&] { return instances("solvane:status_age_seconds < 10") == all; }, 30s))
      << query("solvane:status_age_seconds").dump();
  ASSERT_TRUE(wait_until([&] { return query("job:solvane_appliances:count == 3").size() == 1; }, 30s))
      << query("job:solvane_appliances:count").dump();
  for (const Json& alert : alerts()) EXPECT_NE(alert["labels"]["alertname"], "SolvaneQualificationLost") << alert;

  const double lost_at = seconds_since_epoch(std::chrono::system_clock::now());
  const auto [code, reply] = run(shell_quote(kBin + "/solvane-board") + " ctl " + shell_quote(lost.root) + " gnss lost");
  ASSERT_EQ(code, 0) << reply;
  ASSERT_EQ(reply, "ok\n");
  const auto lost_steady = Steady::now();

  // Within the rule's wait, plus the daemon's few seconds to see the
  // pulses gone and a generous allowance for a loaded machine.
  Json fired;
  ASSERT_TRUE(wait_until(
      [&] {
        for (const Json& alert : alerts_of(lost.instance())) {
          if (alert["labels"]["alertname"] == "SolvaneQualificationLost" && alert["state"] == "firing") {
            fired = alert;
            return true;
          }
        }
        return false;
      },
      kQualificationFor + 120s))
      << alerts().dump(1);
  const double to_fire = std::chrono::duration<double>(Steady::now() - lost_steady).count();
  std::cout << "qualification alert firing " << to_fire << " s after the loss (total " << elapsed() << " s)\n";
  // Prometheus holds it pending for the rule's wait, from a time after the
  // loss; the reason is the daemon's own.
  EXPECT_GE(to_fire, std::chrono::duration<double>(kQualificationFor).count());
  EXPECT_GE(rfc3339_seconds(fired.value("activeAt", "")), lost_at - 1.0) << fired;
  EXPECT_EQ(fired["labels"]["severity"], "critical");
  EXPECT_EQ(fired["labels"]["job"], "solvane");
  EXPECT_EQ(fired["annotations"]["description"],
            "The appliance was qualified within the last hour and is not now: no pulse.")
      << fired;

  // The other two: still qualified, and not one alert, pending or firing.
  EXPECT_EQ(instances("solvane_qualified == 1"), (std::set<std::string>{fleet_[1].instance(), fleet_[2].instance()}));
  for (const Appliance* quiet : {&fleet_[1], &fleet_[2]}) {
    EXPECT_TRUE(alerts_of(quiet->instance()).empty()) << quiet->instance() << ": " << alerts().dump(1);
  }
  // The lost board is in holdover, with its bound against the limit; its
  // metrics file passes the lint then too.
  EXPECT_EQ(instances("solvane_holdover_active == 1"), std::set<std::string>{lost.instance()});
  EXPECT_TRUE(wait_until([&] { return instances("solvane:holdover_bound:ratio") == std::set<std::string>{lost.instance()}; }, 30s))
      << query("solvane:holdover_bound:ratio").dump();
  expect_clean_metrics(lost, "holdover");

  // Every query of the dashboard runs on the fleet's real series.
  const Json dashboard = Json::parse(read_file((kMonitoring / "solvane-fleet.dashboard.json").string()).value_or(""),
                                     nullptr, false);
  ASSERT_FALSE(dashboard.is_discarded());
  for (const Json& panel : dashboard["panels"]) {
    for (const Json& target : panel.value("targets", Json::array())) {
      std::string expr = target.value("expr", "");
      for (const char* variable : {"$job", "$instance"}) {
        for (std::size_t at; (at = expr.find(variable)) != std::string::npos;) expr.replace(at, std::strlen(variable), ".*");
      }
      EXPECT_TRUE(try_query(expr).has_value()) << panel["title"] << ": " << expr;
    }
  }
  const Json appliances = query("sum(job:solvane_appliances:count)");
  ASSERT_EQ(appliances.size(), 1u) << appliances.dump();
  EXPECT_EQ(appliances[0]["value"][1], "3");
}

}  // namespace
}  // namespace solvane
