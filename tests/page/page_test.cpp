// The live status page in headless Chromium, loaded from the page server
// beside a running simulated board: every figure it shows equals status.json,
// the plots are drawn, and a screenshot is saved in the build folder. Then
// the page as an operator reads it, from written status.json files: the
// state at a glance (qualified, holdover, unqualified with its reason and
// countdown), times in UTC and local time with the status's age, units on
// every figure, and colour only on what needs attention.
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "../e2e/e2e_support.h"
#include "board/page_server.h"
#include "testing/processes.h"
#include "testing/wait.h"

namespace solvane {
namespace {

using Json = nlohmann::json;

constexpr const char* kChromium = "/usr/bin/chromium";

struct PipeCloser {
  void operator()(std::FILE* pipe) const { ::pclose(pipe); }
};

// Standard output of a shell command line.
std::string output_of(const std::string& command) {
  // A failed popen gives a null pipe and empty text, which callers read as a page not yet shown,
  // so their wait loops simply try again.
  std::unique_ptr<std::FILE, PipeCloser> pipe(::popen(command.c_str(), "r"));
  std::string text;
  if (!pipe) return text;
  char buffer[4096];
  // Reads until fread returns 0, at end of stream or on error, and appends by count so the text
  // may hold any bytes.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) text.append(buffer, n);
  return text;
}

// Headless Chromium with a fresh profile, nothing fetched but the page; the
// page gets five seconds of virtual time to fetch and draw.
std::string chromium(const std::string& profile, const std::string& action, const std::string& url) {
  // The 120 s timeout kills a hung Chromium so one attempt cannot use up a whole wait, and stderr
  // is dropped so output_of returns only the DOM. The action is either --dump-dom or
  // --screenshot=path.
  return std::string("timeout 120 ") + kChromium +
         " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
         " --disable-background-networking --disable-component-update --disable-sync"
         " --user-data-dir=" + profile + " --virtual-time-budget=5000 --window-size=1280,1000 " + action +
         " " + url + " 2>/dev/null";
}

// The page's DOM once it shows a written status.json (served from a board
// root of its own, no daemon); empty when it does not within the deadline.
std::string page_showing(const nlohmann::json& status) {
  // A board root of its own per call, so cases never see each other's files; status.json goes at
  // the path the daemon writes, which the page server serves as /ramcache/status.json.
  const std::string root = make_temp_dir("solvane-page-root");
  std::filesystem::create_directories(root + "/ramcache/solvane");
  // The temporary stream is flushed and closed at the end of this statement, before the server
  // starts and the page can fetch the file.
  std::ofstream(root + "/ramcache/solvane/status.json") << status.dump();
  const std::string profile = make_temp_dir("solvane-chromium");
  std::string dom;
  {
    // Scoped to this block so the server is gone before the directories it serves are removed
    // below.
    PageServer server(std::string(SOLVANE_SOURCE_DIR) + "/web", root);
    // The wait looks for data-rendered carrying this status's time. Matching that exact number
    // means the DOM shows this status, not a page dumped before it fetched or drew.
    const std::string rendered = "data-rendered=\"" + std::to_string(status["time"].get<long long>()) + "\"";
    const bool shown = wait_until(
        [&] {
          dom = output_of(chromium(profile, "--dump-dom", server.address()));
          return dom.find(rendered) != std::string::npos;
        },
        std::chrono::seconds(180));
    // On timeout the last DOM may be half drawn, so the caller gets empty text instead and asserts
    // against that.
    if (!shown) dom.clear();
  }
  std::filesystem::remove_all(profile);
  std::filesystem::remove_all(root);
  return dom;
}

// Turns the four entities of a DOM dump back into characters so a data-value attribute parses as
// JSON. &amp; comes last, so an escaped "&amp;lt;" ends as "&lt;" and not "<".
std::string unescaped(std::string text) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [entity, character] : kEntities) {
    for (std::size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, std::strlen(entity), character);
  }
  return text;
}

// A page element's opening tag and its text (tags inside taken as spaces,
// each run of white space one space, none at either end), found by an
// attribute; empty when not there.
struct Element {
  // The opening tag from '<' to '>' with all its attributes; callers search it for data-state,
  // data-attention or hidden.
  std::string tag;
  std::string text;
};

