#include "timing/time_transfer.h"

#include <gtest/gtest.h>

#include "timing_fixture.h"

namespace solvane {
namespace {

constexpr const char* kStamp = "e7b5c4a1.2d1b5000";

using Bytes = std::vector<std::uint8_t>;

struct HexCase {
  const char* description;
  const char* text;
  std::int32_t leap;
  std::optional<std::uint64_t> seconds;
};

TEST_F(TimingTest, TimeToHexGivesNextSecondOnTaiScale) {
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

TEST_F(TimingTest, ControlTimeKeepsAnOverlongDateInsideItsField) {
  runner.answer("ntptime", ntptime_report(kStamp, "Decemberxxxxxxxxxxxx  4 2026 20:41:03.176,"));
  ControlTime(d, TimeField::Event_Time);
  const std::string text = d.Command_Out.Event_Time.str();
  EXPECT_LE(text.size(), 25U);
  EXPECT_EQ(text.rfind("Decemberxxxxxxxxxxxx 4", 0), 0U) << text;
}

class SendTimeTest : public BoardTest {
 protected:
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
    EXPECT_EQ(writes[1].data, (Bytes{71, 70, 11, 100, 0, 0})) << "1678460487, low byte first";
    if (c.confirmed) {
      EXPECT_EQ(writes[2].address, 11);
      EXPECT_EQ(writes[2].data, Bytes{c.trans_count});
    }
    EXPECT_EQ(d.transfer.Trans_count, c.next_count);
  }
}

TEST_F(SendTimeTest, SecondReadingRefreshesTheCurrentSecond) {
  runner.answer("ntptime", ntptime_report("e7b5c4a2.00a1b000", "Dec  4 2026 20:41:04.002,"));
  Send_Time(d);
  EXPECT_EQ(d.Command_Out.Ntp_Stamp.str(), "e7b5c4a2.00a1b000");
  EXPECT_EQ(d.Command_Out.Ntp_Date.str(), "Dec 4 2026 20:41:04");
  EXPECT_EQ(runner.count("ntptime"), 1);
}

TEST_F(SendTimeTest, StampWithoutSecondsSendsNothing) {
  d.Command_Out.Ntp_Stamp.set("no.time");
  runner.answer("ntptime", ntptime_report(kStamp));
  d.transfer.Trans_count = 5;
  EXPECT_NE(Send_Time(d), 0);
  EXPECT_TRUE(fpga.accesses().empty());
  EXPECT_EQ(runner.count("ntptime"), 0);
  EXPECT_EQ(d.transfer.Trans_count, 5);
}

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

struct OffsetCase {
  const char* description;
  std::uint32_t reg25;
  const char* text;
};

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
  const auto reads = fpga.accesses();
  ASSERT_FALSE(reads.empty());
  EXPECT_FALSE(reads[0].write);
  EXPECT_EQ(reads[0].address, 25);
  EXPECT_EQ(reads[0].data.size(), 4U);
}

TEST_F(TimingTest, ControlOffsetWithoutTheFpgaGivesZero) {
  d.Command_Out.Offset_Text.set("123");
  ::testing::internal::CaptureStderr();
  ControlOffset(d);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(d.Command_Out.Offset_Text.str(), "0");
}

}  // namespace
}  // namespace solvane
