// Text from programs, settings files and the bus is bytes, not UTF-8. A byte
// that is not UTF-8 (a Latin-1 "é" in ntptime's date line, say) anywhere a
// program or file can put it must leave status.json parseable JSON and the
// metrics valid text format, and the worker running; the appliance's own
// status files keep the bytes as they came.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "board/spi_server.h"
#include "daemon/pps_thread.h"
#include "settings/settings.h"
#include "hw/register_command.h"
#include "telemetry/document.h"
#include "telemetry/publisher.h"
#include "telemetry/text_encoding.h"
#include "panel/monitor.h"
#include "status/status_files.h"
#include "testing/fake_clock.h"
#include "testing/metrics_format.h"
#include "testing/recording_runner.h"
#include "testing/register_board.h"
#include "testing/temp_root.h"
#include "timing/offset_filter.h"
#include "timing/time_transfer.h"

namespace solvane {
namespace {

constexpr const char* kBootCfg = "/mnt/D/usr/bin/Solvane/boot.cfg";
constexpr const char* kStatusJson = "/ramcache/solvane/status.json";
constexpr const char* kMetrics = "/ramcache/solvane/solvane.prom";
// U+FFFD as UTF-8: what a byte that is not UTF-8 becomes in the documents.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

std::string ntptime_report(const std::string& date) {
  return "ntp_gettime() returns code 0 (OK)\n  time ec9b3f2f.2d1a8000  Fri, " + date +
         " (.176197),\n  maximum error 1234 us, estimated error 5 us, TAI offset 37\n";
}

std::string clockvar_report(const std::string& device) {
  return "associd=0 status=0000 , device=\"" + device +
         "\",\npoll=16, noreply=0, badformat=0, baddata=0,\n"
         "timecode=\"$GPRMC,204103.00,A,5546.1234,N,03737.5678,E,0.0,0.0,041226,,*6A\",\n";
}

std::string peer_table(const std::string& refid) {
  return "     remote           refid      st t when poll reach   delay   offset  jitter\n"
         "==============================================================================\n"
         "*GPS_NMEA(0)     " + refid + "            0 l    8   16  377    0.000    0.123   0.010\n";
}

// Every program of a handled second and a monitor pass answers as on a
// good appliance; a case then puts bytes that are not UTF-8 into one of
// them or into a settings file.
class OutsideTextTest : public ::testing::Test {
 protected:
  OutsideTextTest() : platform(tmp.root(), clock, runner), d(platform, registers), spi(tmp.path("/dev/spidev1.0"), fpga) {
    tmp.make_gpio({19, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 85, 86, 87, 88, 96, 106, 118, 176});
    for (int line : {79, 85, 86, 87, 88, 176}) tmp.set_gpio(line, 1);
    std::filesystem::create_directories(tmp.path("/ramcache/solvane"));
    tmp.write("/ramcache/solvane/errorlog.log", "");
    tmp.write(kBootCfg, "[ALARMCTRL]\n1\n[Emulator]\n0\n");
    tmp.write("/mnt/D/usr/bin/Solvane/max_jitter", "5000\n");
    tmp.write("/mnt/D/usr/bin/Solvane/max_offset", "100\n");
    clock.set(2026, 12, 4, 20, 41, 3);
    runner.answer("ntptime", ntptime_report("Dec  4 2026 20:41:03.176,"));
    runner.answer("ntpq -c clockvar", clockvar_report("NMEA GPS Clock"));
    runner.answer("ntpq -p", peer_table(".GPS."));
    runner.answer("ntpq -c rv", "tai=37, leapsec=201701010000, expire=202812280000\n");
    runner.answer("gnssconf info", "receiver: simulated\nnavigation: GPS\n");
    runner.answer(tmp.path("/usr/bin/ptpstat") + " -s", "slave");
    // The worker's working directory, where the settings leave options_control.
    std::filesystem::create_directories(tmp.path("/usr/bin/Solvane"));
    previous_dir = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path("/usr/bin/Solvane"));
  }
  ~OutsideTextTest() override { std::filesystem::current_path(previous_dir); }

  // What the worker does from its start to its first published pass: the
  // PPS thread's start (start time, settings), the monitor's constellation
  // query, one handled second, one monitor pass.
  void run_worker_start() {
    ControlTime(d, TimeField::Event_Time);
    read_settings(d);
    query_constellation(d);
    per_second_sequence(d, insight);
    monitor_pass(d, insight);
  }