// Takes the first place the attribute appears anywhere in dom, the tag around it, and that tag's
// matching end tag. An attribute not found gives an Element with empty tag and text.
Element element_with(const std::string& dom, const std::string& attribute) {
  const std::size_t at = dom.find(attribute);
  if (at == std::string::npos) return {};
  const std::size_t open = dom.rfind('<', at);
  const std::size_t close = dom.find('>', at);
  // The tag name runs from after '<' up to the first space or '>', e.g. "<span id=..." gives
  // "span".
  const std::string name = dom.substr(open + 1, dom.find_first_of(" >", open) - open - 1);
  // The matching end tag, past elements of the same name inside.
  std::size_t end = close;
  // Each step looks past end for the next opening of this name and the next end tag. An opening
  // that comes first nests one deeper, and end moves to it. Otherwise the end tag closes one
  // level. For "<div a><div>x</div></div>" depth goes 1, 2, 1, 0, and end stops at the second
  // "</div>". Without a match, end is npos and the text runs to the end of the DOM.
  for (int depth = 1; depth > 0 && end != std::string::npos;) {
    // Only "<name " or "<name>" count as openings, so a longer name with the same start is not
    // taken as nested.
    const std::size_t inner = std::min(dom.find("<" + name + " ", end + 1), dom.find("<" + name + ">", end + 1));
    end = dom.find("</" + name + ">", end + 1);
    if (inner < end) {
      ++depth;
      end = inner;
    } else {
      --depth;
    }
  }
  Element element{dom.substr(open, close - open + 1), ""};
  bool in_tag = false;
  // Every character from a '<' through its '>' counts as space, and a space is added only after
  // other text. So "<td> 12 <b>ns</b></td>" gives "12 ns".
  for (char c : dom.substr(close + 1, end - close - 1)) {
    if (c == '<') in_tag = true;
    const bool space = in_tag || std::isspace(static_cast<unsigned char>(c));
    if (space && !element.text.empty() && element.text.back() != ' ') element.text += ' ';
    if (!space) element.text += c;
    if (c == '>') in_tag = false;
  }
  // A leading space is never added, so only a trailing one can remain.
  if (!element.text.empty() && element.text.back() == ' ') element.text.pop_back();
  return element;
}

// Cells carry the dotted status.json path of their figure, e.g. data-field="holdover.active".
Element field_cell(const std::string& dom, const std::string& field) {
  return element_with(dom, "data-field=\"" + field + "\"");
}

