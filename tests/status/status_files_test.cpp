// The status files of the web interface: byte-for-byte output against golden
// files, the mean-offset and jitter filter, the antenna log entries, the
// emulation lookup and the failure paths.
#include "status/status_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hw/register_command.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/temp_root.h"
#include "timing/offset_filter.h"

namespace solvane {
namespace {

// These paths are relative to the board root, and the TempRoot places each one under its temporary
// directory.
constexpr const char* kHtml = "/ramcache/solvane/ntp_data.txt";
constexpr const char* kSnmp = "/ramcache/solvane/snmp.txt";
constexpr const char* kLock = "/ramcache/solvane/lock";
constexpr const char* kErrorLog = "/ramcache/solvane/errorlog.log";
constexpr const char* kBootCfg = "/mnt/D/usr/bin/Solvane/boot.cfg";

std::string golden(const std::string& name) {
  // The file is read in binary so the golden bytes compare exactly. A golden file that cannot be
  // opened yields an empty string, and every comparison against it fails.
  std::ifstream in(std::string(SOLVANE_SOURCE_DIR) + "/tests/status/golden/" + name,
                   std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// text with its one occurrence of from replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Both checks report a from that is missing or appears twice, since a second occurrence would
  // make the edit ambiguous. When from is missing, the text comes back unchanged and the caller's
  // comparison fails as well.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  // Splits on line feeds and drops them, so a log that ends in a line feed gives no empty last
  // entry.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A qualified second at 20:41:03 on the 4th, the scene of the golden files.
class StatusFilesTest : public ::testing::Test {
 protected:
  StatusFilesTest() {
    std::filesystem::create_directories(root.path("/ramcache/solvane"));
    // Emulator set to 1 produces the "emulation On" of the golden files; the emulation test
    // rewrites or removes this file.
    root.write(kBootCfg, "[ALARMCTRL]\n0\n[Emulator]\n1\n[NMEA]\n0\n");

    CommandOut& out = d.Command_Out;
    out.Ntp_Date.set("Dec  4 2026 20:41:03");
    out.Event_Time.set("Mar  4 2026  09:05:00");
    out.Tai_Text.set("37");
    out.Leap_Date.set("Jan 1 2017");
    out.Offset_Text.set("100");
    out.Ref_Name.set("GPS");
    out.Antenna_State = 7;
    d.qual.Sync_En = 1;

    // The handled second is set by hand, not taken from the clock. 20:41:03 on the 4th gives
    // previous-second slot 2, minute slot 20*60+41 = 1241, hour slot 20 and day slot 4.
    second.local.tm_sec = 3;
    second.local.tm_min = 41;
    second.local.tm_hour = 20;
    second.local.tm_mday = 4;
    fill_statistics();
  }

  // Slots of this second, minute, hour and day (second 2 is the previous
  // second), with other values beside them that must not be shown.
  void fill_statistics() {
    Stat_Out& ptp = d.Stat_Out_ptp;
    Stat_Out& ntp = d.Stat_Out_ntp;
    ptp.Req_Sec[2] = 3;
    ntp.Req_Sec[2] = 4;
    ptp.Resp_Sec[2] = 5;
    ntp.Resp_Sec[2] = 6;
    // The 999 values sit in the slots right beside the correct ones (this second, and the minute,
    // hour and day before), so a status file that reads one slot off shows 999.
    ptp.Req_Sec[3] = ntp.Req_Sec[3] = ptp.Resp_Sec[3] = ntp.Resp_Sec[3] = 999;
    ptp.Req_Min[1241] = 180;
    ntp.Req_Min[1241] = 240;
    ptp.Resp_Min[1241] = 300;
    ntp.Resp_Min[1241] = 360;
    ptp.Req_Min[1240] = ntp.Resp_Min[1240] = 999;
    ptp.Req_Hour[20] = 10800;
    ntp.Req_Hour[20] = 14400;
    ptp.Resp_Hour[20] = 18000;
    ntp.Resp_Hour[20] = 21600;
    ptp.Req_Hour[19] = 999;
    ptp.Req_Day[4] = 259200;
    ntp.Req_Day[4] = 345600;
    ptp.Resp_Day[4] = 5000000000ULL;  // more than 32 bits: the day figures are printed whole
    ntp.Resp_Day[4] = 432000;
    ptp.Req_Day[3] = 999;
    ptp.Req_Avg_Sec = 2.5f;
    ntp.Req_Avg_Sec = 3.25f;
    ptp.Resp_Avg_Sec = 4.75f;
    ntp.Resp_Avg_Sec = 6.5f;
    ptp.Req_Avg_Min = 180.0f;
    ntp.Req_Avg_Min = 240.0f;
    ptp.Resp_Avg_Min = 300.0f;
    ntp.Resp_Avg_Min = 360.0f;
    ptp.Req_Avg_Hour = 10750.5f;
    ntp.Req_Avg_Hour = 14400.0f;
    ptp.Resp_Avg_Hour = 18000.25f;
    ntp.Resp_Avg_Hour = 21600.0f;
  }

  // Rows of a table of cases each start from the filter's start state, so
  // every row shows the golden first-second figures.
  void restart_filter() { d.filter = OffsetFilter{}; }

  std::string html() const { return root.read(kHtml); }
  std::string snmp() const { return root.read(kSnmp); }
  std::string error_log() const { return root.read(kErrorLog); }

  TempRoot root;
  FakeClock clock;
  RecordingRunner runner;
  Platform os{root.root(), clock, runner};
  RegisterCommand registers{os.root};
  Daemon d{os, registers};
  HandledSecond second;
};

// Every test here runs one filter step, then one status write; FileWrite alone does not advance
// the filter, as the failure tests show.
TEST_F(StatusFilesTest, QualifiedSecondMatchesTheGoldenFiles) {
  filter_offset(d);
  FileWrite(d, 1, second);
  EXPECT_EQ(html(), golden("ntp_data.txt"));
  EXPECT_EQ(snmp(), golden("snmp.txt"));
}

TEST_F(StatusFilesTest, EachRunRewritesTheFilesFromScratch) {
  // Old files of 20000 bytes are longer than either golden file, so a write that did not truncate
  // would leave a tail and fail the comparison.
  root.write(kHtml, std::string(20000, 'x'));
  root.write(kSnmp, std::string(20000, 'x'));
  filter_offset(d);
  FileWrite(d, 1, second);
  EXPECT_EQ(html(), golden("ntp_data.txt"));
  EXPECT_EQ(snmp(), golden("snmp.txt"));
}

// The lock file exists from before the rewrite until both files are
// complete and closed; only then is it removed.
TEST_F(StatusFilesTest, LockIsRemovedAfterBothFilesAreClosed) {
  std::optional<bool> lock_present;
  std::string html_at_removal;
  std::string snmp_at_removal;
  // The hook runs when the shell command runs, which here is only the lock removal. It records the
  // lock and both files at that moment.
  runner.on_shell([&](const std::string&) {
    lock_present = root.exists(kLock);
    html_at_removal = html();
    snmp_at_removal = snmp();
  });

  filter_offset(d);

  FileWrite(d, 1, second);

  // A normal run issues exactly one shell command: removing the lock by its full path under the
  // temporary root.
  EXPECT_EQ(runner.shell_lines(), std::vector<std::string>{"rm " + root.path(kLock)});
  EXPECT_EQ(lock_present, true);
  EXPECT_EQ(html_at_removal, golden("ntp_data.txt"));
  EXPECT_EQ(snmp_at_removal, golden("snmp.txt"));
}

TEST_F(StatusFilesTest, AlarmShowsTheAlarmLabelAndKeepsTheKeys) {
  // The alarm flag changes only the label of the fragment's uptime row; the key/value file stays
  // byte for byte the same.
  d.alarm.Alarm = 1;
  filter_offset(d);
  FileWrite(d, 1, second);
  EXPECT_EQ(html(), replaced(golden("ntp_data.txt"), "<td rowspan=\"2\">Uptime from:</td>",
                             "<td rowspan=\"2\">Alarm at:</td>"));
  EXPECT_EQ(snmp(), golden("snmp.txt"));
}

TEST_F(StatusFilesTest, ReferenceNameColour) {
  struct Case {
    const char* description;
    const char* ref_name;
    const char* colour;
  };
  // Only the exact text NULL is shown red. An empty name, a different letter case or a longer name
  // stays black, and the name is copied unchanged into both files.
  const std::vector<Case> cases = {
      {"no reference", "NULL", "red"},
      {"empty before the monitor's first pass", "", "black"},
      {"other letter case is a name", "null", "black"},
      {"reference with its pulse", "GPS 1PPS", "black"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    d.Command_Out.Ref_Name.set(c.ref_name);
    // Each row restarts the filter, so its figures are those of the golden files' first qualified
    // second.
    restart_filter();
    filter_offset(d);
    FileWrite(d, 1, second);
    EXPECT_EQ(html(), replaced(golden("ntp_data.txt"), "<font color=\"black\"><b>GPS</b>",
                               std::string("<font color=\"") + c.colour + "\"><b>" + c.ref_name +
                                   "</b>"));
    EXPECT_EQ(snmp(),
              replaced(golden("snmp.txt"), "refTime GPS\n", std::string("refTime ") + c.ref_name + "\n"));
  }
}

TEST_F(StatusFilesTest, UnqualifiedSecondsShowMeanZeroAndTheStartJitter) {
  // Three unqualified runs show a mean of 0 and the start jitter of 10000, and the filter state
  // stays at zero: unqualified seconds neither advance nor disturb it.
  d.qual.Sync_En = 0;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    filter_offset(d);
    FileWrite(d, 1, second);
    EXPECT_EQ(html(),
              replaced(replaced(golden("ntp_data.txt"), "Mean Offset [ns]:</td><td><b>5</b>",
                                "Mean Offset [ns]:</td><td><b>0</b>"),
                       "Jitter [ns]:</td><td><b>9</b>", "Jitter [ns]:</td><td><b>10000</b>"));
    EXPECT_EQ(snmp(), replaced(golden("snmp.txt"), "meanOffset 5\njitter 9\n",
                               "meanOffset 0\njitter 10000\n"));
  }
  EXPECT_EQ(d.filter.z_prev, 0.0f);
  EXPECT_EQ(d.filter.dz_prev, 0.0f);
}

// One run per row, in order: the filter carries over from row to row.
TEST_F(StatusFilesTest, MeanOffsetAndJitterFilter) {
  struct Second {
    const char* description;
    int sync_en;
    const char* offset_text;
    const char* expected;  // the offset, meanOffset and jitter lines of snmp.txt
  };
  // The rows run in order on one filter. Unqualified rows, including a Sync_En of 2, keep the
  // jitter at 18 and show mean 0; the next qualified row then goes on from 9 and 18 to 14 and 25.
  const std::vector<Second> seconds = {
      {"first qualified second", 1, "100", "offset 100\nmeanOffset 5\njitter 9\n"},
      {"second qualified second", 1, "100", "offset 100\nmeanOffset 9\njitter 18\n"},
      {"qualification lost: filter holds", 0, "100", "offset 100\nmeanOffset 0\njitter 18\n"},
      {"only exactly 1 is qualified", 2, "-40", "offset -40\nmeanOffset 0\njitter 18\n"},
      {"goes on from where it stopped", 1, "100", "offset 100\nmeanOffset 14\njitter 25\n"},
      {"empty offset enters as 0", 1, "", "offset 0\nmeanOffset 13\njitter 25\n"},
      {"leading blanks skipped", 1, "  -7", "offset -7\nmeanOffset 12\njitter 26\n"},
  };
  for (const Second& s : seconds) {
    SCOPED_TRACE(s.description);
    d.qual.Sync_En = s.sync_en;
    d.Command_Out.Offset_Text.set(s.offset_text);
    filter_offset(d);
    FileWrite(d, 1, second);
    // The searched text runs from taiOffset to refTime, so the three lines must be adjacent and in
    // this order.
    EXPECT_NE(snmp().find(std::string("taiOffset 37\n") + s.expected + "refTime"), std::string::npos)
        << snmp();
  }
}

// A mixture of double and single precision gives figures that neither
// all-double nor all-single arithmetic reproduces in the third second.
TEST_F(StatusFilesTest, FilterPrecision) {
  d.Command_Out.Offset_Text.set("69539");
  // Each pair is the mean and jitter after one more second with the same offset; the first mean is
  // about a twentieth of the offset, as 100 gives 5 in the golden scene.
  const std::vector<std::pair<int, int>> expected = {{3476, 6606}, {6780, 12551}, {9918, 17886}};
  for (const auto& [mean, jitter] : expected) {
    filter_offset(d);
    FileWrite(d, 1, second);
    EXPECT_NE(snmp().find("meanOffset " + std::to_string(mean) + "\njitter " +
                          std::to_string(jitter) + "\n"),
              std::string::npos)
        << snmp();
    // The filter's integer jitter field holds the same figure the file prints.
    EXPECT_EQ(d.filter.Jitter, jitter);
  }
}

TEST_F(StatusFilesTest, AntennaOkIsLoggedOnceAtTheFirstRun) {
  filter_offset(d);
  FileWrite(d, 1, second);
  filter_offset(d);
  FileWrite(d, 1, second);
  // Two runs with the same state 7 leave a single entry. The first run logs because the logged
  // state starts at 0, and the second finds nothing changed.
  EXPECT_EQ(error_log(), "04.03.2026 09:05:00 Antenna: Ok\n");
  EXPECT_EQ(d.Command_Out.Antenna_Logged, 7);
}

TEST_F(StatusFilesTest, AntennaStateZeroAtStartIsNotLogged) {
  // A state of 0 equals the logged state at start, so nothing is logged, and both files show the
  // six blanks of an unnamed state.
  d.Command_Out.Antenna_State = 0;
  filter_offset(d);
  FileWrite(d, 1, second);
  EXPECT_FALSE(root.exists(kErrorLog));
  EXPECT_EQ(html(), replaced(golden("ntp_data.txt"), "Antenna: <b>Ok</b>", "Antenna: <b>      </b>"));
  EXPECT_EQ(snmp(), replaced(golden("snmp.txt"), "antenna Ok\n", "antenna       \n"));
}

TEST_F(StatusFilesTest, AntennaChangeIsLoggedOnce) {
  // Each run advances the fake clock by one second. Entries appear at runs 0, 2, 5 and 6, where
  // the state changes, and states 7, 5, 6 and 3 show as Ok, Short, Off and six blanks.
  const std::vector<int> states = {7, 7, 5, 5, 5, 6, 3};
  for (int state : states) {
    d.Command_Out.Antenna_State = static_cast<std::uint8_t>(state);
    filter_offset(d);
    FileWrite(d, 1, second);
    clock.advance_seconds(1);
  }
  EXPECT_EQ(lines_of(error_log()), (std::vector<std::string>{
                                       "04.03.2026 09:05:00 Antenna: Ok",
                                       "04.03.2026 09:05:02 Antenna: Short",
                                       "04.03.2026 09:05:05 Antenna: Off",
                                       "04.03.2026 09:05:06 Antenna:       ",
                                   }));
  // The last state, 3, has no name and is printed as six blanks.
  EXPECT_NE(snmp().find("antenna       \n"), std::string::npos);
}

TEST_F(StatusFilesTest, GnssEmulationEntry) {
  const std::string on_html = "GNSS Emulation:<b>\tOn</b>\n";
  const std::string off_html = "GNSS Emulation:<b>\tOff</b>\n";
  struct Case {
    const char* description;
    std::optional<std::string> boot_cfg;  // none: the file is missing
    std::string html_row;
    std::string snmp_row;
    std::string stdout_text;
  };
  // The value line after [Emulator] means on when it starts with 1. A missing entry, a missing
  // value line or a name split across two 22-character pieces means off. A missing file drops both
  // rows and prints Error on standard output.
  const std::vector<Case> cases = {
      {"value 1 after the entry", "[Emulator]\n1\n", on_html, "emulation On\n", ""},
      {"value 0", "[NMEA]\n1\n[Emulator]\n0\n", off_html, "emulation Off\n", ""},
      {"no entry", "[ALARMCTRL]\n1\n[NMEA]\n1\n", off_html, "emulation Off\n", ""},
      {"entry at the end of the file", "[Emulator]\n", off_html, "emulation Off\n", ""},
      {"value line starting with 1", "[Emulator]\n17\n", on_html, "emulation On\n", ""},
      {"name split between two 22-character pieces", "# 0123456789abcdefEmulator\n1\n", off_html,
       "emulation Off\n", ""},
      {"file missing", std::nullopt, "", "", "Error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    if (c.boot_cfg) {
      root.write(kBootCfg, *c.boot_cfg);
    } else {
      std::filesystem::remove(root.path(kBootCfg));
    }
    restart_filter();
    testing::internal::CaptureStdout();
    filter_offset(d);
    FileWrite(d, 1, second);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.stdout_text);
    EXPECT_EQ(html(), replaced(golden("ntp_data.txt"), on_html, c.html_row));
    EXPECT_EQ(snmp(), replaced(golden("snmp.txt"), "emulation On\n", c.snmp_row));
  }
}

TEST_F(StatusFilesTest, DateAndTimeTexts) {
  struct Case {
    const char* description;
    const char* ntp_date;
    const char* date;
    const char* time;
  };
  // The date is the first three words of Ntp_Date, joined by single blanks and cut to 24
  // characters. The time is the fourth word cut to 8 characters, and missing words give empty
  // texts.
  const std::vector<Case> cases = {
      {"words joined by single blanks", "Dec\t 4   2026 20:41:03", "Dec 4 2026", "20:41:03"},
      {"date cut to 24 characters", "Septembre 300000 2026000000 20:41:03", "Septembre 300000 2026000",
       "20:41:03"},
      {"time cut to 8 characters", "Dec 4 2026 20:41:03.123", "Dec 4 2026", "20:41:03"},
      {"fewer than four words", "Dec 4 2026", "Dec 4 2026", ""},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    d.Command_Out.Ntp_Date.set(c.ntp_date);
    filter_offset(d);
    FileWrite(d, 1, second);
    EXPECT_NE(html().find(std::string("UTC:</td><td><b>") + c.date + "</b></td></tr><tr><td><b>" +
                          c.time + "</b></td></tr>"),
              std::string::npos)
        << html();
    // rfind at position 0 checks that the key/value file starts with the date and time lines,
    // directly before taiOffset.
    EXPECT_EQ(snmp().rfind(std::string("date ") + c.date + "\ntime " + c.time + "\ntaiOffset", 0), 0u)
        << snmp();
  }
}

TEST_F(StatusFilesTest, EventTimeFollowsTheSameRules) {
  // With only two words, the date is "Jan 1" and the time is empty, in both files.
  d.Command_Out.Event_Time.set("Jan 1");
  filter_offset(d);
  FileWrite(d, 1, second);
  EXPECT_EQ(html(), replaced(golden("ntp_data.txt"),
                             "<td><b>Mar 4 2026</b></td></tr><tr><td><b>09:05:00</b></td>",
                             "<td><b>Jan 1</b></td></tr><tr><td><b></b></td>"));
  EXPECT_EQ(snmp(), replaced(golden("snmp.txt"), "startDate Mar 4 2026\nstartTime 09:05:00\n",
                             "startDate Jan 1\nstartTime \n"));
}

// At local second 0 the per-second figures are those of slot 59.
TEST_F(StatusFilesTest, SecondZeroShowsSlot59) {
  // At second 0 the previous-second slot wraps to 59, unlike slot 2 in the golden scene.
  second.local.tm_sec = 0;
  d.Stat_Out_ptp.Req_Sec[59] = 71;
  d.Stat_Out_ntp.Req_Sec[59] = 72;
  d.Stat_Out_ptp.Resp_Sec[59] = 73;
  d.Stat_Out_ntp.Resp_Sec[59] = 74;
  filter_offset(d);
  FileWrite(d, 1, second);
  EXPECT_NE(html().find("Request per Second:</td> <td><b>71</b></td> <td><b>72</b></td>"),
            std::string::npos);
  EXPECT_NE(html().find("Response per Second:</td> <td><b>73</b></td> <td><b>74</b></td>"),
            std::string::npos);
}

// The fragment's file cannot be made (here: the folder is missing): the run
// ends there, before the antenna entry. The filter is not the status files'
// to advance: it stays as it was.
TEST_F(StatusFilesTest, FragmentThatCannotBeOpenedEndsTheRun) {
  // With the folder gone the fragment cannot be created; FileWrite then runs with no filter step
  // before it.
  std::filesystem::remove_all(root.path("/ramcache/solvane"));

  testing::internal::CaptureStderr();
  FileWrite(d, 1, second);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot open file\n: No such file or directory\n");

  // The run stops before the key/value file, the lock removal and the antenna entry. The filter is
  // still in its start state with jitter 10000, because FileWrite never advances it.
  EXPECT_FALSE(root.exists(kSnmp));
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_EQ(d.filter.Jitter, 10000);
  EXPECT_EQ(d.filter.z_prev, 0.0f);
  EXPECT_EQ(d.Command_Out.Antenna_Logged, 0);
  EXPECT_FALSE(root.exists(kErrorLog));
}

// The fragment is made but cannot take the file's place (a directory stands
// there): the key/value file is still replaced whole, the directory stays,
// no temporary file is left, and the failure is counted and logged.
TEST_F(StatusFilesTest, FragmentThatCannotBeReplacedLeavesTheKeyValueFileComplete) {
  // A directory at the fragment's path lets its temporary file be written but not take the file's
  // place.
  std::filesystem::create_directories(root.path(kHtml));
  root.write(kSnmp, "old\n");

  filter_offset(d);

  FileWrite(d, 1, second);

  EXPECT_EQ(snmp(), golden("snmp.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(root.path(kHtml)));
  EXPECT_EQ(runner.shell_lines(), std::vector<std::string>{"rm " + root.path(kLock)});
  EXPECT_EQ(d.ramdisk.write_failures.load(), 1U);
  EXPECT_NE(error_log().find("RAM disk: writing ntp_data.txt failed: "), std::string::npos);
  // Temporary files carry the target's name followed by more text, so after the failed run no name
  // may contain .txt.
  for (const auto& entry : std::filesystem::directory_iterator(root.path("/ramcache/solvane"))) {
    EXPECT_EQ(entry.path().filename().string().find(".txt."), std::string::npos) << entry.path();
  }
}

TEST_F(StatusFilesTest, KeyValueFileThatCannotBeOpenedLeavesTheFragmentComplete) {
  // With a directory at the key/value file's path, the fragment is still written whole and the
  // lock is still removed.
  std::filesystem::create_directories(root.path(kSnmp));
  filter_offset(d);
  FileWrite(d, 1, second);
  EXPECT_EQ(html(), golden("ntp_data.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(root.path(kSnmp)));
  EXPECT_EQ(runner.shell_lines(), std::vector<std::string>{"rm " + root.path(kLock)});
}

}  // namespace
}  // namespace solvane
