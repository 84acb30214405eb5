#include "board/tools.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <sstream>

#include "board/board_files.h"
#include "board/civil_time.h"

namespace solvane {

namespace {

constexpr std::int64_t kNtpEpochOffset = 2208988800;  // seconds from 1900 to 1970
// How often a hanging tool rereads the settings to see whether it should go on.
constexpr std::int64_t kHangPollNs = 100 * 1000 * 1000;
// How long the loader waits for the running board to take a new image.
constexpr std::int64_t kLoadWaitNs = 5 * kNanosPerSecond;
// How often the loader rereads the state file while it waits.
constexpr std::int64_t kLoadPollNs = 5 * 1000 * 1000;

// The printf format attribute lets GCC and Clang check each call's arguments against its pattern.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* pattern, ...) {
  char buffer[512];
  va_list args;
  va_start(args, pattern);
  const int length = std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  if (length < 0) return "";
  // vsnprintf returns the length it wanted to write, so output longer than 511 bytes is cut to
  // what fits in the buffer.
  return std::string(buffer, static_cast<std::size_t>(std::min<int>(length, sizeof buffer - 1)));
}

std::int64_t nanos_of_second(std::int64_t ns) { return ns - whole_seconds(ns) * kNanosPerSecond; }

BoardSettings read_settings(Files& files, const std::string& root, const SettingsSource& source) {
  // Without a source, it reads at most 1 MiB of the state file; an unreadable file is parsed as
  // empty text.
  return source ? source() : parse_settings(read_file(files, state_path(root), 1 << 20).value_or(""));
}

Files& files_of(const BoardLink& link) { return link.files != nullptr ? *link.files : host_files(); }

// The receiver's last sentence: time and validity, position, date. The
// receiver counts the inserted second as 23:59:60. It tells UTC, whatever
// the system clock shows.
std::string time_code(const BoardSettings& settings, std::int64_t now_ns) {
  const Timeline scale = settings.time_scale();
  const CivilTime t = civil_time(whole_seconds(scale.utc_ns(now_ns)));
  // utc_ns maps the inserted board second onto a second 23:59:59, so 60 is put back here by hand.
  const int second = scale.phase(now_ns) == LeapPhase::kInserting ? 60 : t.second;
  std::string hhmmss = format("%02d%02d%02d", t.hour, t.minute, second);
  // Only the time field is frozen, and only by a value of exactly six characters; the date and
  // validity still follow now_ns.
  if (settings.timecode_frozen && settings.frozen_time.size() == 6) hhmmss = settings.frozen_time;
  const char* decimals = settings.timecode_decimals == 3 ? ".000" : ".00";
  const char validity = settings.gnss_locked ? 'A' : 'V';
  const std::string body = format("GPRMC,%s%s,%c,4807.0380,N,01131.0000,E,0.0,0.0,%02d%02d%02d,,,%c",
                                  hhmmss.c_str(), decimals, validity, t.day, t.month, t.year % 100,
                                  settings.gnss_locked ? 'A' : 'N');
  // The NMEA checksum: XOR of every byte between '$' and '*', printed as two hex digits.
  unsigned checksum = 0;
  for (char c : body) checksum ^= static_cast<unsigned char>(c);
  return "$" + body + format("*%02X", checksum);
}

// The NTP daemon's time at a board time: true time shifted by the whole
// seconds the receiver is off (spoofed).
std::int64_t ntp_daemon_ns(const BoardSettings& settings, std::int64_t now_ns) {
  // Example: gnss_seconds 2 makes the daemon run two seconds ahead of the board.
  return now_ns + settings.gnss_seconds * kNanosPerSecond;
}

ToolResult ntpq(const BoardSettings& settings, const std::vector<std::string>& args,
                std::int64_t now_ns) {
  // A daemon that is down refuses every query with status 1, before the arguments are even
  // checked.
  if (settings.ntp == NtpPeer::kDown) return {"", "ntpq: read: Connection refused\n", 1};
  // The peer table's selection delay counts in true seconds.
  if (args.size() == 1 && args[0] == "-p") return {ntpq_peers_text(settings, now_ns), "", 0};
  // The clockvar and rv queries see the daemon's time, including the receiver's offset.
  const std::int64_t ntp_ns = ntp_daemon_ns(settings, now_ns);
  if (args.size() == 2 && args[0] == "-c" && args[1] == "clockvar") {
    return {ntpq_clockvar_text(settings, ntp_ns), "", 0};
  }
  if (args.size() == 2 && args[0] == "-c" && args[1] == "rv") return {ntpq_rv_text(settings, ntp_ns), "", 0};
  return {"", "ntpq: this stand-in answers -p, -c clockvar and -c rv\n", 1};
}

ToolResult fpgaload(const std::string& root, const std::vector<std::string>& args, BoardClock& clock,
                    const BoardLink& link) {
  const std::int64_t now_ns = clock.now_ns();
  if (args.size() != 2 || args[0] != "--file") return {"", "usage: fpgaload --file <image>\n", 1};
  Files& files = files_of(link);
  // At most 4096 bytes of the image are read, and only its first line is recorded.
  const auto image = read_file(files, args[1], 4096);
  if (!image) return {"", "fpgaload: cannot read " + args[1] + "\n", 1};
  // Without a newline, find gives npos and substr takes the whole text read.
  const std::string first_line = image->substr(0, image->find('\n'));
  // key=value lines, in the form read_loader_record parses.
  const std::string record = format("loaded_at=%" PRId64 "\n", now_ns) + "file=" + args[1] + "\n" +
                             "image=" + first_line + "\n";
  const bool written = write_file_whole(files, loader_record_path(root), record);
  // The hook runs before the write result is checked, so it also runs when the write failed.
  if (link.loader_wrote) link.loader_wrote();
  if (!written) return {"", "fpgaload: cannot configure the FPGA\n", 1};
  // Like the real loader, return only once the FPGA has taken the image:
  // a register read right after the load must not meet the old image.
  const std::string loaded_at = std::to_string(now_ns);
  const std::int64_t give_up = clock.now_ns() + kLoadWaitNs;
  for (;;) {
    auto state = parse_key_values(read_file(files, state_path(root), 1 << 20).value_or(""));
    // Success comes when the state's image_loaded_at equals this record's loaded_at exactly as
    // text, or at once when the board is not running.
    if (state["running"] != "1" || state["image_loaded_at"] == loaded_at) return {};
    // Gives up after 5 s of board-clock time, polling every 5 ms.
    if (clock.now_ns() >= give_up) return {"", "fpgaload: the FPGA does not answer\n", 1};
    clock.sleep_until_ns(clock.now_ns() + kLoadPollNs);
  }
}

ToolResult answer(const std::string& root, const std::string& name, const std::vector<std::string>& args,
                  const BoardSettings& settings, BoardClock& clock, const BoardLink& link) {
  const std::int64_t now_ns = clock.now_ns();
  if (name == "ntpq") return ntpq(settings, args, now_ns);
  if (name == "ntptime") {
    const std::int64_t ntp_ns = ntp_daemon_ns(settings, now_ns);
    // A clock the NTP daemon has not synchronised reads 5 (ERROR).
    const KernelReport report = settings.clock_unsynced ? KernelReport::kError : settings.kernel_report;
    // tai_at is taken at the daemon's time, while ntptime_text applies the Timeline to that same
    // time.
    return {ntptime_text(ntp_ns, settings.tai_at(ntp_ns), settings.time_scale(), report), "", 0};
  }
  if (name == "ptpstat") {
    if (args.size() != 1) return {"", "usage: ptpstat -r | -onestep | -s\n", 1};
    return {ptpstat_text(settings, args[0]), "", 0};
  }
  if (name == "gnssconf") {
    if (args.size() != 1 || args[0] != "info") return {"", "usage: gnssconf info\n", 1};
    return {gnssconf_text(settings), "", 0};
  }
  if (name == "fpgaload") return fpgaload(root, args, clock, link);
  // pidof finds nothing on the board: no process of the host is named.
  if (name == "pidof") return {"", "", 1};
  // hwclock, adjtimex, ifconfig, riruva, fwversion, agetty: the call is
  // recorded and nothing else happens.
  return {};
}

}  // namespace

