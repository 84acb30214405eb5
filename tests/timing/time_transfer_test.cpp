/*
 * Tests the path that loads the time into the FPGA. ControlTime parses `ntptime` output into
 * Command_Out's stamp and a readable date. Time_to_hex turns the stamp into the next Unix second
 * on the TAI scale. Send_Time announces a transfer number at address 10, loads six little-endian
 * bytes of seconds at address 3 and confirms at 11 if a second reading of `ntptime` is still in
 * the same second. Across a leap second, d.transfer.leap carries state between calls so that loads
 * use the new TAI offset before Leap_Time catches up. ControlOffset decodes register 25 into
 * Offset_Text.
 */
#include "timing/time_transfer.h"

#include <gtest/gtest.h>

#include "timing_fixture.h"

namespace solvane {
namespace {

// With no TAI offset this stamp gives 1678460450, its NTP seconds minus 2208988799. A Leap_Time of
// 37 makes it 1678460487, the value most load tests expect.
constexpr const char* kStamp = "e7b5c4a1.2d1b5000";

using Bytes = std::vector<std::uint8_t>;

struct HexCase {
  const char* description;
  const char* text;
  std::int32_t leap;
  std::optional<std::uint64_t> seconds;
};

TEST_F(TimingTest, TimeToHexGivesNextSecondOnTaiScale) {
  // Stamps below the NTP wrap are read as the next era: "00000001" gives 2^32 + 1 − 2208988799 =
  // 2085978498. A result past 2^31 stays exact because it is 64-bit. Text that is empty, not
  // hexadecimal, signed or without seconds gives nullopt.
  const HexCase cases[] = {
      {"TAI offset 37", kStamp, 37, 1678460487ULL},
      {"no TAI offset yet", kStamp, 0, 1678460450ULL},
      {"negative offset is sign-extended", kStamp, -1, 1678460449ULL},
      {"seconds without fraction", "e7b5c4a1", 0, 1678460450ULL},
      // Found by the simulation: after the NTP era's wrap every load was wrong.
      {"second NTP era from 2036-02-07", "00000001.00000000", 0, 2085978498ULL},
      {"second NTP era across 2038-01-19 03:14:07", "03aa7e7f.80000000", 37, 2147483648ULL + 37},
      {"not hexadecimal", "zz.1", 37, std::nullopt},
      {"empty", "", 37, std::nullopt},
      {"fraction only", ".2d1b5000", 37, std::nullopt},
      {"sign", "-e7b5c4a1", 37, std::nullopt},
  };
  for (const HexCase& c : cases) {
    SCOPED_TRACE(c.description);
    // Leap_Time is added with its sign, so −1 gives 1678460450 − 1.
    d.transfer.Leap_Time = c.leap;
    EXPECT_EQ(Time_to_hex(d, c.text), c.seconds);
  }
}

struct ControlTimeCase {
  const char* description;
  TimeField field;
  std::optional<std::string> report;  // nullopt: ntptime cannot start
  const char* stamp;
  const char* ntp_date;
  const char* event_time;
};

// ControlTime returns 0 in every case and writes the stamp and the chosen field only. The date
// loses its doubled space and its fraction. A stamp is cut to 19 characters. Empty output clears
// both fields, and a refused `ntptime` leaves all three as they were.
TEST_F(TimingTest, ControlTimeFillsStampAndReadableTime) {
  const ControlTimeCase cases[] = {
      {"current second", TimeField::Ntp_Date, ntptime_report(kStamp), kStamp, "Dec 4 2026 20:41:03", "before"},
      {"start time", TimeField::Event_Time, ntptime_report(kStamp), kStamp, "before", "Dec 4 2026 20:41:03"},
      {"ntptime cannot start", TimeField::Ntp_Date, std::nullopt, "before", "before", "before"},
      {"stamp longer than its field", TimeField::Ntp_Date, ntptime_report("e7b5c4a1.2d1b5000ffffffff"),
       "e7b5c4a1.2d1b5000ff", "Dec 4 2026 20:41:03", "before"},
      {"no output", TimeField::Ntp_Date, std::string(), "", "", "before"},
  };
  for (const ControlTimeCase& c : cases) {
    SCOPED_TRACE(c.description);
    d.Command_Out.Ntp_Stamp.set("before");
    d.Command_Out.Ntp_Date.set("before");
    d.Command_Out.Event_Time.set("before");
    if (c.report) {
      runner.answer("ntptime", *c.report);
    } else {
      runner.refuse("ntptime");
    }
    EXPECT_EQ(ControlTime(d, c.field), 0);
    EXPECT_EQ(d.Command_Out.Ntp_Stamp.str(), c.stamp);
    EXPECT_EQ(d.Command_Out.Ntp_Date.str(), c.ntp_date);
    EXPECT_EQ(d.Command_Out.Event_Time.str(), c.event_time);
  }
}

// An overlong month name is kept from its start and the whole date cut to at most 25 characters.
TEST_F(TimingTest, ControlTimeKeepsAnOverlongDateInsideItsField) {
  runner.answer("ntptime", ntptime_report(kStamp, "Decemberxxxxxxxxxxxx  4 2026 20:41:03.176,"));
  ControlTime(d, TimeField::Event_Time);
  const std::string text = d.Command_Out.Event_Time.str();
  EXPECT_LE(text.size(), 25U);
  EXPECT_EQ(text.rfind("Decemberxxxxxxxxxxxx 4", 0), 0U) << text;
}

class SendTimeTest : public BoardTest {
 protected:
  // With Leap_Time 37 and kStamp, every load below carries 1678460487.
  SendTimeTest() {
    d.transfer.Leap_Time = 37;
    d.Command_Out.Ntp_Stamp.set(kStamp);
  }

