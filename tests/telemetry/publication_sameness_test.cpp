// The publication keeps its document from one second to the next and
// updates it in place, and writes the metrics into a kept text: what it
// writes must stay byte for byte what a new document built for the state
// alone gives.
// Every state of the table is published after the one before it, forwards
// and backwards, so each part that comes, goes or changes its kind (null,
// number, text, object) does so in both directions.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "hw/register_command.h"
#include "telemetry/document.h"
#include "telemetry/status_text.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/temp_root.h"
#include "timing/discipline_law.h"
#include "timing/gnss_guard.h"

namespace solvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::int32_t kMaxI32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMinI32 = std::numeric_limits<std::int32_t>::min();

// Both sides of each status.json comparison go through this. It indents by one space, keeps
// non-ASCII bytes unescaped, turns invalid UTF-8 into U+FFFD instead of throwing, and adds the
// final line feed.
std::string dumped(const Json& doc) { return doc.dump(1, ' ', false, Json::error_handler_t::replace) + "\n"; }

// A full set of status-file figures, so every text and number of the status_files part has a
// value.
StatusFigures plain_figures() {
  StatusFigures f;
  f.date = "Dec 4 2026";
  f.time = "20:41:03";
  f.tai_text = "37";
  f.leap_date = "Jan 1 2017";
  f.ref_name = "GPS";
  f.start_date = "Dec 4 2026";
  f.start_time = "20:00:00";
  f.antenna = "Ok";
  f.offset = 20;
  f.mean_offset = 18;
  f.jitter = 3;
  f.emulation = true;
  f.ptp.req_sec = 3;
  f.ptp.req_avg_sec = 3.25f;
  // 5000000000 does not fit in 32 bits, so a narrower path anywhere would show as a difference.
  f.ntp.resp_day = 5000000000ULL;
  f.ntp.resp_avg_hour = 0.1f;
  return f;
}

// Eight counters at the largest 64-bit value and six floats: the largest, its negative, the
// smallest normal, the smallest subnormal, NaN and infinity. They are given in PacketFigures'
// field order.
PacketFigures largest_packets() {
  constexpr float kMaxF = FLT_MAX;
  return {kMaxU64, kMaxU64, kMaxU64, kMaxU64, kMaxU64, kMaxU64, kMaxU64, kMaxU64,
          kMaxF,   -kMaxF,  FLT_MIN, FLT_TRUE_MIN, std::numeric_limits<float>::quiet_NaN(),
          std::numeric_limits<float>::infinity()};
}

// The states' table sets the fixture's daemon and insight directly.
class PublicationSameness : public ::testing::Test {
 public:
  // The clock starts fixed, so each state reads the same now() until a test advances it.
  PublicationSameness() : platform(tmp.root(), clock, runner), d(platform, registers) {
    clock.set(2026, 12, 4, 20, 41, 3);
  }

  // Every figure the document shows back to one state: no status files
  // yet, no second handled, the guard off.
  void reset() {
    // Each state starts from here, so it changes only what it sets. kept, kept_text and
    // kept_metrics are not reset: they carry the previous state's output into the next comparison.
    in.settings = InsightSettings{};
    in.started = clock.now() - 100;
    in.figures.reset();
    in.second = SecondFigures{};
    in.last_second = 0;
    in.last_good = 0;
    in.trend = DacTrend{};
    in.holdover.reset();
    in.warnings = 0;
    CommandOut& out = d.Command_Out;
    out.Tai_Text.set("37");
    out.Leap_Date.set("Jan 1 2017");
    out.Gnss_Name.set("GPS");
    out.Ref_Name.set("GPS");
    out.Antenna_State = 7;
    d.fpga.cfgOk = 1;
    d.fpga.ptpSlaveMode = 0;
    d.fpga.oneStep = 0;
    d.alarm.Alarm = 0;
    d.qual.Sync_En = 0;
    d.transfer.Leap_Time = 0;
    d.guard.on = false;
    d.guard.trust = static_cast<std::int32_t>(GnssTrust::trusted);
    d.guard.check = static_cast<std::int32_t>(GnssCheck::none);
    d.guard.size = 0.0;
    d.guard.holdover_bound_ns = 0.0;
    d.guard.agreed_s = 0;
    d.ramdisk.free_bytes = -1;
    d.ramdisk.free_inodes = -1;
    d.ramdisk.low = false;
    d.ramdisk.write_failures = 0;
    d.ramdisk.graph_files_removed = 0;
    d.settings.RAMDISK_MIN_FREE_KB = 4096;
    d.settings.RAMDISK_MIN_FREE_INODES = 512;
  }