std::uint32_t ntp_seconds(std::int64_t unix_ns) {
  // Example: Unix time 0 gives 2208988800; the sum is cut to 32 bits.
  return static_cast<std::uint32_t>(whole_seconds(unix_ns) + kNtpEpochOffset);
}

std::uint32_t ntp_fraction(std::int64_t unix_ns) {
  // The nanoseconds are below 10^9, so shifting them by 32 bits fits in 64 bits. Example:
  // 500000000 ns gives 0x80000000.
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(nanos_of_second(unix_ns)) << 32) /
                                    static_cast<std::uint64_t>(kNanosPerSecond));
}

std::string ntptime_text(std::int64_t board_ns, int tai, const Timeline& scale, KernelReport report) {
  // The kernel's clock state and its name, as ntp_gettime() returns them, in
  // LeapPhase's order; a deleted second is armed as 2 (DEL).
  static const char* const kStates[] = {"0 (OK)", "1 (INS)", "3 (OOP)", "4 (WAIT)"};
  const LeapPhase phase = scale.phase(board_ns);
  const bool deleting = phase == LeapPhase::kArmed && scale.leap.step < 0;
  const std::int64_t now_ns = scale.posix_ns(board_ns);
  const CivilTime t = civil_time(whole_seconds(now_ns));
  const std::int64_t micros = nanos_of_second(now_ns) / 1000;
  // kStates is indexed by the LeapPhase value: kNone 0, kArmed 1, kInserting 2, kWait 3. So an
  // armed insertion reads INS and the inserted second reads OOP.
  const char* state = deleting ? "2 (DEL)" : kStates[static_cast<int>(phase)];
  // The report overrides come in order: kNoOop only turns OOP into WAIT, while kError and kOk
  // replace whatever state came before.
  if (report == KernelReport::kNoOop && phase == LeapPhase::kInserting) state = kStates[static_cast<int>(LeapPhase::kWait)];
  if (report == KernelReport::kError) state = "5 (ERROR)";
  if (report == KernelReport::kOk) state = kStates[static_cast<int>(LeapPhase::kNone)];
  std::string text = format("ntp_gettime() returns code %s\n", state);
  text += format("  time %08x.%08x  %s, %s %2d %d %02d:%02d:%02d.%03d, (.%06d),\n", ntp_seconds(now_ns),
                 ntp_fraction(now_ns), kWeekdayNames[t.weekday], kMonthNames[t.month - 1], t.day, t.year,
                 t.hour, t.minute, t.second, static_cast<int>(micros / 1000), static_cast<int>(micros));
  text += format("  maximum error 1000 us, estimated error 1 us, TAI offset %d\n", tai);
  text +=
      "ntp_adjtime() returns code 0 (OK)\n"
      "  modes 0x0 (),\n"
      "  offset 0.000 us, frequency 0.000 ppm, interval 1 s,\n"
      "  maximum error 1000 us, estimated error 1 us,\n";
  // The status line follows the true phase, whatever report says: INS or DEL only while armed.
  text += phase != LeapPhase::kArmed ? "  status 0x2001 (PLL,NANO),\n"
           : deleting                   ? "  status 0x2021 (PLL,DEL,NANO),\n"
                                        : "  status 0x2011 (PLL,INS,NANO),\n";
  text += "  time constant 4, precision 0.001 us, tolerance 500 ppm,\n";
  return text;
}