  std::vector<int> written() const { return fpga.written_addresses(); }
};

struct SendCase {
  const char* description;
  std::uint8_t trans_count;
  std::optional<std::string> second_report;  // nullopt: ntptime cannot start
  bool confirmed;
  std::uint8_t next_count;
};

// The count wraps from 255 to 1, skipping 0. When the second reading is in a later second, the
// confirmation is withheld and the count is kept for reuse. A refused second reading leaves the
// stamp unchanged, so the load is confirmed.
TEST_F(SendTimeTest, AnnouncesLoadsAndConfirmsWithinTheSecond) {
  const SendCase cases[] = {
      {"same second", 1, ntptime_report(kStamp), true, 2},
      {"number wraps past 255 to 1", 255, ntptime_report(kStamp), true, 1},
      {"second turned over during the load", 7,
       ntptime_report("e7b5c4a2.00a1b000", "Dec  4 2026 20:41:04.002,"), false, 7},
      {"ntptime cannot start: the stamp is unchanged", 3, std::nullopt, true, 4},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.description);
    fpga.clear_accesses();
    d.Command_Out.Ntp_Stamp.set(kStamp);
    d.transfer.Trans_count = c.trans_count;
    if (c.second_report) {
      runner.answer("ntptime", *c.second_report);
    } else {
      runner.refuse("ntptime");
    }

    EXPECT_EQ(Send_Time(d), 0);

    const auto writes = fpga.writes();
    ASSERT_EQ(writes.size(), c.confirmed ? 3U : 2U);
    EXPECT_EQ(writes[0].address, 10);
    EXPECT_EQ(writes[0].data, Bytes{c.trans_count});
    EXPECT_EQ(writes[1].address, 3);
    // 1678460487 is 0x640B4647, written as 0x47, 0x46, 0x0B, 0x64 and then two zero bytes.
    EXPECT_EQ(writes[1].data, (Bytes{71, 70, 11, 100, 0, 0})) << "1678460487, low byte first";
    if (c.confirmed) {
      EXPECT_EQ(writes[2].address, 11);
      EXPECT_EQ(writes[2].data, Bytes{c.trans_count});
    }
    EXPECT_EQ(d.transfer.Trans_count, c.next_count);
  }
}

// Send_Time runs `ntptime` once, and that reading replaces both the stamp and the readable date
// for the handled second.
TEST_F(SendTimeTest, SecondReadingRefreshesTheCurrentSecond) {
  runner.answer("ntptime", ntptime_report("e7b5c4a2.00a1b000", "Dec  4 2026 20:41:04.002,"));
  Send_Time(d);
  EXPECT_EQ(d.Command_Out.Ntp_Stamp.str(), "e7b5c4a2.00a1b000");
  EXPECT_EQ(d.Command_Out.Ntp_Date.str(), "Dec 4 2026 20:41:04");
  EXPECT_EQ(runner.count("ntptime"), 1);
}

// A stamp with no readable seconds stops Send_Time before any FPGA access or `ntptime` call and
// returns nonzero.
TEST_F(SendTimeTest, StampWithoutSecondsSendsNothing) {
  d.Command_Out.Ntp_Stamp.set("no.time");
  runner.answer("ntptime", ntptime_report(kStamp));
  d.transfer.Trans_count = 5;
  EXPECT_NE(Send_Time(d), 0);
  EXPECT_TRUE(fpga.accesses().empty());
  EXPECT_EQ(runner.count("ntptime"), 0);
  EXPECT_EQ(d.transfer.Trans_count, 5);
}

// The first call loads kStamp's second, but `ntptime` has moved on, so it does not confirm. The
// second call loads the refreshed stamp's next second (72 as low byte) with the same number 9,
// confirms it and moves the count to 10.
TEST_F(SendTimeTest, NextSecondReusesAnUnconfirmedNumber) {
  d.transfer.Trans_count = 9;
  runner.answer_sequence("ntptime", {ntptime_report("e7b5c4a2.00a1b000"), ntptime_report("e7b5c4a2.f0000000")});
  Send_Time(d);
  Send_Time(d);
  EXPECT_EQ(written(), (std::vector<int>{10, 3, 10, 3, 11}));
  const auto writes = fpga.writes();
  EXPECT_EQ(writes[2].data, Bytes{9});
  EXPECT_EQ(writes[4].data, Bytes{9});
  EXPECT_EQ(writes[3].data, (Bytes{72, 70, 11, 100, 0, 0})) << "the next second's value";
  EXPECT_EQ(d.transfer.Trans_count, 10);
}

// Handled seconds across a leap second, each as the PPS thread runs it:
// ntptime into Ntp_Date, then Send_Time (which reads ntptime again). The
// leap is at the end of 2026-12-31: NTP second kLast is 23:59:59, shown
// twice when a second is inserted and never when one is deleted.
constexpr std::uint32_t kLast = 0xEEE16AFF;

struct LeapStep {
  const char* code;      // ntptime's first line after "returns code "
  std::uint32_t ntp;     // NTP seconds of this second
  std::int32_t leap;     // Leap_Time as the monitor left it
  std::int32_t offset;   // the TAI offset the load must carry
};

struct LeapCase {
  const char* description;
  std::vector<LeapStep> steps;
};

// Only the stamp and the return code vary; the first line of the report is replaced so that it
// carries the code.
std::string leap_report(const char* code, std::uint32_t ntp_seconds) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%08x.80000000", ntp_seconds);
  std::string text = ntptime_report(stamp, "Dec 31 2026 23:59:59.500,");
  return "ntp_gettime() returns code " + std::string(code) + text.substr(text.find('\n'));
}

