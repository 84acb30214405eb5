// The stand-in tools, checked at the lines, positions and words the daemon
// reads from them; and their behaviour as programs (log, modes, loader).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "board/board_files.h"
#include "board/tools.h"
#include "board_test_support.h"

namespace solvane {
namespace {

// The fraction .176197 s shows in ntptime's date line as "20:41:03.176" and "(.176197)".
constexpr std::int64_t kNow = seconds_ns(kFriday204103) + 176197000;

// An empty text gives no lines, and a last line without a line feed still counts.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Runs of spaces yield no empty words, so "Dec  4" splits into "Dec" and "4", and word 4 is the
// day.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// Word 0 is "time", word 1 the NTP stamp, word 2 the day name with its comma, then month, day,
// year and time of day.
TEST(Ntptime, SecondLineCarriesTheTimestampAndTheDateWords) {
  const auto lines = lines_of(ntptime_text(kNow, 37));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "  time eebda3df.2d1b3f20  Fri, Dec  4 2026 20:41:03.176, (.176197),");
  const auto words = words_of(lines[1]);
  ASSERT_GE(words.size(), 7u);
  EXPECT_EQ(words[1], "eebda3df.2d1b3f20");
  EXPECT_EQ(words[3], "Dec");
  EXPECT_EQ(words[4], "4");
  EXPECT_EQ(words[5], "2026");
  EXPECT_EQ(words[6], "20:41:03.176,");
  EXPECT_LE(lines[1].size(), 99u);
}

// NTP seconds count from 1900, so Unix zero is 2208988800. The fraction is a 32-bit binary part of
// a second, so half a second is 0x80000000.
TEST(Ntptime, NtpSecondsAreUnixSecondsFrom1900) {
  EXPECT_EQ(ntp_seconds(0), 2208988800u);
  EXPECT_EQ(ntp_fraction(500000000), 0x80000000u);
  // Just before a second boundary the seconds have not moved on yet.
  EXPECT_EQ(ntp_seconds(seconds_ns(10) - 1), 2208988809u);
}

// letter_at is the column of the validity letter: 27 with two decimals, 28 with three, since the
// extra decimal shifts it one column right.
struct ClockvarCase {
  const char* description;
  bool locked;
  int decimals;
  std::size_t letter_at;
  char letter;
};

class Clockvar : public ::testing::TestWithParam<ClockvarCase> {};

TEST_P(Clockvar, ThirdLineHoldsTimeOfDayAndValidityAtFixedPositions) {
  const ClockvarCase& c = GetParam();
  BoardSettings settings;
  settings.gnss_locked = c.locked;
  settings.timecode_decimals = c.decimals;
  const auto lines = lines_of(ntpq_clockvar_text(settings, kNow));
  ASSERT_GE(lines.size(), 3u) << c.description;
  const std::string& line = lines[2];
  ASSERT_GT(line.size(), 28u);
  EXPECT_LE(line.size(), 99u);
  // Columns 17 to 22 of the third line hold the time code's hhmmss, here 20:41:03.
  EXPECT_EQ(line.substr(17, 6), "204103") << c.description;
  EXPECT_EQ(line[c.letter_at], c.letter) << c.description;
  // Only the position for these decimals holds a letter the daemon looks at.
  const std::size_t other = c.letter_at == 27 ? 28 : 27;
  EXPECT_NE(line[other], 'A') << c.description;
}

INSTANTIATE_TEST_SUITE_P(Cases, Clockvar,
                         ::testing::Values(ClockvarCase{"two decimals, valid", true, 2, 27, 'A'},
                                           ClockvarCase{"three decimals, valid", true, 3, 28, 'A'},
                                           ClockvarCase{"two decimals, no fix", false, 2, 27, 'V'},
                                           ClockvarCase{"three decimals, no fix", false, 3, 28, 'V'}));

// A frozen time code shows its set hhmmss across three consecutive seconds, whatever the board
// time.
TEST(Clockvar, FrozenTimeCodeKeepsItsTimeOfDay) {
  BoardSettings settings;
  settings.timecode_frozen = true;
  settings.frozen_time = "123456";
  for (int second = 0; second < 3; ++second) {
    const auto lines = lines_of(ntpq_clockvar_text(settings, kNow + seconds_ns(second)));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2].substr(17, 6), "123456");
  }
}

// The checksum is the XOR of every byte between '$' and '*', compared with the two hex digits that
// follow '*'.
TEST(Clockvar, TimeCodeCarriesAValidChecksum) {
  const auto line = lines_of(ntpq_clockvar_text(BoardSettings{}, kNow))[2];
  const auto dollar = line.find('$');
  const auto star = line.find('*');
  ASSERT_NE(star, std::string::npos);
  unsigned sum = 0;
  for (std::size_t i = dollar + 1; i < star; ++i) sum ^= static_cast<unsigned char>(line[i]);
  EXPECT_EQ(std::stoul(line.substr(star + 1, 2), nullptr, 16), sum);
}