  // A handled, qualified second at now after an hour of them.
  void qualified() {
    // An hour of counted seconds (sync_count 60 here) with a good verdict and a 20 ns offset at
    // DAC 32000, plus the plain status files.
    d.qual.Sync_En = 1;
    in.second.sync_count = 60;
    in.second.verdict = SecondVerdict::good;
    in.second.Sync_Offset = 20;
    in.second.Save_Sync = 32000;
    in.last_second = clock.now();
    in.last_good = clock.now();
    in.figures = plain_figures();
  }

  void trend_of_minutes(int minutes, int dac_step) {
    // Writes minutes+1 points, one a minute, the last one minute before now. For (5, -1): points
    // from now-360 to now-60, with the DAC falling from 32000 to 31995.
    const std::time_t start = clock.now() - 60 * (minutes + 1);
    for (int m = 0; m <= minutes; ++m) in.trend.add_second(start + 60 * m, 32000 + m * dac_step);
  }

  void adaptive_law(std::vector<double> values) {
    // law_table()[1] is used as the adaptive law. Its values may be fewer than its figures, as in
    // the "figures short" state.
    in.second.law = &law_table()[1];
    in.second.law_values = std::move(values);
  }

  void guard(GnssTrust trust, GnssCheck check, double size) {
    d.guard.on = true;
    d.guard.trust = static_cast<std::int32_t>(trust);
    d.guard.check = static_cast<std::int32_t>(check);
    d.guard.size = size;
    // The bound and agreement time are fixed, so states differ only in trust, check and size.
    d.guard.holdover_bound_ns = 123.456;
    d.guard.agreed_s = 42;
  }

  // The kept document and metrics after this state equal those built
  // anew for it.
  void expect_same(const std::string& state) {
    // Three comparisons per state. The new document is checked against the kept one updated in
    // place, then against kept_text's dump of it, and metrics_text of the new document is checked
    // against write_metrics_text into the kept string.
    const Json whole = status_document(d, in, clock.now());
    // kept still holds the shape of the last state published, so this shows whether parts are
    // filled, changed or dropped in place.
    update_status_document(kept, d, in, clock.now());
    EXPECT_EQ(dumped(whole), dumped(kept)) << state << ": status.json, updated in place";
    EXPECT_EQ(dumped(whole), kept_text.make(kept)) << state << ": status.json's text, the plot's kept";
    // kept_metrics still holds the previous state's text; the equality below holds only if the
    // write leaves none of it behind.
    write_metrics_text(kept, kept_metrics);
    EXPECT_EQ(metrics_text(whole), kept_metrics) << state << ": metrics, in the kept text";
  }

  TempRoot tmp;
  FakeClock clock;
  RecordingRunner runner;
  Platform platform;
  RegisterCommand registers{platform.root};
  Daemon d;
  Insight in;
  Json kept;
  StatusText kept_text;
  std::string kept_metrics;
};

struct State {
  const char* name;
  std::function<void(PublicationSameness&)> set;
};