// For an insertion, once the repeated 23:59:59 is seen (OOP, the second read twice after INS or
// ERROR, or INS then WAIT), loads carry Leap_Time + 1 until Leap_Time catches up, for at most a
// minute. For a deletion, seen as DEL then WAIT or ERROR skipping 23:59:59, they carry Leap_Time −
// 1. With Leap_Time 0 nothing is adjusted.
TEST_F(SendTimeTest, ALeapSecondLoadsTheNewOffsetFromItsFirstSecond) {
  const char* ins = "1 (INS)";
  const char* oop = "3 (OOP)";
  const char* wait = "4 (WAIT)";
  const char* ok = "0 (OK)";
  const char* del = "2 (DEL)";
  const char* err = "5 (ERROR)";
  const LeapCase cases[] = {
      {"Leap_Time stale for three seconds after the leap",
       {{ins, kLast, 37, 37}, {oop, kLast, 37, 38}, {wait, kLast + 1, 37, 38}, {wait, kLast + 2, 37, 38},
        {wait, kLast + 3, 38, 38}, {wait, kLast + 4, 38, 38}}},
      {"Leap_Time already new in the inserted second",
       {{ins, kLast, 37, 37}, {oop, kLast, 38, 38}, {wait, kLast + 1, 38, 38}}},
      {"held for at most a minute, then Leap_Time holds again",
       {{ins, kLast, 37, 37}, {oop, kLast, 37, 38}, {wait, kLast + 59, 37, 38}, {wait, kLast + 60, 37, 37},
        {ok, kLast + 61, 37, 37}}},
      {"no TAI offset yet: UTC-based loads repeat with the NTP seconds",
       {{ins, kLast, 0, 0}, {oop, kLast, 0, 0}, {wait, kLast + 1, 0, 0}}},
      {"ordinary seconds follow Leap_Time as it is",
       {{ok, kLast - 1, 37, 37}, {ok, kLast, 36, 36}, {ok, kLast + 1, 38, 38}, {"", kLast + 2, 38, 38}}},
      {"a first line without a code and no repeated second is an ordinary second",
       {{ins, kLast - 1, 37, 37}, {"", kLast, 37, 37}, {wait, kLast + 1, 37, 37}}},
      // Kernels that do not report the inserted second as 3.
      {"a first line without a code: 23:59:59 read twice is the inserted second",
       {{ins, kLast, 37, 37}, {"", kLast, 37, 38}, {wait, kLast + 1, 37, 38}, {wait, kLast + 2, 38, 38}}},
      {"ERROR hides the state: 23:59:59 read twice is the inserted second",
       {{err, kLast - 1, 37, 37}, {err, kLast, 37, 37}, {err, kLast, 37, 38}, {err, kLast + 1, 37, 38},
        {err, kLast + 2, 38, 38}}},
      {"1 then 4 is the inserted second, here with its pulse missed",
       {{ins, kLast, 37, 37}, {wait, kLast + 1, 37, 38}, {wait, kLast + 2, 37, 38}, {wait, kLast + 3, 38, 38}}},
      {"1 then 4 in the repeated second",
       {{ins, kLast, 37, 37}, {wait, kLast, 37, 38}, {wait, kLast + 1, 38, 38}}},
      {"a second read twice that is not 23:59:59 is no leap",
       {{err, kLast - 10, 37, 37}, {err, kLast - 10, 37, 37}, {err, kLast - 9, 37, 37}}},
      {"23:59:59 read twice under a kernel with no leap armed is no leap",
       {{ok, kLast, 37, 37}, {ok, kLast, 37, 37}, {ok, kLast + 1, 37, 37}}},
      {"23:59:59 read twice under a kernel with a deleted second armed is no inserted second",
       {{del, kLast, 37, 37}, {err, kLast, 37, 37}}},
      // A deleted second: 23:59:58 (kLast - 1) is followed by 00:00:00
      // (kLast + 1), and TAI-UTC falls from 37 to 36.
      {"2 then 4: a deleted second, Leap_Time stale for two seconds",
       {{del, kLast - 2, 37, 37}, {del, kLast - 1, 37, 37}, {wait, kLast + 1, 37, 36}, {wait, kLast + 2, 37, 36},
        {wait, kLast + 3, 36, 36}, {wait, kLast + 4, 36, 36}}},
      {"2 then 4 with the pulse after the deleted second missed",
       {{del, kLast - 1, 37, 37}, {wait, kLast + 2, 37, 36}, {wait, kLast + 3, 36, 36}}},
      {"ERROR hides the state: 23:59:58 then 00:00:00 is a deleted second",
       {{err, kLast - 1, 37, 37}, {err, kLast + 1, 37, 36}, {err, kLast + 2, 37, 36}, {err, kLast + 3, 36, 36}}},
      {"a deleted second held for at most a minute",
       {{del, kLast - 1, 37, 37}, {wait, kLast + 1, 37, 36}, {wait, kLast + 60, 37, 36}, {wait, kLast + 61, 37, 37}}},
      {"no TAI offset yet: UTC-based loads skip with the NTP seconds",
       {{del, kLast - 1, 0, 0}, {wait, kLast + 1, 0, 0}, {wait, kLast + 2, 0, 0}}},
      {"a pulse missed at midnight under a kernel with no leap armed is no deleted second",
       {{ok, kLast - 1, 37, 37}, {ok, kLast + 1, 37, 37}}},
      {"a pulse missed at midnight under an armed insertion is no deleted second",
       {{ins, kLast - 1, 37, 37}, {err, kLast + 1, 37, 37}}},
  };
  // This is the 2208988800 seconds from the NTP epoch to the Unix epoch, less one because the load
  // is for the next second.
  constexpr std::uint64_t kNtpToNextUnixSecond = 2208988799ULL;
  for (const LeapCase& c : cases) {
    SCOPED_TRACE(c.description);
    // The leap state carries between the steps of a case, so it is cleared only at the start of
    // each case.
    d.transfer.leap = {};
    for (const LeapStep& step : c.steps) {
      SCOPED_TRACE(std::string(step.code) + " at NTP second " + std::to_string(step.ntp));
      d.transfer.Leap_Time = step.leap;
      runner.answer("ntptime", leap_report(step.code, step.ntp));
      // ControlTime runs first, as the PPS thread does, so that Send_Time starts from this
      // second's stamp.
      ControlTime(d, TimeField::Ntp_Date);
      fpga.clear_accesses();
      EXPECT_EQ(Send_Time(d), 0);
      const auto writes = fpga.writes();
      ASSERT_EQ(writes.size(), 3U) << "announced, loaded and confirmed";
      std::uint64_t loaded = 0;
      // This rebuilds the loaded value from its low-byte-first bytes, starting at the last byte.
      for (std::size_t i = writes[1].data.size(); i-- > 0;) loaded = loaded << 8 | writes[1].data[i];
      EXPECT_EQ(loaded, step.ntp - kNtpToNextUnixSecond + static_cast<std::uint64_t>(step.offset));
    }
  }
}