// In the cases, selected_from of 0, or of kNow's own whole second, gives the system-peer tally; a
// second three seconds ahead of kNow holds it back, since reselection is still running.
struct PeerCase {
  const char* description;
  NtpPeer peer;
  bool locked;
  std::int64_t selected_from;
  bool system_peer;  // "*G"
  bool pps_peer;     // "oG"
};

class PeerTable : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerTable, TallyInFrontOfTheGnssClock) {
  const PeerCase& c = GetParam();
  BoardSettings settings;
  settings.ntp = c.peer;
  settings.gnss_locked = c.locked;
  settings.ntp_selected_from = c.selected_from;
  const std::string text = ntpq_peers_text(settings, kNow);
  // The GNSS clock's row is listed in every case; only the tally character in front of it changes.
  EXPECT_NE(text.find("GPS_NMEA"), std::string::npos) << c.description;
  EXPECT_EQ(text.find("*G") != std::string::npos, c.system_peer) << c.description;
  EXPECT_EQ(text.find("oG") != std::string::npos, c.pps_peer) << c.description;
  EXPECT_LE(text.size(), 1024u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerTable,
    ::testing::Values(PeerCase{"auto, locked: system peer", NtpPeer::kAuto, true, 0, true, false},
                      PeerCase{"auto, no fix: not selected", NtpPeer::kAuto, false, 0, false, false},
                      PeerCase{"auto, fix regained, still reselecting", NtpPeer::kAuto, true,
                               kFriday204103 + 3, false, false},
                      PeerCase{"auto, reselection over", NtpPeer::kAuto, true, kFriday204103, true, false},
                      PeerCase{"PPS peer", NtpPeer::kPps, true, 0, false, true},
                      PeerCase{"candidate only", NtpPeer::kCandidate, true, 0, false, false}));

// With the NTP daemon down, the peers, clockvar and system-variable texts are all empty.
TEST(PeerTable, DaemonDownListsNothing) {
  BoardSettings settings;
  settings.ntp = NtpPeer::kDown;
  EXPECT_EQ(ntpq_peers_text(settings, kNow), "");
  EXPECT_EQ(ntpq_clockvar_text(settings, kNow), "");
  EXPECT_EQ(ntpq_rv_text(settings, kNow), "");
}

TEST(SystemVariables, TaiAndLeapDateStandOnOneLineWithinTheFirstTen) {
  BoardSettings settings;
  settings.tai = 7;
  settings.leapsec = "201701010000";
  const auto lines = lines_of(ntpq_rv_text(settings, kNow));
  // At most ten lines, each at most 254 bytes, and exactly one of them carries both tai and
  // leapsec.
  ASSERT_LE(lines.size(), 10u);
  int found = 0;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 254u);
    if (line.find("tai=7,") != std::string::npos && line.find("leapsec=201701010000") != std::string::npos) {
      ++found;
    }
  }
  EXPECT_EQ(found, 1);
}

// A leap second inserted at the end of 2026-12-04: kLeap is the board's
// inserted second, shown by the POSIX clock as a second 23:59:59.
constexpr std::int64_t kLeap = kFriday204103 + 3 * 3600 + 18 * 60 + 57;

// The leap goes at the end of 2026-12-04; leapsec names the following midnight as yyyymmddhhmm.
BoardSettings leap_settings() {
  BoardSettings settings;
  settings.leap_insert = "20261204";
  settings.leapsec = "202612050000";
  return settings;
}

// board_s values end in .5, so each sample sits mid-second and is exact in a double.
struct LeapReportCase {
  const char* description;
  double board_s;  // board seconds from the inserted second
  const char* first_line;  // after "returns code "
  const char* time_of_day;  // word 6 of the time line
  std::uint32_t ntp_seconds;
  int tai;
  const char* status;  // the adjtime status line
  const char* timecode;  // hhmmss of the receiver's sentence
};