const std::vector<State>& states() {
  using T = PublicationSameness;
  // Built once and kept static; each entry changes the fixture after reset().
  static const std::vector<State> table = {
      {"nothing yet", [](T&) {}},
      {"qualified", [](T& t) { t.qualified(); }},
      {"counting, no status files", [](T& t) {
         // A handled, good second without status files: in.figures stays empty.
         t.in.second.sync_count = 17;
         t.in.second.verdict = SecondVerdict::good;
         t.in.last_second = t.clock.now();
       }},
      {"status files without emulation or TAI offset", [](T& t) {
         t.qualified();
         // emulation is made absent, not false, and the TAI text is empty.
         t.in.figures->emulation.reset();
         t.in.figures->tai_text = "";
       }},
      {"texts empty", [](T& t) {
         t.qualified();
         StatusFigures& f = *t.in.figures;
         f.date = f.time = f.tai_text = f.leap_date = f.ref_name = f.start_date = f.start_time = f.antenna = "";
         t.d.Command_Out.Tai_Text.set("");
         t.d.Command_Out.Leap_Date.set("");
         t.d.Command_Out.Ref_Name.set("");
       }},
      {"texts not UTF-8, control bytes and quotes", [](T& t) {
         t.qualified();
         StatusFigures& f = *t.in.figures;
         // A Latin-1 byte. dumped and the metrics both must turn it into U+FFFD.
         f.date = "D\xE9" "c 4 2026";
         f.time = "\xF0\x9F\x98";  // a sequence broken off
         f.leap_date = "\xC0\xAF\xED\xA0\x80";  // overlong, surrogate
         f.ref_name = "\"G\\P\"S\n";
         // Built with its length so the NUL in the middle is kept.
         f.start_date = std::string("a\0b", 3);
         // Control bytes that JSON must escape, with tab, carriage return, backspace and form feed
         // among them.
         f.start_time = "\x01\x1F\x7F\t\r\b\f";
         f.antenna = "\xFF\xFE";
         f.tai_text = "37\xB0";
         t.d.Command_Out.Ref_Name.set("\"\\\n\xFF");
         t.d.Command_Out.Leap_Date.set("\xE2\x82\xAC 2017");  // well-formed: kept
         t.d.Command_Out.Tai_Text.set("\x80");
         t.d.alarm.Alarm = 1;
       }},
      {"largest values", [](T& t) {
         t.qualified();
         // Each counter at one end of its range, so no figure overflows unseen in the document or
         // the metrics.
         t.in.second.sync_count = kMaxI32;
         t.in.second.Sync_Offset = kMinI32;
         t.in.second.Summ = kMaxI32;
         t.in.second.Intg = kMinI32;
         t.in.second.DAC_VOLTAGE = kMaxI32;
         t.in.second.Save_Sync = 65535;
         t.in.started = std::numeric_limits<std::time_t>::max() / 2;
         t.in.warnings = kMaxU64;
         StatusFigures& f = *t.in.figures;
         f.offset = std::numeric_limits<long>::max();
         f.mean_offset = std::numeric_limits<long>::min();
         f.jitter = -1;
         f.tai_text = "9223372036854775807";
         f.ptp = largest_packets();
         f.ntp = largest_packets();
         t.d.Command_Out.Tai_Text.set("99999999999999999999");  // no whole number: out of range
         t.d.Command_Out.Antenna_State = 255;
         t.d.transfer.Leap_Time = kMinI32;
         t.d.ramdisk.free_bytes = std::numeric_limits<std::int64_t>::max();
         t.d.ramdisk.free_inodes = 0;
         t.d.ramdisk.write_failures = kMaxU64;
         t.d.ramdisk.graph_files_removed = kMaxU64;
         t.d.settings.RAMDISK_MIN_FREE_KB = std::numeric_limits<std::int64_t>::max() / 1024;
         t.d.settings.RAMDISK_MIN_FREE_INODES = std::numeric_limits<std::int64_t>::max();
         // A holdover limit of 1e18 ns and DBL_MIN, the smallest normal double, as the DAC gain.
         t.in.settings.holdover_limit_ns = 1e18;
         t.in.settings.dac_gain_per_step = DBL_MIN;
       }},
      {"adaptive law, odd figures", [](T& t) {
         t.qualified();
         // NaN, negative zero and the smallest subnormal double as law figures.
         t.adaptive_law({kNaN, -0.0, 4.9406564584124654e-324});
       }},
      {"adaptive law, more odd figures", [](T& t) {
         t.qualified();
         // 1/3 needs all of its digits to come back the same, unlike the round figures of other
         // states.
         t.adaptive_law({DBL_MAX, -kInf, 1.0 / 3.0});
       }},
      {"adaptive law, figures short", [](T& t) {
         t.qualified();
         t.adaptive_law({0.1});
       }},
      {"trend of three hours and more", [](T& t) {
         t.qualified();
         // 201 points over 200 minutes, rising 3 steps a minute.
         t.trend_of_minutes(200, 3);
       }},
      {"trend of a few minutes", [](T& t) {
         t.qualified();
         t.trend_of_minutes(5, -1);
       }},
      {"holdover", [](T& t) {
         t.qualified();
         // The reference is lost: synchronisation is off and the last good second is 600 s old,
         // with a holdover start set.
         t.d.qual.Sync_En = 0;
         t.in.last_good = t.clock.now() - 600;
         t.in.holdover = HoldoverStart{12.5, 1e-11, 2e-12, 1e-17, 1e-18, true, 1e-13};
       }},
      {"holdover, figures not numbers", [](T& t) {
         t.qualified();
         t.d.qual.Sync_En = 0;
         t.in.last_good = t.clock.now() - 3;
         // Holdover start figures that are not finite, so the estimate's results may be NaN or
         // infinite too.
         t.in.holdover = HoldoverStart{kNaN, kInf, -kInf, kNaN, 0.0, true, kNaN};
       }},
      {"holdover, ageing unknown", [](T& t) {
         // Not qualified, so there are no status files. The last good second is a day old and the
         // last second 10 s old.
         t.d.qual.Sync_En = 0;
         t.in.last_good = t.clock.now() - 86400;
         t.in.last_second = t.clock.now() - 10;  // no pulse
         t.in.holdover = HoldoverStart{-3.0, -1e-9, 0.0, 0.0, 0.0, false, 0.0};
       }},
      {"PTP slave, image not confirmed, alarm", [](T& t) {
         t.qualified();
         t.d.fpga.ptpSlaveMode = 1;
         t.d.fpga.oneStep = 1;
         t.d.fpga.cfgOk = 0;
         t.d.alarm.Alarm = 1;
         // The reference name is the text NULL, which must stay a text and not become null.
         t.in.figures->ref_name = "NULL";
       }},
      {"guard on, trusted", [](T& t) {
         t.qualified();
         t.guard(GnssTrust::trusted, GnssCheck::none, 0.0);
       }},
      {"guard on, time code suspect", [](T& t) {
         t.qualified();
         t.d.alarm.Alarm = 1;
         t.guard(GnssTrust::suspect, GnssCheck::time_code, 2.0);
       }},
      {"guard on, recovering, size not a number", [](T& t) {
         // The guard is on but no second is qualified, with a size that is NaN and an infinite
         // bound.
         t.guard(GnssTrust::recovering, GnssCheck::phase_step, kNaN);
         t.d.guard.holdover_bound_ns = kInf;
       }},
      {"RAM disk measured and low", [](T& t) {
         t.qualified();
         // The RAM disk has no free bytes left, with 7 free inodes and three failed writes.
         t.d.ramdisk.free_bytes = 0;
         t.d.ramdisk.free_inodes = 7;
         t.d.ramdisk.low = true;
         t.d.ramdisk.write_failures = 3;
       }},
  };
  return table;
}