char reference_tally(const BoardSettings& settings, std::int64_t now_s) {
  switch (settings.ntp) {
    case NtpPeer::kSystem:
      return '*';
    case NtpPeer::kPps:
      return 'o';
    case NtpPeer::kCandidate:
    case NtpPeer::kDown:
      return ' ';
    case NtpPeer::kAuto:
      break;
  }
  // An unsynchronised NTP daemon has no system peer.
  return settings.gnss_locked && !settings.clock_unsynced && now_s >= settings.ntp_selected_from ? '*' : ' ';
}

std::string ntpq_peers_text(const BoardSettings& settings, std::int64_t now_ns) {
  if (settings.ntp == NtpPeer::kDown) return "";
  const std::int64_t now_s = whole_seconds(now_ns);
  const int reach = settings.gnss_locked ? 377 : 0;
  std::string text =
      "     remote           refid      st t when poll reach   delay   offset  jitter\n"
      "==============================================================================\n";
  text += format("%cGPS_NMEA(0)     .GPS.            0 l   %2d   16  %3d    0.000    0.001   0.002\n",
                 reference_tally(settings, now_s), static_cast<int>(now_s % 16), reach);
  text += format(" LOCAL(0)        .LOCL.          10 l   %2d   64  377    0.000    0.000   0.000\n",
                 static_cast<int>(now_s % 64));
  return text;
}

