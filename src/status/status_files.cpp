/*
 * Builds two status texts each second, an HTML table for ntp_data.txt and key-value lines for
 * snmp.txt, from the daemon's shared texts, filter values and packet tables, and returns the same
 * values as StatusFigures. FileWrite drives it: unless the RAM disk is refused, it creates the
 * lock file, opens a Replacement for each file, has the write_* helpers append rows through put,
 * then commits both texts and removes the lock. put skips a null target, so a status file that
 * could not be opened simply gets no lines. The lock exists from before the opens until after both
 * commits, which is the window a reader is meant to treat as busy.
 */
#include "status/status_files.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>

#include "storage/ramdisk.h"
#include "settings/settings.h"
#include "process/command_runner.h"
#include "platform/errorlog.h"
#include "platform/file_handles.h"
#include "platform/safe_file.h"
#include "status/statistics.h"

namespace solvane {

namespace {

constexpr const char* kLockPath = "/ramcache/solvane/lock";
constexpr const char* kHtmlPath = "/ramcache/solvane/ntp_data.txt";
constexpr const char* kSnmpPath = "/ramcache/solvane/snmp.txt";

// Closes one packet row and opens the next; used between every pair of rows in write_statistics.
constexpr const char* kRowBreak = "</tr><tr>\n";

// Created (or emptied) and closed at once; a failure is ignored.
void create_lock(Files& files, const std::string& path) {
  // O_TRUNC leaves an existing lock file empty, and O_NOFOLLOW makes the open fail when the path's
  // last part is a symbolic link.
  files.open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, kPublicFileMode);
}

// One row's column of a status file, added to its text; a file that is not
// written (nullptr) gets nothing.
__attribute__((format(printf, 2, 3))) void put(std::string* text, const char* format, ...) {
  if (text == nullptr) return;
  char row[512];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the full length the row needs, even when only part of it fits in row.
  const int length = std::vsnprintf(row, sizeof row, format, args);
  va_end(args);
  // A formatting error drops the whole row rather than appending part of it.
  if (length < 0) return;
  if (static_cast<std::size_t>(length) < sizeof row) {
    text->append(row, static_cast<std::size_t>(length));
    return;
  }
  // A second pass sized exactly: a 600-character row gives length 600, a 601-byte buffer, and
  // pop_back removes the terminator before appending.
  std::string long_row(static_cast<std::size_t>(length) + 1, '\0');
  // va_start again because the first vsnprintf consumed the argument list.
  va_start(args, format);
  std::vsnprintf(long_row.data(), long_row.size(), format, args);
  va_end(args);
  long_row.pop_back();
  text->append(long_row);
}

// The date (first three words, at most 24 characters) and the time of day
// (fourth word, at most 8 characters) of a readable time text.
struct DateTime {
  // 24 characters plus the terminator.
  char date[25];
  char time[9];
};

DateTime split_date_time(const char* text) {
  // Zero-initialised, so both arrays start out terminated.
  DateTime result{};
  // Words 0 to 2 go to date and word 3 to time, each bounded by its array's size.
  copyWords(result.date, text, static_cast<int>(sizeof result.date), 0, 3);
  copyWords(result.time, text, static_cast<int>(sizeof result.time), 3, 1);
  return result;
}

const char* antenna_text(std::uint8_t code) {
  switch (code) {
    case 5:
      return "Short";
    case 6:
      return "Off";
    case 7:
      return "Ok";
    // Any other code shows six blanks, and that blank text is also what the SNMP line and the
    // returned figures carry.
    default:
      return "      ";
  }
}

// The emulation entry of the boot settings: the character after the first
// piece (a line, or 22 characters of a longer one) holding "Emulator".
// Nothing when the file cannot be opened.
std::optional<bool> read_emulation(Files& files, const std::string& path) {
  FilePtr file = files.open_stream(path, "r");
  if (!file) return std::nullopt;
  // fgets reads at most 22 characters or up to and including a line feed, so a long line arrives
  // in several pieces.
  char piece[23];
  while (std::fgets(piece, static_cast<int>(sizeof piece), file.get()) != nullptr) {
    // fgetc reads the character just after the matching piece; '1' means on, anything else
    // (including end of file) off.
    if (std::strstr(piece, "Emulator") != nullptr) return std::fgetc(file.get()) == '1';
  }
  // A readable file without the entry counts as emulation off, not as unreadable.
  return false;
}

void write_time_rows(std::string* html, std::string* snmp, const DateTime& now,
                     const char* tai_text, const char* leap_date) {
  put(html, "<style type=\"text/css\">th{background-color:rgb(230,230,230);}</style>\n");
  put(html, "<div style=\"background-color:rgb(240,240,240);\">\n");
  put(html, "<table style=\"float: left;\">\n<tr>");
  put(html, "<td rowspan=\"2\">UTC:</td>");
  // Date and time share one label cell through rowspan="2"; the leap date appears only in the
  // HTML.
  put(html, "<td><b>%s</b></td>", now.date);
  put(snmp, "date %s\n", now.date);
  put(html, "</tr><tr>");
  put(html, "<td><b>%s</b></td>", now.time);
  put(snmp, "time %s\n", now.time);
  put(html, "</tr><tr>");
  put(html, "<td>Leap second:</td>");
  put(html, "<td><b>%s, %s</b></td>", tai_text, leap_date);
  put(snmp, "taiOffset %s\n", tai_text);
}

void write_offset_rows(std::string* html, std::string* snmp, long offset, long mean, long jitter) {
  put(html, "</tr><tr>");
  put(html, "<td>Current Offset [ns]:</td><td><b>%ld</b></td>\n", offset);
  put(snmp, "offset %ld\n", offset);
  put(html, "</tr><tr>");
  put(html, "<td>Mean Offset [ns]:</td><td><b>%ld</b></td>\n", mean);
  put(snmp, "meanOffset %ld\n", mean);
  put(html, "</tr><tr>");
  put(html, "<td>Jitter [ns]:</td><td><b>%ld</b></td>\n", jitter);
  put(snmp, "jitter %ld\n", jitter);
}

void write_reference_rows(std::string* html, std::string* snmp, const char* ref_name, bool alarm,
                          const DateTime& event) {
  // Only a reference name that is exactly "NULL" is shown in red.
  const char* colour = std::strcmp(ref_name, "NULL") == 0 ? "red" : "black";
  put(html, "</tr><tr>");
  put(html, "<td>Reference time:</td><td><font color=\"%s\"><b>%s</b></td>\n", colour, ref_name);
  put(snmp, "refTime %s\n", ref_name);
  put(html, "</tr><tr>");
  // The alarm flag changes only the label; the date and time below are the event time either way.
  if (alarm) {
    put(html, "<td rowspan=\"2\">Alarm at:</td>");
  } else {
    put(html, "<td rowspan=\"2\">Uptime from:</td>");
  }
  put(html, "<td><b>%s</b></td>", event.date);
  put(snmp, "startDate %s\n", event.date);
  put(html, "</tr><tr>");
  put(html, "<td><b>%s</b></td>\n", event.time);
  put(snmp, "startTime %s\n", event.time);
  put(html, "</tr></table>");
}

// The per-second and per-minute cells print the low 32 bits to match %u; hour and day print the
// full count.
unsigned low32(std::uint64_t counter) { return static_cast<unsigned>(counter & 0xFFFFFFFFu); }
// Converted to unsigned long long so the argument matches %llu on every platform.
unsigned long long whole(std::uint64_t counter) { return counter; }

// The packet table: "Last" figures of the previous second and of the
// current minute, hour and day slots, beside the running values.
void write_statistics(std::string* html, const Daemon& d, const StatSlot& t) {
  // p is the second before the handled one; c is the minute-of-day slot, 0..1439. At 13:05:00, p
  // is 59 and c is 785.
  const int p = t.prev();
  const int c = t.minute();
  const Stat_Out& ptp = d.Stat_Out_ptp;
  const Stat_Out& ntp = d.Stat_Out_ntp;

  put(html, "<table><tr>\n");
  put(html,
      "<td width=\"70px\"></td><td></td><th colspan=\"2\">Last</th><th colspan=\"2\">Average</th>\n");
  put(html, "</tr><tr>\n");
  put(html, "<td></td><th>Packet</th> <th>PTP</th> <th>NTP</th> <th>PTP</th> <th>NTP</th>");
  put(html, "</tr><tr>\n");
  put(html,
      "<td></td><td>Request per Second:</td> <td><b>%u</b></td> <td><b>%u</b></td> "
      "<td><b>%.2f</b></td> <td><b>%.2f</b></td>",
      low32(ptp.Req_Sec[p]), low32(ntp.Req_Sec[p]), ptp.Req_Avg_Sec, ntp.Req_Avg_Sec);
  put(html, "%s", kRowBreak);
  put(html,
      "<td></td><td>Response per Second:</td> <td><b>%u</b></td> <td><b>%u</b></td> "
      "<td><b>%.2f</b></td> <td><b>%.2f</b></td>",
      low32(ptp.Resp_Sec[p]), low32(ntp.Resp_Sec[p]), ptp.Resp_Avg_Sec, ntp.Resp_Avg_Sec);
  put(html, "%s", kRowBreak);
  put(html,
      "<td></td><td>Request per Minute:</td> <td><b>%u</b></td> <td><b>%u</b></td> "
      "<td><b>%.2f</b></td> <td><b>%.2f</b></td>",
      low32(ptp.Req_Min[c]), low32(ntp.Req_Min[c]), ptp.Req_Avg_Min, ntp.Req_Avg_Min);
  put(html, "%s", kRowBreak);
  put(html,
      "<td></td><td>Response per Minute:</td> <td><b>%u</b></td> <td><b>%u</b></td> "
      "<td><b>%.2f</b></td> <td><b>%.2f</b></td>",
      low32(ptp.Resp_Min[c]), low32(ntp.Resp_Min[c]), ptp.Resp_Avg_Min, ntp.Resp_Avg_Min);
  put(html, "%s", kRowBreak);
  put(html,
      "<td></td><td>Request per Hour:</td>\t<td><b>%llu</b></td> <td><b>%llu</b></td> "
      "<td><b>%.2f</b></td> <td><b>%.2f</b></td>",
      whole(ptp.Req_Hour[t.h]), whole(ntp.Req_Hour[t.h]), ptp.Req_Avg_Hour, ntp.Req_Avg_Hour);
  put(html, "%s", kRowBreak);
  put(html,
      "<td></td><td>Response per Hour:</td> <td><b>%llu</b></td> <td><b>%llu</b></td> "
      "<td><b>%.2f</b></td> <td><b>%.2f</b></td>",
      whole(ptp.Resp_Hour[t.h]), whole(ntp.Resp_Hour[t.h]), ptp.Resp_Avg_Hour, ntp.Resp_Avg_Hour);
  put(html, "%s", kRowBreak);
  put(html, "<td></td><td>Request per Day:</td> <td><b>%llu</b></td> <td><b>%llu</b></td>",
      whole(ptp.Req_Day[t.d]), whole(ntp.Req_Day[t.d]));
  put(html, "%s", kRowBreak);
  put(html, "<td></td><td>Response per Day:</td> <td><b>%llu</b></td> <td><b>%llu</b></td>",
      whole(ptp.Resp_Day[t.d]), whole(ntp.Resp_Day[t.d]));
  put(html, "</tr></table><br></div>\n");
}

// One error-log entry per change of the antenna state; the state is noted
// before the entry so a failed entry is not repeated.
const char* write_antenna(Daemon& d, std::string* html, std::string* snmp) {
  // Atomic load, so the state is read once and the log, the HTML and the SNMP text all use the
  // same value.
  const std::uint8_t state = d.Command_Out.Antenna_State.load();
  const char* text = antenna_text(state);
  if (d.Command_Out.Antenna_Logged != state) {
    d.Command_Out.Antenna_Logged = state;
    log_printf(d.os.clock, d.os.files, d.os.path(kErrorLogPath).c_str(), kMaxLogSize, "Antenna: %s", text);
  }
  put(html, "Antenna: <b>%s</b>\n", text);
  put(snmp, "antenna %s\n", text);
  return text;
}

std::optional<bool> write_emulation(Daemon& d, std::string* html, std::string* snmp) {
  const std::optional<bool> emulation = read_emulation(d.os.files, d.os.path(cfg_filename));
  // An unreadable settings file prints "Error" and leaves the emulation line out of both files;
  // the nullopt reaches StatusFigures.
  if (!emulation) {
    std::fputs("Error\n", stdout);
    return emulation;
  }
  if (*emulation) {
    put(html, "GNSS Emulation:<b>\tOn</b>\n");
    put(snmp, "emulation On\n");
  } else {
    put(html, "GNSS Emulation:<b>\tOff</b>\n");
    put(snmp, "emulation Off\n");
  }
  return emulation;
}

// The packet figures the table shows, for the machine-readable status.
PacketFigures packet_figures(const Stat_Out& s, const StatSlot& t) {
  // The same slots write_statistics shows, but the counts keep all 64 bits rather than the low 32
  // the per-second and per-minute cells print.
  PacketFigures p;
  p.req_sec = s.Req_Sec[t.prev()];
  p.resp_sec = s.Resp_Sec[t.prev()];
  p.req_min = s.Req_Min[t.minute()];
  p.resp_min = s.Resp_Min[t.minute()];
  p.req_hour = s.Req_Hour[t.h];
  p.resp_hour = s.Resp_Hour[t.h];
  p.req_day = s.Req_Day[t.d];
  p.resp_day = s.Resp_Day[t.d];
  p.req_avg_sec = s.Req_Avg_Sec;
  p.resp_avg_sec = s.Resp_Avg_Sec;
  p.req_avg_min = s.Req_Avg_Min;
  p.resp_avg_min = s.Resp_Avg_Min;
  p.req_avg_hour = s.Req_Avg_Hour;
  p.resp_avg_hour = s.Resp_Avg_Hour;
  return p;
}

}  // namespace