// "2026-12-13 05:58:25" of unix time t moved by offset seconds.
std::string date_time(long long t, long long offset) {
  // gmtime_r on the shifted time gives wall time for any offset without the host's time zone. The
  // local time is t plus local_utc_offset_s, e.g. +3600 is an hour later.
  const std::time_t moved = static_cast<std::time_t>(t + offset);
  std::tm parts{};
  ::gmtime_r(&moved, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// Numbers match within 1e-9 of the status's magnitude, but never less than 1e-9 absolute. So 32748
// equals 32748.0, and 2.5 vs 2.5000000001 (1e-10 apart, under 2.5e-9) match. Everything else must
// be equal as JSON, so null only matches null.
bool same_value(const Json& shown, const Json& status) {
  if (shown.is_number() && status.is_number()) {
    return std::fabs(shown.get<double>() - status.get<double>()) <= 1e-9 * std::max(1.0, std::fabs(status.get<double>()));
  }
  return shown == status;
}

class PageTest : public DaemonOnBoard {
 protected:
  // Parsing without exceptions: text that is not complete JSON, such as a half-written file, gives
  // a discarded value, which callers test with is_discarded.
  Json status() const {
    const std::string text = read("/ramcache/solvane/status.json");
    return Json::parse(text, nullptr, false);
  }
  // Graph lines of every per-minute file so far.
  int graph_lines() const {
    // Counts newline characters in the ramcache files whose names start with "ptp_data_2";
    // rfind(..., 0) == 0 is a prefix test.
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
        // Both conditions are needed: the qualified flag, and at least 30 graph lines so the
        // offset plot has data. On timeout the current status.json is printed.
        const Json s = status();
        return !s.is_discarded() && s["qualification"]["reference_qualified"] == true && graph_lines() >= 30;
      },
      240s))
      << read("/ramcache/solvane/status.json");
  // Stopped, the daemon leaves status.json as it is while the page loads;
  // the board runs on.
  ASSERT_EQ(::kill(-supervisor(), SIGSTOP), 0);
  // Read after the stop, so this is exactly the status.json the page will fetch, and its time is
  // the one data-rendered must carry.
  const Json s = status();
  ASSERT_FALSE(s.is_discarded());

  // Serves the running board's root; the same server and profile are used again for the
  // screenshot.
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

  // Pairs data-field with the data-value of the same tag. [^>]*? cannot cross a '>', so a cell
  // without data-value is never paired with a later tag's value. data-field must come before
  // data-value in the tag.
  const std::regex cell(R"re(data-field="([^"]+)"[^>]*?data-value="([^"]*)")re");
  std::set<std::string> fields;
  // Every cell with a value is checked against status.json, not only the needed ones listed below.
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), cell); it != std::sregex_iterator(); ++it) {
    const std::string field = (*it)[1].str();
    fields.insert(field);
    // The dotted field becomes a JSON pointer, e.g. "discipline.headroom.days_to_end" to
    // "/discipline/headroom/days_to_end". s.at throws for a path status.json lacks, which fails
    // the test.
    std::string pointer = "/" + field;
    for (char& c : pointer) c = c == '.' ? '/' : c;
    // data-value holds JSON text escaped in the dump, e.g. "&quot;no pulse&quot;" becomes "\"no
    // pulse\"", a JSON string.
    const Json shown = Json::parse(unescaped((*it)[2].str()), nullptr, false);
    EXPECT_TRUE(same_value(shown, s.at(Json::json_pointer(pointer))))
        << field << ": page " << shown << ", status.json " << s.at(Json::json_pointer(pointer));
  }
  for (const char* needed :
       {"qualification.reason", "qualification.seconds_until_qualifiable", "status_files.offset_ns",
        "discipline.dac", "discipline.headroom.steps_to_low", "discipline.headroom.days_to_end",
        "holdover.active", "holdover.time_error_ns", "holdover.seconds_until_limit", "alarm.active",
        "alarm.reason"}) {
    // A set counts 0 or 1, so this checks only that each needed field carried a value somewhere on
    // the page.
    EXPECT_EQ(fields.count(needed), 1u) << needed;
  }
  EXPECT_EQ(element_with(dom, "id=\"state\"").text, "QUALIFIED");
  // The banner's state is an attribute as well as its word.
  EXPECT_NE(element_with(dom, "id=\"banner\"").tag.find("data-state=\"qualified\""), std::string::npos);
  // Times as UTC and the daemon's local date-time, never as a count of seconds.
  const long long time = s["time"].get<long long>();
  const std::string shown_time = field_cell(dom, "time").text;
  EXPECT_NE(shown_time.find(date_time(time, 0) + " UTC"), std::string::npos) << shown_time;
  EXPECT_NE(shown_time.find(date_time(time, s["local_utc_offset_s"].get<long long>()) + " local (UTC+"),
            std::string::npos)
      << shown_time;
  // The raw unix count must appear nowhere in the time text.
  EXPECT_EQ(shown_time.find(std::to_string(time)), std::string::npos) << shown_time;
  // Only the " old" wording is checked here; the marking of a stale age is checked in its own
  // test.
  EXPECT_NE(element_with(dom, "id=\"age\"").text.find(" old"), std::string::npos) << dom;
  // Units on the figures, and no colour on a quiet alarm.
  for (const auto& [field, unit] : std::vector<std::pair<std::string, std::string>>{
           {"status_files.offset_ns", " ns"}, {"status_files.jitter_ns", " ns"}, {"holdover.limit_ns", " ns"},
           {"discipline.headroom.steps_to_low", " steps"}, {"discipline.dac", " of 65535"},
           {"leap_second.tai_offset_s", " s"}, {"qualification.good_seconds", " of 60 s"}}) {
    // Each unit must end the cell's text, e.g. "-10 ns". The min keeps substr in range on a short
    // text, which the EXPECT_GE above reports on its own.
    const std::string text = field_cell(dom, field).text;
    EXPECT_GE(text.size(), unit.size()) << field;
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), unit.size())), unit) << field << ": " << text;
  }
  EXPECT_EQ(field_cell(dom, "alarm.active").text, "no");
  // A quiet alarm carries no data-attention attribute at all, not even an empty one.
  EXPECT_EQ(field_cell(dom, "alarm.active").tag.find("data-attention"), std::string::npos);
  // Both plots drawn, the offsets from the graph files.
  EXPECT_NE(dom.find("<canvas"), std::string::npos);
  std::smatch points;
  // ASSERT because stoi below needs the captured digits.
  ASSERT_TRUE(std::regex_search(dom, points, std::regex(R"((\d+) offset points)")));
  EXPECT_GE(std::stoi(points[1].str()), 30);

  // The screenshot of the running daemon, its status fresh.
  ::kill(-supervisor(), SIGCONT);
  // The file is removed first, so finding it afterwards proves this run wrote it.
  const std::string screenshot = std::string(SOLVANE_BIN_DIR) + "/../page-screenshot.png";
  std::filesystem::remove(screenshot);
  output_of(chromium(profile, "--screenshot=" + screenshot, server.address()));
  EXPECT_TRUE(std::filesystem::exists(screenshot));
  // More than 10000 bytes is taken as a drawn page. The ternary keeps file_size from throwing when
  // the screenshot is missing.
  EXPECT_GT(std::filesystem::exists(screenshot) ? std::filesystem::file_size(screenshot) : 0, 10000u);
  std::filesystem::remove_all(profile);
}