  // Both documents as a reader finds them: JSON that parses, a valid
  // metrics text.
  Json documents() const {
    const std::string metrics = tmp.read(kMetrics);
    EXPECT_EQ(metrics_format_error(metrics), "");
    const std::string json = tmp.read(kStatusJson);
    EXPECT_TRUE(well_formed_utf8(json));
    const Json status = Json::parse(json, nullptr, false);
    EXPECT_FALSE(status.is_discarded()) << json;
    return status;
  }

  TempRoot tmp;
  FakeClock clock;
  RecordingRunner runner;
  Platform platform;
  RegisterCommand registers{platform.root};
  Daemon d;
  Insight insight;  // the worker's, handed to the PPS thread and the monitor
  RegisterBoard fpga;
  SpiServer spi;
  std::filesystem::path previous_dir;
};

struct OutsideCase {
  const char* name;
  std::function<void(OutsideTextTest&, RecordingRunner&, TempRoot&)> spoil;
};

}  // namespace

// Access for the case table (the fixture's members are protected).
class OutsideTextCases : public OutsideTextTest, public ::testing::WithParamInterface<int> {
 public:
  RecordingRunner& recording() { return runner; }
  TempRoot& board() { return tmp; }
  Daemon& daemon() { return d; }
};

namespace {

const OutsideCase kCases[] = {
    {"ntptime date line in Latin-1",
     [](OutsideTextTest&, RecordingRunner& r, TempRoot&) {
       r.answer("ntptime", ntptime_report("D\xE9" "c  4 2026 20:41:03.176,"));
     }},
    {"ntptime time word with broken sequences",
     [](OutsideTextTest&, RecordingRunner& r, TempRoot&) {
       r.answer("ntptime", ntptime_report("Dec  4 2026 \xC3\x28\xE2\x82\xFF\xF4\x90\x80\x80:41.5,"));
     }},
    {"ntpq reference id and device",
     [](OutsideTextTest&, RecordingRunner& r, TempRoot&) {
       r.answer("ntpq -p", peer_table(".GP\xE9."));
       r.answer("ntpq -c clockvar", clockvar_report("NMEA GPS Horloge \xE9t\xE9"));
     }},
    {"ntpq leap second report",
     [](OutsideTextTest&, RecordingRunner& r, TempRoot&) {
       r.answer("ntpq -c rv", "tai=3\xE9, leapsec=2017\xE9" "1010000\nleap\xFF=00\n");
     }},
    {"gnssconf navigation line",
     [](OutsideTextTest&, RecordingRunner& r, TempRoot&) {
       r.answer("gnssconf info", "receiver: r\xE9" "cepteur\nnavigation: GPS \xE9\xFE\xFF\n");
     }},
    {"ptpstat in PTP slave mode",
     [](OutsideTextTest& t, RecordingRunner& r, TempRoot& b) {
       static_cast<OutsideTextCases&>(t).daemon().fpga.ptpSlaveMode = 1;
       r.answer(b.path("/usr/bin/ptpstat") + " -s", "sl\xE9ve");
     }},
    {"boot settings and limit files",
     [](OutsideTextTest&, RecordingRunner&, TempRoot& b) {
       b.write(kBootCfg,
               "[ALARMCTRL]\n1\xE9\n[Emulator]\n\xE9\n[HOLDOVER_LIMIT_NS]\n5\xE9\n[DAC_GAIN_PER_STEP]\n\xFF\n");
       b.write("/mnt/D/usr/bin/Solvane/max_jitter", "50\xE9\n");
       b.write("/mnt/D/usr/bin/Solvane/max_offset", "\xE9\xE9\n");
     }},
};

}  // namespace

TEST_P(OutsideTextCases, DocumentsStayValid) {
  const OutsideCase& c = kCases[GetParam()];
  SCOPED_TRACE(c.name);
  c.spoil(*this, runner, tmp);
  run_worker_start();
  const Json status = documents();
  EXPECT_EQ(status["format_version"], 1);
  EXPECT_FALSE(status["status_files"].is_null());
}