std::optional<StatusFigures> FileWrite(Daemon& d, int, const HandledSecond& second) {
  // A folder that is not the daemon's own gets nothing; the figures go on.
  const bool refused = ramdisk_refused(d);
  std::optional<Replacement> html_file;
  std::optional<Replacement> snmp_file;
  if (!refused) {
    // The lock is created before the opens, so a reader sees it for the whole time the files are
    // being replaced.
    create_lock(d.os.files, d.os.path(kLockPath));
    html_file.emplace(d.os.files, d.os.path(kHtmlPath));
    // Without the HTML file nothing is committed and no figures are returned for this second.
    if (!html_file->is_open()) {
      note_ramdisk_write(d, "ntp_data.txt", html_file->error());
      errno = html_file->error();
      std::perror("Cannot open file\n");
      return std::nullopt;
    }
    // A failed SNMP open is not fatal: snmp stays null below, and the error is noted when the
    // files are committed.
    snmp_file.emplace(d.os.files, d.os.path(kSnmpPath));
  }
  // Each file's text is made whole before it replaces the last one.
  std::string html_text;
  std::string snmp_text;
  // html always points at html_text; when refused that text is built and then discarded.
  std::string* html = &html_text;
  std::string* snmp = snmp_file && snmp_file->is_open() ? &snmp_text : nullptr;

  // One copy of each shared text, so every field is consistent in this run.
  const auto ntp_date = d.Command_Out.Ntp_Date.get();
  const auto event_time = d.Command_Out.Event_Time.get();
  const auto tai_text = d.Command_Out.Tai_Text.get();
  const auto leap_date = d.Command_Out.Leap_Date.get();
  const auto offset_text = d.Command_Out.Offset_Text.get();
  const auto ref_name = d.Command_Out.Ref_Name.get();
  const bool alarm = d.alarm.Alarm.load() != 0;

  const DateTime now = split_date_time(ntp_date.data());
  write_time_rows(html, snmp, now, tai_text.data(), leap_date.data());
  // An offset text with no leading number gives 0.
  const long offset = std::strtol(offset_text.data(), nullptr, 10);
  // The filter has taken this second already (the per-second sequence).
  const long mean = d.filter.mean;
  write_offset_rows(html, snmp, offset, mean, d.filter.Jitter);
  const DateTime event = split_date_time(event_time.data());
  write_reference_rows(html, snmp, ref_name.data(), alarm, event);
  // The same slot feeds the HTML table and both PacketFigures, so they name the same cells.
  const StatSlot slot = stat_slot(second.local);
  write_statistics(html, d, slot);
  const char* antenna = write_antenna(d, html, snmp);
  const std::optional<bool> emulation = write_emulation(d, html, snmp);

  // The same figures, as this run showed them, for status.json.
  StatusFigures shown;
  shown.date = now.date;
  shown.time = now.time;
  shown.tai_text = tai_text.data();
  shown.leap_date = leap_date.data();
  shown.offset = offset;
  shown.mean_offset = mean;
  shown.jitter = d.filter.Jitter;
  shown.ref_name = ref_name.data();
  shown.alarm = alarm;
  shown.start_date = event.date;
  shown.start_time = event.time;
  shown.antenna = antenna;
  shown.emulation = emulation;
  shown.ptp = packet_figures(d.Stat_Out_ptp, slot);
  shown.ntp = packet_figures(d.Stat_Out_ntp, slot);

  // Returns before any commit, so the refused folder receives nothing.
  if (refused) return shown;
  // The commit result, success or error, is passed to note_ramdisk_write.
  note_ramdisk_write(d, "ntp_data.txt", html_file->commit(html_text));
  // If snmp.txt never opened, the open error is noted in place of a commit result.
  note_ramdisk_write(d, "snmp.txt", snmp ? snmp_file->commit(snmp_text) : snmp_file->error());
  // The lock goes only after both commits, so a reader that sees no lock finds both new files in
  // place.
  vsystem(d.commands, ("rm " + d.os.path(kLockPath)).c_str());
  return shown;
}

}  // namespace solvane