TEST_F(PublicationSameness, EveryStateForwardsAndBackwards) {
  const std::vector<State>& table = states();
  // The table forwards, then backwards: 40 publications from 20 states. The last state comes twice
  // in a row in the middle, which covers publishing an unchanged state again.
  std::vector<const State*> order;
  for (const State& s : table) order.push_back(&s);
  for (auto it = table.rbegin(); it != table.rend(); ++it) order.push_back(&*it);
  for (const State* s : order) {
    reset();
    s->set(*this);
    expect_same(s->name);
    // A second per publication, so the document's time changes each time, and started follows it
    // through reset().
    clock.advance_seconds(1);
  }
}

// Each state straight after every other: a part built in another state's
// shape is filled in place or dropped as it must be.
TEST_F(PublicationSameness, EveryStateAfterEveryOther) {
  const std::vector<State>& table = states();
  // 400 pairs, each state after itself too. first only updates kept and is not checked; second is
  // the state compared.
  for (const State& first : table) {
    for (const State& second : table) {
      reset();
      first.set(*this);
      update_status_document(kept, d, in, clock.now());
      reset();
      second.set(*this);
      expect_same(std::string(first.name) + ", then " + second.name);
    }
  }
}

// The plot's text is kept while its points stay the same, to the bit: a
// zero that changes its sign, or a minute that turns from a whole number
// into a float, is dumped again.
TEST(StatusText, PlotDumpedAgainWhenAPointChangesAtAll) {
  // Each plot differs from the one before only in the sign of a zero, in an integer turning into a
  // float, in a NaN's sign or in a byte that is not UTF-8. The last one goes back to empty.
  const std::vector<Json> plots = {
      Json::array(),
      Json::array({Json::array({1, 0.0})}),
      Json::array({Json::array({1, -0.0})}),
      Json::array({Json::array({1.0, -0.0})}),
      Json::array({Json::array({1.0, -0.0}), Json::array({2, kNaN})}),
      Json::array({Json::array({1.0, -0.0}), Json::array({2, -kNaN})}),
      Json::array({Json::array({1.0, -0.0}), Json::array({2, "\xFF"})}),
      Json::array(),
  };
  StatusText text;
  for (const Json& plot : plots) {
    Json doc = {{"time", 1}, {"dac_minutes", plot}, {"warnings", 0}};
    // Made twice: the second call must reuse the kept text and still match.
    EXPECT_EQ(dumped(doc), text.make(doc)) << plot.dump();
    EXPECT_EQ(dumped(doc), text.make(doc)) << plot.dump() << ", again";
  }
  // A document with no dac_minutes at all must also be dumped correctly after the plots.
  Json without_plot = {{"time", 1}};
  EXPECT_EQ(dumped(without_plot), text.make(without_plot));
}