TEST(LeapSecond, NtptimeShowsTheKernelsStateAndTheRepeatedSecond) {
  // last is the NTP second of 23:59:59 before the leap. The inserted second (0.5) repeats it with
  // TAI 38 and OOP; midnight (1.5) is last + 1 and stays WAIT until 61.5, a minute later, when it
  // returns to OK.
  const std::uint32_t last = static_cast<std::uint32_t>(kLeap - 1 + 2208988800);
  const LeapReportCase cases[] = {
      {"the day before", -86400.5, "0 (OK)", "23:59:59.500,", last - 86400, 37, "0x2001 (PLL,NANO)", "235959"},
      {"the leap day", -86399.5, "1 (INS)", "00:00:00.500,", last - 86399, 37, "0x2011 (PLL,INS,NANO)",
       "000000"},
      {"the last second before it", -0.5, "1 (INS)", "23:59:59.500,", last, 37, "0x2011 (PLL,INS,NANO)",
       "235959"},
      {"the inserted second", 0.5, "3 (OOP)", "23:59:59.500,", last, 38, "0x2001 (PLL,NANO)", "235960"},
      {"midnight", 1.5, "4 (WAIT)", "00:00:00.500,", last + 1, 38, "0x2001 (PLL,NANO)", "000000"},
      {"the minute's last second", 60.5, "4 (WAIT)", "00:00:59.500,", last + 60, 38, "0x2001 (PLL,NANO)",
       "000059"},
      {"a minute on", 61.5, "0 (OK)", "00:01:00.500,", last + 61, 38, "0x2001 (PLL,NANO)", "000100"},
  };
  const BoardSettings settings = leap_settings();
  for (const LeapReportCase& c : cases) {
    SCOPED_TRACE(c.description);
    const auto board_ns = seconds_ns(kLeap) + static_cast<std::int64_t>(c.board_s * 1e9);
    // tai_at gives 37 or 38 depending on the board time, so the TAI offset line follows the leap.
    const auto lines = lines_of(ntptime_text(board_ns, settings.tai_at(board_ns), settings.time_scale()));
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], std::string("ntp_gettime() returns code ") + c.first_line);
    const auto words = words_of(lines[1]);
    ASSERT_GE(words.size(), 7u);
    EXPECT_EQ(words[6], c.time_of_day);
    // The first eight hex digits of the stamp are the NTP seconds, compared with c.ntp_seconds
    // formatted the same way.
    EXPECT_EQ(words[1].substr(0, 8), (std::ostringstream() << std::hex << c.ntp_seconds).str());
    EXPECT_NE(lines[2].find("TAI offset " + std::to_string(c.tai)), std::string::npos) << lines[2];
    // On the leap day, INS adds 0x10 to the usual 0x2001 status; in the delete tests below, DEL
    // adds 0x20.
    EXPECT_EQ(lines[7], std::string("  status ") + c.status + ",");
    // The receiver's time code shows the inserted second as 235960, where ntptime shows 23:59:59 a
    // second time.
    EXPECT_EQ(lines_of(ntpq_clockvar_text(settings, board_ns))[2].substr(17, 6), c.timecode);
  }
}

struct LeapRvCase {
  const char* description;
  double board_s;
  bool locked;
  const char* status;
  const char* leap;
  int tai;
};

// The leap is announced from the leap day through the inserted second as status 4618 with leap=01.
// Without a fix the bits read leap_alarm and leap=11 instead.
TEST(LeapSecond, SystemVariablesAnnounceTheLeapOnItsDay) {
  const LeapRvCase cases[] = {
      {"the day before", -86400.5, true, "status=0618 leap_none,", "leap=00,", 37},
      {"the leap day", -0.5, true, "status=4618 leap_add_sec,", "leap=01,", 37},
      {"the inserted second", 0.5, true, "status=4618 leap_add_sec,", "leap=01,", 38},
      {"after it", 1.5, true, "status=0618 leap_none,", "leap=00,", 38},
      {"no fix on the leap day", -0.5, false, "status=0618 leap_alarm,", "leap=11,", 37},
  };
  BoardSettings settings = leap_settings();
  for (const LeapRvCase& c : cases) {
    SCOPED_TRACE(c.description);
    settings.gnss_locked = c.locked;
    const auto board_ns = seconds_ns(kLeap) + static_cast<std::int64_t>(c.board_s * 1e9);
    const auto lines = lines_of(ntpq_rv_text(settings, board_ns));
    // Exactly six lines: status on the first, leap bits on the second, tai and leapsec on the
    // sixth.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[0].find(c.status), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(c.leap), std::string::npos) << lines[1];
    EXPECT_NE(lines[5].find("tai=" + std::to_string(c.tai) + ", leapsec=202612050000,"), std::string::npos)
        << lines[5];
  }
  // Once the board has counted the leap in, tai holds the new offset.
  settings.tai = 38;
  settings.leap_inserted = true;
  // Five seconds after the leap with leap_inserted set, the report must still show tai=38.
  EXPECT_NE(ntpq_rv_text(settings, seconds_ns(kLeap + 5)).find("tai=38,"), std::string::npos);
}

TEST(LeapSecond, WithoutALeapTheReportsAreAsBefore) {
  BoardSettings settings;
  const std::string rv = ntpq_rv_text(settings, kNow);
  // Without a leap, the first rv line and ntptime's first line are the plain no-leap answers.
  EXPECT_EQ(rv.substr(0, rv.find('\n')), "associd=0 status=0618 leap_none, sync_ntp, 1 event, no_sys_peer,");
  EXPECT_EQ(lines_of(ntptime_text(kNow, 37))[0], "ntp_gettime() returns code 0 (OK)");
  // A settings text with no leap writes no leap_insert key.
  EXPECT_EQ(settings_text(settings).find("leap_insert"), std::string::npos);
}