std::string ntpq_clockvar_text(const BoardSettings& settings, std::int64_t now_ns) {
  if (settings.ntp == NtpPeer::kDown) return "";
  return "associd=0 status=0011 1 event, clk_unspec,\n"
         "device=\"NMEA GPS Clock\",\n"
         "timecode=\"" + time_code(settings, now_ns) + "\",\n"
         "poll=16, noreply=0, badformat=0, baddata=0, fudgetime1=0.000,\n"
         "stratum=0, refid=GPS, flags=5\n";
}

std::string ntpq_rv_text(const BoardSettings& settings, std::int64_t board_ns) {
  if (settings.ntp == NtpPeer::kDown) return "";
  const Timeline scale = settings.time_scale();
  // ntpq passes the daemon's shifted time, so board_ns here already includes gnss_seconds.
  const std::int64_t now_ns = scale.posix_ns(board_ns);
  const std::uint32_t seconds = ntp_seconds(now_ns);
  const std::uint32_t fraction = ntp_fraction(now_ns);
  // The leap indicator: the top two bits of the status word, 01 for an
  // inserted second, 10 for a deleted one.
  // Leap bits 11: the NTP daemon is not synchronised.
  const bool alarm = !settings.gnss_locked || settings.clock_unsynced;
  // An alarm hides any announcement: the leap bits then read 11 and the stratum 16.
  const bool announced = !alarm && scale.announced(board_ns);
  const bool adding = announced && scale.leap.step > 0;
  const bool deleting = announced && scale.leap.step < 0;
  const char* leap_word = alarm ? "leap_alarm"
                          : adding              ? "leap_add_sec"
                          : deleting            ? "leap_del_sec"
                                                : "leap_none";
  std::string text = format("associd=0 status=%s %s, sync_ntp, 1 event, no_sys_peer,\n",
                            adding ? "4618" : deleting ? "8618" : "0618", leap_word);
  text += format("system=\"Linux\", leap=%s, stratum=%d, precision=-20, rootdelay=0.000,\n",
                 alarm ? "11" : adding ? "01" : deleting ? "10" : "00", alarm ? 16 : 1);
  text += format("rootdisp=1.020, refid=GPS, reftime=%08x.%08x, clock=%08x.%08x,\n", seconds, fraction,
                 seconds, fraction);
  text += "peer=12345, tc=4, mintc=3, offset=0.001, frequency=-1.234,\n";
  text += "sys_jitter=0.002, clk_jitter=0.001, clk_wander=0.000,\n";
  // leapsec is printed as the settings hold it.
  text += format("tai=%d, leapsec=%s, expire=202812280000\n", settings.tai_at(board_ns), settings.leapsec.c_str());
  return text;
}

std::string ptpstat_text(const BoardSettings& settings, const std::string& option) {
  if (option == "-r") return settings.ptp_slaveonly ? "slaveonly" : "master";
  if (option == "-onestep") return settings.ptp_onestep ? "OneStep" : "TwoStep";
  // -s gives master unless the node is slave-only, then slave or listening depending on
  // synchronisation; an unknown option gives empty text.
  if (option == "-s") {
    if (!settings.ptp_slaveonly) return "master";
    return settings.ptp_synchronised ? "slave" : "listening";
  }
  return "";
}

std::string gnssconf_text(const BoardSettings& settings) {
  return "receiver: simulated GNSS receiver\n"
         "navigation: " + settings.navigation + "\n"
         "fix: " + (settings.gnss_locked ? "3D" : "none") + "\n";
}

std::string garbage_text() {
  std::string text = "\x01\x02\xfe\xff ~~ %s %n ~~\n";
  text += std::string(3000, '~');
  text += "\n#### ";
  // The NUL is appended as a char, since a string literal would end at it.
  text += '\0';
  text += " ####\n\x1b[2J\t\t\t\n";
  text += std::string(300, '=') + "\n";
  return text;
}

std::string latin1_text(const std::string& text) {
  std::string spoilt = text;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::size_t at = 0;
  while (at < spoilt.size()) {
    const std::size_t start = spoilt.find_first_not_of(" \t\r\n", at);
    if (start == std::string::npos) break;
    std::size_t end = spoilt.find_first_of(" \t\r\n", start);
    if (end == std::string::npos) end = spoilt.size();
    bool letters = end - start >= 3;
    for (std::size_t i = start; letters && i < end; ++i) letters = letter(spoilt[i]);
    // Only words of three or more characters, all ASCII letters, are changed; the word boundaries
    // are space, tab, CR and LF. Example: "time 4807" becomes "t\xE9me 4807".
    if (letters) spoilt[start + 1] = '\xE9';
    at = end;
  }
  return spoilt;
}

