// The live status page in headless Chromium, loaded from the page server
// beside a running simulated board: every figure it shows equals status.json,
// the plots are drawn, and a screenshot is saved in the build folder.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "../e2e/e2e_support.h"
#include "board/page_server.h"
#include "testing/processes.h"

namespace solvane {
namespace {

using Json = nlohmann::json;

constexpr const char* kChromium = "/usr/bin/chromium";

struct PipeCloser {
  void operator()(std::FILE* pipe) const { ::pclose(pipe); }
};

// Standard output of a shell command line.
std::string output_of(const std::string& command) {
  std::unique_ptr<std::FILE, PipeCloser> pipe(::popen(command.c_str(), "r"));
  std::string text;
  if (!pipe) return text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) text.append(buffer, n);
  return text;
}

// Headless Chromium with a fresh profile, nothing fetched but the page; the
// page gets five seconds of virtual time to fetch and draw.
std::string chromium(const std::string& profile, const std::string& action, const std::string& url) {
  return std::string("timeout 120 ") + kChromium +
         " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
         " --disable-background-networking --disable-component-update --disable-sync"
         " --user-data-dir=" + profile + " --virtual-time-budget=5000 --window-size=1280,1000 " + action +
         " " + url + " 2>/dev/null";
}

std::string unescaped(std::string text) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [entity, character] : kEntities) {
    for (std::size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, std::strlen(entity), character);
  }
  return text;
}

bool same_value(const Json& shown, const Json& status) {
  if (shown.is_number() && status.is_number()) {
    return std::fabs(shown.get<double>() - status.get<double>()) <= 1e-9 * std::max(1.0, std::fabs(status.get<double>()));
  }
  return shown == status;
}

class PageTest : public DaemonOnBoard {
 protected:
  Json status() const {
    const std::string text = read("/ramcache/solvane/status.json");
    return Json::parse(text, nullptr, false);
  }
  // Graph lines of every per-minute file so far.
  int graph_lines() const {
    int lines = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path("/ramcache/solvane"))) {
      if (entry.path().filename().string().rfind("ptp_data_2", 0) != 0) continue;
      const std::string text = read("/ramcache/solvane/" + entry.path().filename().string());
      for (char c : text) lines += c == '\n';
    }
    return lines;
  }
};

TEST_F(PageTest, ShowsTheFiguresOfStatusJson) {
  ASSERT_TRUE(std::filesystem::exists(kChromium)) << "the page test needs Debian's chromium";
  start();
  // Qualified, with half a minute of offsets to plot.
  ASSERT_TRUE(wait_for(
      [this] {
        const Json s = status();
        return !s.is_discarded() && s["qualification"]["reference_qualified"] == true && graph_lines() >= 30;
      },
      240s))
      << read("/ramcache/solvane/status.json");
  // Stopped, the daemon leaves status.json as it is while the page loads;
  // the board runs on.
  ASSERT_EQ(::kill(-supervisor(), SIGSTOP), 0);
  const Json s = status();
  ASSERT_FALSE(s.is_discarded());

  PageServer server(std::string(SOLVANE_SOURCE_DIR) + "/web", root());
  const std::string profile = make_temp_dir("solvane-chromium");
  std::string dom;
  const std::string rendered = "data-rendered=\"" + std::to_string(s["time"].get<long long>()) + "\"";
  EXPECT_TRUE(wait_for(
      [&] {
        dom = output_of(chromium(profile, "--dump-dom", server.address()));
        return dom.find(rendered) != std::string::npos;
      },
      180s))
      << dom;

  const std::regex cell(R"re(data-field="([^"]+)"[^>]*?data-value="([^"]*)")re");
  std::set<std::string> fields;
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), cell); it != std::sregex_iterator(); ++it) {
    const std::string field = (*it)[1].str();
    fields.insert(field);
    std::string pointer = "/" + field;
    for (char& c : pointer) c = c == '.' ? '/' : c;
    const Json shown = Json::parse(unescaped((*it)[2].str()), nullptr, false);
    EXPECT_TRUE(same_value(shown, s.at(Json::json_pointer(pointer))))
        << field << ": page " << shown << ", status.json " << s.at(Json::json_pointer(pointer));
  }
  for (const char* needed :
       {"qualification.reason", "qualification.seconds_until_qualifiable", "status_files.offset_ns",
        "discipline.dac", "discipline.headroom.steps_to_low", "discipline.headroom.days_to_end",
        "holdover.active", "holdover.time_error_ns", "holdover.seconds_until_limit", "alarm.active",
        "alarm.reason"}) {
    EXPECT_EQ(fields.count(needed), 1u) << needed;
  }
  EXPECT_NE(dom.find("QUALIFIED"), std::string::npos);
  // Both plots drawn, the offsets from the graph files.
  EXPECT_NE(dom.find("<canvas"), std::string::npos);
  std::smatch points;
  ASSERT_TRUE(std::regex_search(dom, points, std::regex(R"((\d+) offset points)")));
  EXPECT_GE(std::stoi(points[1].str()), 30);

  const std::string screenshot = std::string(SOLVANE_BIN_DIR) + "/../page-screenshot.png";
  std::filesystem::remove(screenshot);
  output_of(chromium(profile, "--screenshot=" + screenshot, server.address()));
  EXPECT_TRUE(std::filesystem::exists(screenshot));
  EXPECT_GT(std::filesystem::exists(screenshot) ? std::filesystem::file_size(screenshot) : 0, 10000u);
  std::filesystem::remove_all(profile);
  ::kill(-supervisor(), SIGCONT);
}

// Only the page's files and the RAM-disk files it reads are served.
TEST(PageServer, ServesOnlyThePageAndItsRamDiskFiles) {
  const std::string page = "/page", root = "/board";
  struct Case {
    const char* request;
    const char* file;  // "" when refused
  };
  const Case cases[] = {
      {"/", "/page/index.html"},
      {"/page.js", "/page/page.js"},
      {"/vendor/uplot/uPlot.iife.min.js", "/page/vendor/uplot/uPlot.iife.min.js"},
      {"/ramcache/status.json", "/board/ramcache/solvane/status.json"},
      {"/ramcache/ptp_data_2026~12~13_05-30", "/board/ramcache/solvane/ptp_data_2026~12~13_05-30"},
      {"/ramcache/../../etc/passwd", ""},
      {"/ramcache/ptp_data_2026~12~13_05-3/", ""},
      {"/ramcache/ptp_data_2026~12~13_05-30/../x", ""},
      {"/ramcache/snmp.txt", ""},
      {"/ramcache/errorlog.log", ""},
      {"/../web/index.html", ""},
      {"/index.html/..", ""},
      {"/vendor/uplot/LICENSE", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const auto file = page_file_for(c.request, page, root);
    EXPECT_EQ(file.value_or(""), c.file) << c.request;
  }
}

}  // namespace
}  // namespace solvane