struct PosixClockCase {
  const char* description;
  double board_s;  // board seconds from the inserted second
  double posix_s;  // POSIX seconds from the POSIX start of the inserted second (23:59:59 + 1)
};

TEST(LeapSecond, ThePosixClockRepeatsTheSecondBeforeTheInsertedOne) {
  const PosixClockCase cases[] = {
      {"before the leap", -3, -3},
      {"the first run of 23:59:59", -0.5, -0.5},
      {"the inserted second, shown as 23:59:59 again", 0.2, -0.8},
      {"after it, one second behind", 2, 1},
  };
  // A TimeScale at kLeap shows every board second from leap_s on as one POSIX second earlier:
  // board 0.2 reads −0.8, which is 23:59:59.2 again.
  const TimeScale scale{kLeap};
  const auto ns = [](double s) { return seconds_ns(kLeap) + static_cast<std::int64_t>(s * 1e9); };
  for (const PosixClockCase& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(scale.posix_ns(ns(c.board_s)), ns(c.posix_s));
  }
  // A default TimeScale shifts nothing.
  EXPECT_EQ(TimeScale{}.posix_ns(ns(2)), ns(2));
}

// A leap second deleted from the end of 2026-12-04: kDeleted is the board's
// second that the POSIX clock shows as 00:00:00, right after 23:59:58.
constexpr std::int64_t kDeleted = kLeap - 1;

BoardSettings deleted_leap_settings() {
  BoardSettings settings;
  settings.leap_delete = "20261204";
  settings.leapsec = "202612050000";
  return settings;
}

TEST(LeapSecond, NtptimeShowsADeletedSecondAsAKernelDoes) {
  // 23:59:59 of the leap day is the second a deletion skips; midnight after it is last + 1 with
  // TAI 36.
  const std::uint32_t last = static_cast<std::uint32_t>(kLeap - 1 + 2208988800);  // 23:59:59, never shown
  const LeapReportCase cases[] = {
      {"the day before", -86399.5, "0 (OK)", "23:59:59.500,", last - 86400, 37, "0x2001 (PLL,NANO)", "235959"},
      {"the leap day", -86398.5, "2 (DEL)", "00:00:00.500,", last - 86399, 37, "0x2021 (PLL,DEL,NANO)",
       "000000"},
      {"the last second before it", -0.5, "2 (DEL)", "23:59:58.500,", last - 1, 37, "0x2021 (PLL,DEL,NANO)",
       "235958"},
      {"the board's next second is midnight", 0.5, "4 (WAIT)", "00:00:00.500,", last + 1, 36, "0x2001 (PLL,NANO)",
       "000000"},
      {"the minute's last second", 59.5, "4 (WAIT)", "00:00:59.500,", last + 60, 36, "0x2001 (PLL,NANO)",
       "000059"},
      {"a minute on", 60.5, "0 (OK)", "00:01:00.500,", last + 61, 36, "0x2001 (PLL,NANO)", "000100"},
  };
  const BoardSettings settings = deleted_leap_settings();
  for (const LeapReportCase& c : cases) {
    SCOPED_TRACE(c.description);
    // Offsets count from kDeleted, one second before kLeap, so "the day before" at −86399.5 is the
    // same instant as in the insert test.
    const auto board_ns = seconds_ns(kDeleted) + static_cast<std::int64_t>(c.board_s * 1e9);
    const auto lines = lines_of(ntptime_text(board_ns, settings.tai_at(board_ns), settings.time_scale()));
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], std::string("ntp_gettime() returns code ") + c.first_line);
    const auto words = words_of(lines[1]);
    ASSERT_GE(words.size(), 7u);
    EXPECT_EQ(words[6], c.time_of_day);
    EXPECT_EQ(words[1].substr(0, 8), (std::ostringstream() << std::hex << c.ntp_seconds).str());
    EXPECT_NE(lines[2].find("TAI offset " + std::to_string(c.tai)), std::string::npos) << lines[2];
    EXPECT_EQ(lines[7], std::string("  status ") + c.status + ",");
    EXPECT_EQ(lines_of(ntpq_clockvar_text(settings, board_ns))[2].substr(17, 6), c.timecode);
  }
}