// A status.json as the daemon writes it: qualified on a receiver, no alarm,
// local time an hour ahead of UTC; each case changes it.
Json quiet_status(long long now) {
  Json dac = Json::array();
  // 30 pairs of [time, dac], one a minute, from now-1800 (i = 0) to now-60 (i = 29), the DAC
  // cycling through 32748, 32749 and 32750.
  for (int i = 0; i < 30; ++i) dac.push_back(Json::array({now - 60 * (30 - i), 32748 + i % 3}));
  return Json{
      {"format_version", 1},
      {"time", now},
      {"local_utc_offset_s", 3600},
      {"daemon", {{"version", "1.0.0"}, {"started", now - 4000}}},
      {"qualification", {{"qualified", true}, {"reference_qualified", true}, {"reason_code", nullptr},
                         {"reason", nullptr}, {"good_seconds", 60}, {"needed_seconds", 60}, {"counting", false},
                         {"seconds_until_qualifiable", 0}}},
      {"discipline", {{"offset_ns", -10}, {"filtered_offset_ns", -1}, {"integral_ns", 956}, {"dac", 32748},
                      {"dac_base", 32768}, {"dac_gain_per_step", 1e-10},
                      {"headroom", {{"steps_to_low", 32748}, {"steps_to_high", 32787}, {"trend_minutes", 65},
                                    {"trend_steps_per_day", 2.5}, {"trend_steps_per_day_error", 1.5},
                                    {"days_to_end", nullptr}, {"end", nullptr}}},
                      {"law", {{"name", "fixed"}, {"adaptive", false}, {"sensitivity_per_step", nullptr},
                               {"time_constant_s", nullptr}, {"frequency_dac", nullptr}}}}},
      {"holdover", {{"active", false}, {"limit_ns", 1000}, {"seconds_since_good", 0}, {"time_error_ns", nullptr},
                    {"time_error_bound_ns", nullptr}, {"seconds_until_limit", nullptr}, {"frequency", nullptr},
                    {"frequency_error", nullptr}, {"ageing_per_day", nullptr}}},
      {"reference", {{"name", "GLONASS+GPS"}, {"ptp_slave", false}, {"last_second", now}}},
      {"alarm", {{"active", false}, {"reason", nullptr}, {"since_date", "13.12.2026"}, {"since_time", "05:30:01"}}},
      {"antenna", {{"code", 7}, {"state", "Ok"}}},
      {"leap_second", {{"tai_offset_s", 37}, {"tai_text", "37"}, {"last_leap", "01.01.2017"}, {"leap_time_s", 37}}},
      {"fpga", {{"image", "master"}, {"confirmed", true}, {"signature", "A5"}, {"one_step", false}}},
      {"status_files", {{"offset_ns", -10}, {"mean_offset_ns", -2}, {"jitter_ns", 7}}},
      {"dac_minutes", dac},
      {"warnings", 0},
  };
}