bool hold_as_set(Files& files, const std::string& root, const std::string& name, BoardClock& clock,
                 std::int64_t started_ns, std::int64_t limit_ns, const SettingsSource& source) {
  BoardSettings settings = read_settings(files, root, source);
  // The settings are reread after each sleep of at most 100 ms, and no sleep goes past started_ns
  // + limit_ns; the loop also ends when the board stops running.
  while (settings.tool_mode(name) == ToolMode::kHang && settings.running &&
         clock.now_ns() - started_ns < limit_ns) {
    clock.sleep_until_ns(std::min(clock.now_ns() + kHangPollNs, started_ns + limit_ns));
    settings = read_settings(files, root, source);
  }
  // Still hanging here means the limit passed or the board stopped; either way the call gives up.
  if (settings.tool_mode(name) == ToolMode::kHang) return false;
  const std::int64_t delay_ns = settings.tool_delay_s(name) * kNanosPerSecond;
  if (delay_ns == 0) return true;
  // The delay counts from started_ns, so time already spent hanging counts toward it. Example:
  // with a 600 s limit, a 3 s delay returns true at started + 3 s, while a 700 s delay sleeps the
  // full 600 s and returns false.
  clock.sleep_until_ns(started_ns + std::min(delay_ns, limit_ns));
  return delay_ns <= limit_ns;
}

bool hold_as_set(const std::string& root, const std::string& name, BoardClock& clock, std::int64_t started_ns,
                 std::int64_t limit_ns, const SettingsSource& source) {
  return hold_as_set(host_files(), root, name, clock, started_ns, limit_ns, source);
}

ToolResult run_tool(const std::string& root, const std::string& name,
                    const std::vector<std::string>& args, BoardClock& clock,
                    std::int64_t hang_limit_ns, const BoardLink& link) {
  const std::int64_t started = clock.now_ns();
  Files& files = files_of(link);
  // The call is logged before any hold, so a call that hangs or gives up is still recorded.
  append_log(files, root, started, name, args);
  if (!hold_as_set(files, root, name, clock, started, hang_limit_ns, link.settings)) {
    return {"", name + ": no answer\n", 1};
  }
  // The settings are reread because they may have changed during the hold.
  const BoardSettings settings = read_settings(files, root, link.settings);
  // 127 is the shell's status for a command that is not found.
  if (settings.tool_mode(name) == ToolMode::kMissing) return {"", name + ": not found\n", 127};
  if (settings.tool_mode(name) == ToolMode::kGarbage) return {garbage_text(), "", 0};
  ToolResult result = answer(root, name, args, settings, clock, link);
  // Only stdout is made Latin-1; stderr and the status stay as they were.
  if (settings.tool_mode(name) == ToolMode::kLatin1) result.out = latin1_text(result.out);
  return result;
}

LoadedImage read_loader_record(const std::string& root) { return read_loader_record(host_files(), root); }

LoadedImage read_loader_record(Files& files, const std::string& root) {
  // At most 8 KiB of the record is read; a missing file gives an empty image.
  const auto values = parse_key_values(read_file(files, loader_record_path(root), 8192).value_or(""));
  LoadedImage image;
  const auto at = values.find("loaded_at");
  if (at != values.end()) {
    try {
      // std::stoll throws on non-numeric or out-of-range text, which leaves loaded_at_ns at 0.
      image.loaded_at_ns = std::stoll(at->second);
    } catch (const std::exception&) {
      image.loaded_at_ns = 0;
    }
  }
  const auto file = values.find("file");
  if (file != values.end()) image.file = file->second;
  const auto content = values.find("image");
  const std::string marker = "simulated FPGA image: ";
  // rfind(marker, 0) == 0 tests for the prefix; only a "slave" or "master" suffix sets the role,
  // and any other leaves it empty.
  if (content != values.end() && content->second.rfind(marker, 0) == 0) {
    const std::string role = content->second.substr(marker.size());
    if (role == "slave" || role == "master") image.role = role;
  }
  return image;
}

}  // namespace solvane