// A deleted second is announced on its day as status 8618 with leap=10; afterwards TAI drops to
// 36.
TEST(LeapSecond, SystemVariablesAnnounceADeletedSecondOnItsDay) {
  const LeapRvCase cases[] = {
      {"the day before", -86400.5, true, "status=0618 leap_none,", "leap=00,", 37},
      {"the leap day", -0.5, true, "status=8618 leap_del_sec,", "leap=10,", 37},
      {"after it", 0.5, true, "status=0618 leap_none,", "leap=00,", 36},
      {"no fix on the leap day", -0.5, false, "status=0618 leap_alarm,", "leap=11,", 37},
  };
  BoardSettings settings = deleted_leap_settings();
  for (const LeapRvCase& c : cases) {
    SCOPED_TRACE(c.description);
    settings.gnss_locked = c.locked;
    const auto board_ns = seconds_ns(kDeleted) + static_cast<std::int64_t>(c.board_s * 1e9);
    const auto lines = lines_of(ntpq_rv_text(settings, board_ns));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[0].find(c.status), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(c.leap), std::string::npos) << lines[1];
    EXPECT_NE(lines[5].find("tai=" + std::to_string(c.tai) + ", leapsec=202612050000,"), std::string::npos)
        << lines[5];
  }
}

TEST(LeapSecond, ThePosixClockSkipsADeletedSecond) {
  const PosixClockCase cases[] = {
      {"before the leap", -3, -3},
      {"23:59:58", -0.5, -0.5},
      {"the board's next second, shown as 00:00:00", 0.2, 1.2},
      {"after it, one second ahead", 2, 3},
  };
  // at_end_of with step −1 puts leap_s on kDeleted. Board seconds from there show one second
  // ahead: 0.2 reads 1.2.
  const TimeScale scale = TimeScale::at_end_of("20261204", -1).value();
  EXPECT_EQ(scale.leap_s, kDeleted);
  const auto ns = [](double s) { return seconds_ns(kDeleted) + static_cast<std::int64_t>(s * 1e9); };
  for (const PosixClockCase& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(scale.posix_ns(ns(c.board_s)), ns(c.posix_s));
  }
}

struct KernelReportCase {
  const char* description;
  KernelReport report;
  bool deleted;
  double board_s;  // from the leap's second
  const char* first_line;
};

// Kernels that report the leap otherwise: behind 5 (ERROR), or the
// inserted second already as the wait.
TEST(LeapSecond, TheKernelsReportCanHideTheLeap) {
  // kError answers 5 even without a leap; kNoOop goes straight from INS to WAIT at the inserted
  // second; kOk hides the leap altogether.
  const KernelReportCase cases[] = {
      {"error: the leap day", KernelReport::kError, false, -0.5, "5 (ERROR)"},
      {"error: the inserted second", KernelReport::kError, false, 0.5, "5 (ERROR)"},
      {"error: the deleted second's day", KernelReport::kError, true, -0.5, "5 (ERROR)"},
      {"error: without a leap", KernelReport::kError, false, -86400.5, "5 (ERROR)"},
      {"no-oop: the leap day", KernelReport::kNoOop, false, -0.5, "1 (INS)"},
      {"no-oop: the inserted second", KernelReport::kNoOop, false, 0.5, "4 (WAIT)"},
      {"no-oop: after it", KernelReport::kNoOop, false, 1.5, "4 (WAIT)"},
      {"no-oop: a deleted second's day", KernelReport::kNoOop, true, -0.5, "2 (DEL)"},
      {"ok: the leap day", KernelReport::kOk, false, -0.5, "0 (OK)"},
      {"ok: the inserted second", KernelReport::kOk, false, 0.5, "0 (OK)"},
  };
  for (const KernelReportCase& c : cases) {
    SCOPED_TRACE(c.description);
    BoardSettings settings = c.deleted ? deleted_leap_settings() : leap_settings();
    settings.kernel_report = c.report;
    const std::int64_t leap = c.deleted ? kDeleted : kLeap;
    const auto board_ns = seconds_ns(leap) + static_cast<std::int64_t>(c.board_s * 1e9);
    // TAI is fixed at 37 here, since only the first line is checked.
    const auto lines = lines_of(ntptime_text(board_ns, 37, settings.time_scale(), settings.kernel_report));
    EXPECT_EQ(lines[0], std::string("ntp_gettime() returns code ") + c.first_line);
    // Each report mode must survive a round trip through the state text.
    const BoardSettings back = parse_settings(settings_text(settings));
    EXPECT_EQ(back.kernel_report, c.report) << "kept in the state file";
  }
  // The default report mode writes no kernel_report key.
  EXPECT_EQ(settings_text(BoardSettings{}).find("kernel_report"), std::string::npos);
}

struct PtpCase {
  bool slaveonly;
  bool onestep;
  bool synchronised;
  const char* option;
  const char* answer;
};