// One case of the presentation test: a change to the quiet status and what the page must then
// show.
struct Presentation {
  const char* name;
  // A captureless lambda, so it converts to this plain function pointer. It edits the quiet status
  // in place.
  void (*change)(Json& status);
  const char* state;                                   // the banner's word
  // Each text only has to appear somewhere in the banner's collapsed text.
  std::vector<std::string> banner_texts;               // shown in the banner
  // Each cell's whole collapsed text must equal this exactly. Fields not listed are not checked.
  std::map<std::string, std::string> texts;            // field -> its text
  std::map<std::string, std::string> attention;        // field -> "warn" or "bad"; no other field marked
};

// The page's presentation of one status.json: the state in the banner, the
// texts of the figures with their units, and which figures are marked.
TEST(PagePresentation, ShowsTheStateTimesUnitsAndMarksOnlyWhatNeedsAttention) {
  ASSERT_TRUE(std::filesystem::exists(kChromium)) << "the page test needs Debian's chromium";
  const long long now = static_cast<long long>(std::time(nullptr));
  // Expected texts trace the status's numbers. daemon.started is now-4000, and 4000 s = 66 min 40
  // s. ramdisk free_bytes 12345678 / 1048576 is about 11.77, shown as "11.8 MiB". Null figures
  // show as "—".
  const Presentation cases[] = {
      {"qualified and quiet", [](Json&) {}, "QUALIFIED", {"on GLONASS+GPS", "offset -10 ns", "jitter 7 ns"},
       {{"status_files.offset_ns", "-10 ns"}, {"discipline.dac", "32748 of 65535"},
        {"discipline.headroom.trend_steps_per_day", "2.5 steps/day"}, {"discipline.headroom.trend_minutes", "65 min"},
        {"discipline.headroom.days_to_end", "—"}, {"alarm.active", "no"}, {"alarm.reason", "—"},
        {"holdover.active", "no"}, {"leap_second.tai_offset_s", "37 s"},
        {"daemon.started", "66 min 40 s since " + date_time(now - 4000, 0) + " UTC"}},
       {}},
      {"unqualified, counting good seconds",
       [](Json& s) {
         // update merges into the quiet object, so needed_seconds stays 60 and good_seconds 12
         // shows as "12 of 60 s".
         s["qualification"].update(Json{{"qualified", false}, {"reference_qualified", false},
                                        {"reason_code", "counting"}, {"reason", "12 of 60 good seconds"},
                                        {"good_seconds", 12}, {"counting", true}, {"seconds_until_qualifiable", 48}});
       },
       "UNQUALIFIED", {"Reason: 12 of 60 good seconds", "Qualifiable in 48 s at the earliest"},
       {{"qualification.good_seconds", "12 of 60 s"}, {"qualification.seconds_until_qualifiable", "48 s"}},
       {}},
      {"holdover with its countdown",
       [](Json& s) {
         s["qualification"].update(Json{{"qualified", false}, {"reference_qualified", false},
                                        {"reason_code", "no_pulse"}, {"reason", "no pulse"}, {"good_seconds", 0},
                                        {"seconds_until_qualifiable", 60}});
         // 125 s shows as "2 min 05 s", with the seconds zero-padded. 11400.5 s is 3×3600 + 10×60
         // plus a fraction, shown as "3 h 10 min". time_error_ns 12.345 shows as "12.3 ns".
         s["holdover"].update(Json{{"active", true}, {"seconds_since_good", 125}, {"time_error_ns", 12.345},
                                   {"time_error_bound_ns", 40.2}, {"seconds_until_limit", 11400.5}});
       },
       "HOLDOVER",
       {"for 2 min 05 s", "time error 12.3 ns, bound 40.2 ns of the 1000 ns limit", "limit in 3 h 10 min",
        "Reason: no pulse", "Qualifiable in 60 s at the earliest"},
       {{"holdover.seconds_since_good", "2 min 05 s"}, {"holdover.time_error_ns", "12.3 ns"},
        {"holdover.seconds_until_limit", "3 h 10 min"}},
       {{"holdover.active", "warn"}, {"holdover.seconds_since_good", "warn"},
        {"holdover.time_error_bound_ns", "warn"}, {"holdover.seconds_until_limit", "warn"}}},
      {"holdover past its limit",
       [](Json& s) {
         s["qualification"].update(Json{{"qualified", false}, {"reason_code", "no_pulse"}, {"reason", "no pulse"}});
         // The bound of 1500 ns is above the quiet limit_ns of 1000, and seconds_until_limit is 0.
         // The expected marks turn those two to "bad", while the others stay "warn".
         s["holdover"].update(Json{{"active", true}, {"seconds_since_good", 7200}, {"time_error_ns", 900.0},
                                   {"time_error_bound_ns", 1500.0}, {"seconds_until_limit", 0}});
       },
       "HOLDOVER", {"for 2 h 00 min", "limit passed"}, {{"holdover.seconds_until_limit", "0 s"}},
       {{"holdover.active", "warn"}, {"holdover.seconds_since_good", "warn"},
        {"holdover.time_error_bound_ns", "bad"}, {"holdover.seconds_until_limit", "bad"}}},
      {"alarm, antenna short, headroom and warnings",
       [](Json& s) {
         s["alarm"].update(Json{{"active", true}, {"reason", "no usable reference"}});
         s["antenna"] = Json{{"code", 5}, {"state", "Short"}};
         s["fpga"]["confirmed"] = false;
         // 18.31 days shows as "18.3 days", marked "warn" like the other non-fatal items of this
         // case.
         s["discipline"]["headroom"].update(Json{{"days_to_end", 18.31}, {"end", "low"}});
         s["warnings"] = 2;
       },
       "QUALIFIED", {"ALARM: no usable reference"},
       {{"alarm.active", "yes"}, {"alarm.reason", "no usable reference"}, {"antenna.state", "Short"},
        {"discipline.headroom.days_to_end", "18.3 days"}, {"warnings", "2"}},
       {{"alarm.active", "bad"}, {"alarm.reason", "bad"}, {"antenna.state", "bad"}, {"fpga.confirmed", "warn"},
        {"discipline.headroom.days_to_end", "warn"}, {"warnings", "warn"}}},
      {"the GNSS guard suspecting a drag",
       [](Json& s) {
         // size -151.25 with size_unit "ns" is expected as "-151 ns", with the fraction dropped.
         s["gnss_guard"] = Json{{"trust", "suspect"}, {"check", "drift"}, {"size", -151.25}, {"size_unit", "ns"},
                                {"holdover_bound_ns", 42.5}, {"agreed_s", 0}};
         s["alarm"].update(Json{{"active", true}, {"reason", "GNSS integrity"}});
       },
       "QUALIFIED", {"ALARM: GNSS integrity"},
       {{"gnss_guard.trust", "suspect"}, {"gnss_guard.check", "drift"}, {"gnss_guard.size", "-151 ns"},
        {"gnss_guard.holdover_bound_ns", "42.5 ns"}, {"gnss_guard.agreed_s", "0 s"}},
       {{"alarm.active", "bad"}, {"alarm.reason", "bad"}, {"gnss_guard.trust", "bad"}, {"gnss_guard.check", "bad"},
        {"gnss_guard.size", "bad"}}},
      {"the GNSS guard recovering from a time-code jump",
       [](Json& s) {
         // Here the size unit is seconds, so 3600 shows as "3600 s", and agreed_s 125 as "2 min 05
         // s".
         s["gnss_guard"] = Json{{"trust", "recovering"}, {"check", "time_code"}, {"size", 3600}, {"size_unit", "s"},
                                {"holdover_bound_ns", 12.0}, {"agreed_s", 125}};
       },
       "QUALIFIED", {},
       {{"gnss_guard.trust", "recovering"}, {"gnss_guard.check", "time_code"}, {"gnss_guard.size", "3600 s"},
        {"gnss_guard.holdover_bound_ns", "12 ns"}, {"gnss_guard.agreed_s", "2 min 05 s"}},
       {{"gnss_guard.trust", "warn"}, {"gnss_guard.check", "warn"}, {"gnss_guard.size", "warn"}}},
      {"the GNSS guard trusting the receiver",
       [](Json& s) {
         // Null check and size show as "—", and a trusted guard marks nothing.
         s["gnss_guard"] = Json{{"trust", "trusted"}, {"check", nullptr}, {"size", nullptr}, {"size_unit", nullptr},
                                {"holdover_bound_ns", 8.25}, {"agreed_s", 0}};
       },
       "QUALIFIED", {},
       {{"gnss_guard.trust", "trusted"}, {"gnss_guard.check", "—"}, {"gnss_guard.size", "—"},
        {"gnss_guard.holdover_bound_ns", "8.25 ns"}},
       {}},
      {"the RAM disk's free space",
       [](Json& s) { s["ramdisk"] = Json{{"free_bytes", 12345678}, {"free_inodes", 4000}}; }, "QUALIFIED", {},
       {{"ramdisk.free_bytes", "11.8 MiB"}, {"ramdisk.free_inodes", "4000"}}, {}},
  };
  // page_showing gives each case its own root, profile and server, so no case sees another's
  // status.
  for (const Presentation& c : cases) {
    SCOPED_TRACE(c.name);
    Json status = quiet_status(now);
    c.change(status);
    // An empty DOM means the page never showed this status, and nothing else in the case could be
    // checked.
    const std::string dom = page_showing(status);
    ASSERT_FALSE(dom.empty());
    EXPECT_EQ(element_with(dom, "id=\"state\"").text, c.state);
    const std::string banner = element_with(dom, "id=\"banner\"").text;
    for (const std::string& text : c.banner_texts) EXPECT_NE(banner.find(text), std::string::npos) << text << " in " << banner;
    for (const auto& [field, text] : c.texts) EXPECT_EQ(field_cell(dom, field).text, text) << field;
    // Marks on exactly the fields named.
    const std::regex marked(R"re(data-field="([^"]+)"[^>]*?data-attention="([^"]*)")re");
    std::map<std::string, std::string> marks;
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), marked); it != std::sregex_iterator(); ++it) {
      marks[(*it)[1].str()] = (*it)[2].str();
    }
    // Comparing whole maps fails on a mark that is missing, a mark of the wrong level, and a mark
    // on an unlisted field.
    EXPECT_EQ(marks, c.attention);
    // Without the guard (it is off) the page has no trace of it.
    if (!status.contains("gnss_guard")) {
      // Both the JSON key and the human label are searched, so no hidden cell or heading of the
      // guard may remain.
      EXPECT_EQ(dom.find("gnss_guard"), std::string::npos);
      EXPECT_EQ(dom.find("GNSS guard"), std::string::npos);
    }
    // The time in UTC and in the daemon's local time, an hour ahead.
    const std::string time = field_cell(dom, "time").text;
    // An offset of 3600 s appears as "UTC+01:00" after the local time.
    EXPECT_EQ(time, date_time(now, 0) + " UTC " + date_time(now, 3600) + " local (UTC+01:00)");
  }
}