// A metric's number as the metrics have always written it: printf's "%.10g".
std::string printf_number(double number) {
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", number);
  return text;
}

// The metrics' numbers are formatted without printf now: the same digits
// for any double, the rare ones and many drawn at random.
TEST_F(PublicationSameness, MetricNumbersAsPrintfWroteThem) {
  qualified();
  Json doc = status_document(d, in, clock.now());
  std::vector<double> numbers = {0.0, -0.0, 1.0, -1.0, 0.1, 1e-9, 123456789012.0, 1e10, 9999999999.5,
                                 99999.999995, 1e-5, 0.0001, 1e15, 1e16, 1e17, 1e-300, DBL_MAX, -DBL_MAX,
                                 DBL_MIN, 4.9406564584124654e-324, kInf, -kInf, kNaN, -kNaN};
  // A fixed seed, so every run checks the same numbers.
  std::mt19937_64 random(20261214);
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t bits = random();
    double number = 0.0;
    // Random bits taken as a double reach any value, NaN and subnormals among them.
    std::memcpy(&number, &bits, sizeof number);
    numbers.push_back(number);
    // A whole number in [-1000000, 999999] scaled by 2^-60 to 2^19, to cover short decimal-like
    // values.
    numbers.push_back(std::ldexp(static_cast<double>(random() % 2000000) - 1000000.0,
                                 static_cast<int>(random() % 80) - 60));
  }
  // The leading line feed matches only the sample line; the HELP and TYPE lines have the name
  // after "# HELP " or "# TYPE ".
  const std::string line = "\nsolvane_status_format_version ";
  std::string text;
  for (double number : numbers) {
    doc["format_version"] = number;
    // The same string is written again for each number, so it is kept text reused.
    write_metrics_text(doc, text);
    const std::size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos);
    const std::size_t from = at + line.size();
    // Compares the value up to the line feed with printf's digits; for example 123456789012 must
    // give 1.23456789e+11, and 1e16 must give 1e+16.
    ASSERT_EQ(text.substr(from, text.find('\n', from) - from), printf_number(number)) << number;
  }
}

}  // namespace
}  // namespace solvane