INSTANTIATE_TEST_SUITE_P(Sources, OutsideTextCases, ::testing::Range(0, static_cast<int>(std::size(kCases))),
                         [](const auto& test) {
                           std::string name = kCases[test.param].name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

namespace {

// The Latin-1 month of ntptime's date line: U+FFFD in status.json, the byte
// itself in the appliance's status files.
TEST_F(OutsideTextTest, Latin1DateIsReplacedInTheDocumentsAndKeptInTheStatusFiles) {
  runner.answer("ntptime", ntptime_report("D\xE9" "c  4 2026 20:41:03.176,"));
  run_worker_start();
  const Json status = documents();
  const std::string shown = std::string("D") + kReplacement + "c 4 2026";
  EXPECT_EQ(status["status_files"]["date"], shown);
  EXPECT_EQ(status["status_files"]["start_date"], shown);
  EXPECT_EQ(status["alarm"]["since_date"], shown);
  EXPECT_NE(tmp.read("/ramcache/solvane/snmp.txt").find("date D\xE9" "c 4 2026\n"), std::string::npos);
  EXPECT_NE(tmp.read("/ramcache/solvane/ntp_data.txt").find("<td><b>D\xE9" "c 4 2026</b></td>"),
            std::string::npos);
}

// Every text of the shared record that reaches a document, spoilt at once:
// label values of the metrics carry U+FFFD and their escapes.
TEST_F(OutsideTextTest, EveryPublishedTextField) {
  CommandOut& out = d.Command_Out;
  out.Ntp_Date.set("\xE9\xE9\xE9 \xFF 2026 20:41:\xC0\xAF");
  out.Event_Time.set("\xFE\xFF \"\\\n 2026 \xED\xA0\x80");
  out.Tai_Text.set("3\xE9");
  out.Leap_Date.set("Ao\xFBt 1 2017");
  out.Ref_Name.set("GPS\xE9\"\\\n");
  out.Gnss_Name.set("GPS\xE9\"\\\n");
  d.qual.Sync_En = 1;
  d.fpga.cfgOk = 1;
  filter_offset(d);
  if (const auto shown = FileWrite(d, 1, HandledSecond{})) note_status_figures(insight, *shown);
  insight_second(d, insight, SecondVerdict::none);
  const Json status = documents();
  EXPECT_EQ(status["reference"]["name"], std::string("GPS") + kReplacement + "\"\\\n");
  EXPECT_EQ(status["leap_second"]["tai_text"], std::string("3") + kReplacement);
  const std::string metrics = tmp.read(kMetrics);
  EXPECT_NE(metrics.find(std::string("solvane_reference_info{name=\"GPS") + kReplacement + "\\\"\\\\\\n\"} 1\n"),
            std::string::npos)
      << metrics;
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::string text;
};

const Utf8Case kUtf8[] = {
    {"ASCII", "Dec 4 2026", "Dec 4 2026"},
    {"two-byte e acute", "D\xC3\xA9" "c", "D\xC3\xA9" "c"},
    {"four-byte sequence", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"Latin-1 e acute", "D\xE9" "c", "D\xEF\xBF\xBD" "c"},
    {"lone continuation bytes", "\x80\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"sequence cut at the end", "a\xE2\x82", "a\xEF\xBF\xBD"},
    {"sequence broken by ASCII", "\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
    {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"overlong three bytes", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"bytes F5 to FF", "\xF5\xFE\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"NUL and control bytes kept", std::string("a\0\x01\x1B", 4), std::string("a\0\x01\x1B", 4)},
};

TEST(ValidUtf8, ReplacesEachIllFormedSequence) {
  for (const Utf8Case& c : kUtf8) {
    SCOPED_TRACE(c.name);
    const std::string text = valid_utf8(c.bytes);
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(well_formed_utf8(text));
    EXPECT_EQ(well_formed_utf8(c.bytes), c.bytes == c.text);
  }
}

struct MetricsCase {
  const char* name;
  std::string text;
  bool valid;
};

const MetricsCase kMetricsTexts[] = {
    {"empty", "", true},
    {"help, type and a sample", "# HELP a_b Help \\\\ text\\n\n# TYPE a_b gauge\na_b 1\n", true},
    {"labels with every escape", "a{x=\"q\\\"b\\\\s\\nl\",y=\"\xC3\xA9\"} -1.5e-09\n", true},
    {"trailing comma in labels", "a{x=\"1\",} 2\n", true},
    {"special values", "a NaN\nb +Inf\nc -Inf\n", true},
    {"time stamp", "a 1 1700000000000\n", true},
    {"no line feed at the end", "a 1", false},
    {"Latin-1 in a label", "a{x=\"\xE9\"} 1\n", false},
    {"unknown escape", "a{x=\"\\t\"} 1\n", false},
    {"unescaped quote", "a{x=\"a\"b\"} 1\n", false},
    {"label value not closed", "a{x=\"a} 1\n", false},
    {"no value", "a{x=\"a\"}\n", false},
    {"value no number", "a x\n", false},
    {"name starts with a digit", "1a 1\n", false},
    {"unknown type", "# TYPE a number\n", false},
    {"bad escape in help", "# HELP a \\q\n", false},
};

TEST(MetricsFormat, CheckerTellsValidTextsFromInvalid) {
  for (const MetricsCase& c : kMetricsTexts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(metrics_format_error(c.text).empty(), c.valid) << metrics_format_error(c.text);
  }
}

}  // namespace
}  // namespace solvane