TEST(Ptpstat, OneWordWithoutLineFeed) {
  // -r gives the role, -onestep the step mode, and -s the state: slave when slave-only and
  // synchronised, listening when not synchronised, master when not slave-only.
  const PtpCase cases[] = {
      {true, false, true, "-r", "slaveonly"}, {false, false, true, "-r", "master"},
      {false, true, true, "-onestep", "OneStep"}, {false, false, true, "-onestep", "TwoStep"},
      {true, false, true, "-s", "slave"},     {true, false, false, "-s", "listening"},
      {false, false, true, "-s", "master"},
  };
  for (const PtpCase& c : cases) {
    BoardSettings settings;
    settings.ptp_slaveonly = c.slaveonly;
    settings.ptp_onestep = c.onestep;
    settings.ptp_synchronised = c.synchronised;
    EXPECT_EQ(ptpstat_text(settings, c.option), c.answer) << c.option;
  }
}

// Exactly one of the first three lines names the navigation, in the form "navigation: X", for each
// of the three choices.
TEST(Gnssconf, NavigationLineAmongTheFirstThree) {
  BoardSettings settings;
  for (const char* navigation : {"GPS", "GLONASS", "GPS+GLONASS"}) {
    settings.navigation = navigation;
    const auto lines = lines_of(gnssconf_text(settings));
    ASSERT_GE(lines.size(), 3u);
    int hits = 0;
    for (int i = 0; i < 3; ++i) {
      if (lines[i].find("navigation") != std::string::npos) {
        ++hits;
        EXPECT_EQ(lines[i], std::string("navigation: ") + navigation);
      }
    }
    EXPECT_EQ(hits, 1);
  }
}

// The programs as the daemon runs them: through the board's files.
class ToolProgram : public ::testing::Test {
 protected:
  // Builds a board root with the tool programs from SOLVANE_BIN_DIR. The manual clock starts at
  // kNow and only moves when a test sets it or a tool sleeps on it.
  ToolProgram() : clock(kNow) {
    std::string error;
    CreateOptions options;
    options.bin_dir = SOLVANE_BIN_DIR;
    EXPECT_TRUE(create_board_root(dir.path(), options, &error)) << error;
  }
  void set(const BoardSettings& settings) {
    // The tests rewrite the whole state file between calls, and the next call answers by the new
    // settings.
    ASSERT_TRUE(write_file_whole(state_path(dir.path()), settings_text(settings)));
  }
  ToolResult call(const std::string& name, const std::vector<std::string>& args) {
    return run_tool(dir.path(), name, args, clock);
  }

  ScratchDir dir;
  ManualClock clock;
};

// A system clock an hour wrong and not yet synchronised: ntptime and the
// NTP daemon's clock show the wrong time, the kernel reads 5 (ERROR), the
// NTP daemon has no system peer and says so in its leap bits; the receiver's
// time code tells UTC. Once stepped, every answer is as before.
TEST_F(ToolProgram, AnUnsynchronisedWrongClockShowsInTheNtpTools) {
  BoardSettings settings;
  settings.clock_error_s = 3600;
  settings.clock_unsynced = true;
  set(settings);
  const auto time = lines_of(call("ntptime", {}).out);
  ASSERT_GE(time.size(), 2u);
  EXPECT_EQ(time[0], "ntp_gettime() returns code 5 (ERROR)");
  // ntptime's stamp is kNow plus the 3600 s clock error.
  EXPECT_EQ(words_of(time[1])[1].substr(0, 8),
            (std::ostringstream() << std::hex << ntp_seconds(kNow + seconds_ns(3600))).str());
  EXPECT_EQ(call("ntpq", {"-p"}).out.find("*GPS"), std::string::npos);
  const std::string rv = call("ntpq", {"-c", "rv"}).out;
  // With no system peer, the NTP daemon reports leap=11 and stratum 16.
  EXPECT_NE(rv.find("leap=11, stratum=16,"), std::string::npos) << rv;
  const BoardSettings right;
  // The receiver's time code line matches that of a board with a correct clock, since it tells
  // UTC.
  EXPECT_EQ(lines_of(call("ntpq", {"-c", "clockvar"}).out)[2], lines_of(ntpq_clockvar_text(right, kNow))[2]);

  settings.clock_error_s = 0;
  settings.clock_unsynced = false;
  set(settings);
  // Once the error is cleared, every answer equals the text the library builds for kNow.
  EXPECT_EQ(call("ntptime", {}).out, ntptime_text(kNow, 37));
  EXPECT_NE(call("ntpq", {"-p"}).out.find("*GPS"), std::string::npos);
  EXPECT_EQ(call("ntpq", {"-c", "rv"}).out, ntpq_rv_text(right, kNow));
}

TEST_F(ToolProgram, EveryCallIsLoggedWithItsArguments) {
  // Each call is logged with its name, its arguments joined by single spaces, and the manual
  // clock's time in seconds.
  call("hwclock", {"-u", "-w"});
  call("ifconfig", {"eth0", "192.168.2.100", "netmask", "255.255.255.0"});
  const auto log = read_log(dir.path());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].name, "hwclock");
  EXPECT_EQ(log[0].args, "-u -w");
  // The logged time is a double in seconds, so it is compared within 1e-5 s.
  EXPECT_NEAR(log[0].time, static_cast<double>(kNow) / 1e9, 1e-5);
  EXPECT_EQ(log[1].args, "eth0 192.168.2.100 netmask 255.255.255.0");
}