struct OffsetCase {
  const char* description;
  std::uint32_t reg25;
  const char* text;
};

// Register 25 counts 10 ns, so 7 gives 70. Above half a second, one second is subtracted: 50000001
// gives 500000010 − 10^9 = −499999990. Values from 0xFEEEEEEE up mean no offset and give "0". The
// product is taken in 32 bits, so 0xFEEEEEED wraps to −178956990.
TEST_F(BoardTest, ControlOffsetGivesNanosecondsFoldedIntoHalfASecond) {
  const OffsetCase cases[] = {
      {"zero", 0, "0"},
      {"small", 7, "70"},
      {"half a second is not folded", 50000000, "500000000"},
      {"just over half a second folds", 50000001, "-499999990"},
      {"all ones", 0xFFFFFFFF, "0"},
      {"lowest invalid value", 0xFEEEEEEE, "0"},
      {"product wraps in 32 bits", 0xFEEEEEED, "-178956990"},
      {"folded negative offset that fits", 99999999, "-10"},
  };
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.description);
    fpga.set_register(25, c.reg25);
    EXPECT_EQ(ControlOffset(d), 0);
    EXPECT_EQ(d.Command_Out.Offset_Text.str(), c.text);
  }
  // ControlOffset's first access is a 4-byte read of address 25.
  const auto reads = fpga.accesses();
  ASSERT_FALSE(reads.empty());
  EXPECT_FALSE(reads[0].write);
  EXPECT_EQ(reads[0].address, 25);
  EXPECT_EQ(reads[0].data.size(), 4U);
}

// Without the board fixture the read fails, the message on stderr is captured and dropped, and the
// old text is replaced by "0".
TEST_F(TimingTest, ControlOffsetWithoutTheFpgaGivesZero) {
  d.Command_Out.Offset_Text.set("123");
  ::testing::internal::CaptureStderr();
  ControlOffset(d);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(d.Command_Out.Offset_Text.str(), "0");
}

}  // namespace
}  // namespace solvane