TEST(PagePresentation, AStatusThatIsNoLongerWrittenIsMarkedWithItsAge) {
  ASSERT_TRUE(std::filesystem::exists(kChromium)) << "the page test needs Debian's chromium";
  // An hour old, so the page has to judge the status stale from its time alone.
  const long long hour_ago = static_cast<long long>(std::time(nullptr)) - 3600;
  const std::string dom = page_showing(quiet_status(hour_ago));
  const Element age = element_with(dom, "id=\"age\"");
  EXPECT_NE(age.tag.find("data-attention=\"bad\""), std::string::npos) << age.tag;
  EXPECT_NE(age.text.find(" old: the daemon has not written it since"), std::string::npos) << age.text;
  // Without a RAM disk object its card stays hidden and its cells empty.
  EXPECT_NE(element_with(dom, "id=\"ramdisk-card\"").tag.find("hidden"), std::string::npos);
  // A hidden card's cells must have no data-value either, so the whole-page value check never
  // looks up a ramdisk path that status.json lacks.
  EXPECT_EQ(field_cell(dom, "ramdisk.free_bytes").tag.find("data-value"), std::string::npos);
}

// Only the page's files and the RAM-disk files it reads are served.
TEST(PageServer, ServesOnlyThePageAndItsRamDiskFiles) {
  // Only the mapping from request to path is checked; these two directories are prefixes of the
  // expected answers.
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
    // page_file_for gives an optional path; value_or("") turns a refusal into the "" the cases
    // expect.
    const auto file = page_file_for(c.request, page, root);
    EXPECT_EQ(file.value_or(""), c.file) << c.request;
  }
}

}  // namespace
}  // namespace solvane