TEST_F(ToolProgram, HostCommandsAreOnlyRecorded) {
  // These programs exit 0 with no output, whatever their arguments.
  for (const char* name : {"hwclock", "adjtimex", "ifconfig", "riruva", "fwversion", "agetty"}) {
    const ToolResult result = call(name, {"-x"});
    EXPECT_EQ(result.status, 0) << name;
    EXPECT_EQ(result.out, "") << name;
  }
  // pidof names no process, so "kill -9 `pidof agetty`" kills nothing.
  const ToolResult pidof = call("pidof", {"agetty"});
  EXPECT_EQ(pidof.out, "");
  EXPECT_NE(pidof.status, 0);
}

TEST_F(ToolProgram, HangingToolAnswersOnceItIsReleased) {
  BoardSettings settings;
  settings.running = true;
  settings.tools["ntptime"] = ToolMode::kHang;
  set(settings);
  int sleeps = 0;
  // The hanging tool sleeps on the manual clock and rereads the state each time. On the fifth
  // sleep the hook clears its mode, so it must answer right after, with exactly five sleeps
  // counted.
  clock.on_sleep = [&] {
    if (++sleeps == 5) {
      settings.tools.clear();
      set(settings);
    }
  };
  const ToolResult result = call("ntptime", {});
  EXPECT_EQ(sleeps, 5);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("  time "), std::string::npos);
}

TEST_F(ToolProgram, HangingToolGivesUpWhenTheBoardStops) {
  BoardSettings settings;
  settings.running = true;
  settings.tools["ntpq"] = ToolMode::kHang;
  set(settings);
  // Stopping the board during the first sleep ends the hang with a nonzero status and no output.
  clock.on_sleep = [&] {
    settings.running = false;
    set(settings);
  };
  const ToolResult result = call("ntpq", {"-p"});
  EXPECT_NE(result.status, 0);
  EXPECT_EQ(result.out, "");
}

// A slow program answers as usual after its delay; one whose delay reaches
// past the time it is given gives up at that limit, as a killed one would.
TEST_F(ToolProgram, SlowToolAnswersAfterItsDelay) {
  BoardSettings settings;
  settings.running = true;
  settings.tools["ntptime"] = ToolMode::kSlow;
  settings.tool_delays_s["ntptime"] = 5;
  set(settings);
  const ToolResult result = call("ntptime", {});
  // The delay is spent on the manual clock, so exactly 5 s pass.
  EXPECT_EQ(clock.now_ns() - kNow, 5 * kNanosPerSecond);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("  time "), std::string::npos);

  clock.set(kNow);
  // With a 3 s limit, the clock advances exactly to the limit, and the tool fails with no output.
  const ToolResult cut = run_tool(dir.path(), "ntptime", {}, clock, 3 * kNanosPerSecond);
  EXPECT_EQ(clock.now_ns() - kNow, 3 * kNanosPerSecond);
  EXPECT_NE(cut.status, 0);
  EXPECT_EQ(cut.out, "");

  clock.set(kNow);
  // cp has no slow mode set, so holding returns at once and the clock does not move.
  EXPECT_TRUE(hold_as_set(dir.path(), "cp", clock, kNow, 3 * kNanosPerSecond)) << "cp is not slow";
  EXPECT_EQ(clock.now_ns(), kNow);
}

TEST_F(ToolProgram, GarbageModeAnswersJunk) {
  BoardSettings settings;
  settings.tools["ptpstat"] = ToolMode::kGarbage;
  set(settings);
  const ToolResult result = call("ptpstat", {"-s"});
  EXPECT_EQ(result.out, garbage_text());
  // The junk contains a NUL byte, which text-based readers must cope with.
  EXPECT_NE(result.out.find('\0'), std::string::npos);
}

// Bytes that are not UTF-8 where the daemon takes texts (the month of
// ntptime's date line), the figures it reads left whole.
TEST_F(ToolProgram, Latin1ModeSpoilsTheWordsButNotTheFigures) {
  BoardSettings settings;
  settings.tools["ntptime"] = ToolMode::kLatin1;
  set(settings);
  const ToolResult spoilt = call("ntptime", {});
  settings.tools.clear();
  set(settings);
  const ToolResult usual = call("ntptime", {});
  EXPECT_EQ(spoilt.status, 0);
  // Each changed letter becomes one byte, 0xE9, so the size stays the same.
  EXPECT_EQ(spoilt.out.size(), usual.out.size());
  EXPECT_EQ(spoilt.out, latin1_text(usual.out));
  EXPECT_NE(spoilt.out.find("  t\xE9me "), std::string::npos) << spoilt.out;
  // The stamp and the day name with its comma as they were, the month
  // spoilt, the numbers after it as they were.
  const std::size_t stamp = usual.out.find("time ") + 5;
  // The month starts after the ", " that follows the day name.
  const std::size_t month = usual.out.find(", ", stamp) + 2;
  EXPECT_EQ(spoilt.out.substr(stamp, month - stamp), usual.out.substr(stamp, month - stamp));
  EXPECT_EQ(spoilt.out.substr(month, 3), "D\xE9" "c");
  // The 20 bytes after the month (day, year and time of day) are unchanged.
  EXPECT_EQ(spoilt.out.substr(month + 3, 20), usual.out.substr(month + 3, 20));
}

TEST(Latin1Text, SecondLetterOfLetterWordsOnly) {
  struct Case {
    const char* text;
    const char* spoilt;
  };
  // Only whitespace-separated words made purely of letters, three or more long, get 0xE9 as their
  // second byte. "Fri," and "tai=37," carry punctuation, and "Go" and "ok" are too short, so they
  // stay unchanged; "GPS", "all" and "abcdef" change.
  const Case cases[] = {
      {"Fri, Dec  4 2026 20:41:03", "Fri, D\xE9" "c  4 2026 20:41:03"},
      {"slave", "s\xE9" "ave"},
      {"ec9bdeaf.2d1a8000 abcdef", "ec9bdeaf.2d1a8000 a\xE9" "cdef"},
      {"tai=37, leapsec=201701010000", "tai=37, leapsec=201701010000"},
      {"navigation: GPS\nGo ok\tall", "navigation: G\xE9S\nGo ok\ta\xE9l"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(latin1_text(c.text), c.spoilt) << c.text;
}

TEST_F(ToolProgram, NtpDaemonDownAnswersOnStandardErrorOnly) {
  BoardSettings settings;
  settings.ntp = NtpPeer::kDown;
  set(settings);
  // With the NTP daemon down, ntpq writes only to standard error and exits nonzero.
  const ToolResult result = call("ntpq", {"-p"});
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err, "");
  EXPECT_NE(result.status, 0);
}

TEST_F(ToolProgram, LoaderRecordsTheImageItLoaded) {
  const std::string slave = dir.path() + "/mnt/D/usr/bin/Solvane/fpga/slave.rbf";
  ASSERT_EQ(call("fpgaload", {"--file", slave}).status, 0);
  // The record holds the path given, the role "slave" for the slave image, and the load time, kNow
  // on the manual clock.
  const LoadedImage image = read_loader_record(dir.path());
  EXPECT_EQ(image.file, slave);
  EXPECT_EQ(image.role, "slave");
  EXPECT_EQ(image.loaded_at_ns, kNow);
}

TEST_F(ToolProgram, LoaderReturnsOnceTheRunningBoardHasTakenTheImage) {
  BoardSettings settings;
  settings.running = true;
  set(settings);
  int sleeps = 0;
  // A running board makes the loader sleep until the state file carries image_loaded_at equal to
  // its load time. The hook appends that key on the third sleep, so the loader returns 0 after
  // exactly three sleeps.
  clock.on_sleep = [&] {
    if (++sleeps == 3) {
      ASSERT_TRUE(write_file_whole(state_path(dir.path()),
                                   settings_text(settings) + "image_loaded_at=" + std::to_string(kNow) + "\n"));
    }
  };
  const std::string master = dir.path() + "/mnt/D/usr/bin/Solvane/fpga/master.rbf";
  EXPECT_EQ(call("fpgaload", {"--file", master}).status, 0);
  EXPECT_EQ(sleeps, 3);

  // A board that never takes it: the loader gives up and says so.
  clock.on_sleep = nullptr;
  set(settings);
  // The state is rewritten without image_loaded_at and nothing adds it, so the loader gives up
  // with a nonzero status and an error message.
  const ToolResult result = call("fpgaload", {"--file", master});
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err, "");
}

TEST_F(ToolProgram, LoaderRefusesAMissingOrForeignImage) {
  // A missing file fails and leaves no record, so loaded_at_ns stays 0; "-f" with no file also
  // fails.
  EXPECT_NE(call("fpgaload", {"--file", dir.path() + "/nothing.rbf"}).status, 0);
  EXPECT_EQ(read_loader_record(dir.path()).loaded_at_ns, 0);
  EXPECT_NE(call("fpgaload", {"-f"}).status, 0);

  // Any other file loads, but is no image of this FPGA.
  ASSERT_EQ(call("fpgaload", {"--file", dir.path() + "/mnt/D/etc/ntp.conf"}).status, 0);
  // A file that is no image of this FPGA still loads, but its record has an empty role.
  EXPECT_EQ(read_loader_record(dir.path()).role, "");
}

}  // namespace
}  // namespace solvane
