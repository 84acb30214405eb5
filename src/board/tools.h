// The stand-in programs of the simulated board: the NTP and PTP daemons'
// query commands, the GNSS configuration tool, the FPGA loader and the system
// commands that would change the host. Each call is written to the board's
// log; the answers come from the board's state and the true time, at the
// lines, positions and words the daemon reads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/board_clock.h"
#include "board/board_state.h"
#include "platform/files.h"

namespace solvane {

// NTP timestamp fields of a Unix time in ns: seconds since 1900 and the
// fraction in units of 2^-32 s.
std::uint32_t ntp_seconds(std::int64_t unix_ns);
std::uint32_t ntp_fraction(std::int64_t unix_ns);

// "ntptime" at a board time: line 2 holds the POSIX clock's timestamp as
// word 1 and month, day, year and time of day (with milliseconds) as words 3
// to 6; tai is the offset in force. Near a scheduled leap the first line
// gives the kernel's state (INS or DEL, OOP, WAIT) and the status line adds
// INS or DEL while the leap is armed. report may hide the state behind
// 5 (ERROR) or show the inserted second as 4 (WAIT).
std::string ntptime_text(std::int64_t now_ns, int tai, const Timeline& scale = Timeline{},
                         KernelReport report = KernelReport::kStates);
// The tally in front of the GNSS reference clock in "ntpq -p".
char reference_tally(const BoardSettings& settings, std::int64_t now_s);
// "ntpq -p": the peer table; empty while the NTP daemon is down.
std::string ntpq_peers_text(const BoardSettings& settings, std::int64_t now_ns);
// "ntpq -c clockvar": line 3 holds the last time code, hhmmss at positions
// 17 to 22 and the validity letter at 27 (two decimals) or 28 (three).
std::string ntpq_clockvar_text(const BoardSettings& settings, std::int64_t now_ns);
// "ntpq -c rv": the system variables with "tai=" and "leapsec="; the leap
// bits announce a scheduled leap on its day (01 inserted, 10 deleted).
std::string ntpq_rv_text(const BoardSettings& settings, std::int64_t now_ns);
// "/usr/bin/ptpstat" with -r, -onestep or -s: one word, no line feed.
std::string ptpstat_text(const BoardSettings& settings, const std::string& option);
// "gnssconf info": a "navigation" line among the first three.
std::string gnssconf_text(const BoardSettings& settings);
// What a tool in garbage mode prints: long lines, control bytes, a NUL.
std::string garbage_text();
// What a tool in latin1 mode prints: its usual answer with the second letter
// of each blank-separated word of three or more ASCII letters made the
// Latin-1 "é" (byte 0xE9, which is not UTF-8), as a localised date line
// reads ("Dec" becomes "D\xE9c"). Numbers and words with digits or signs
// stay as they were, so the figures the daemon reads are still there.
std::string latin1_text(const std::string& text);

struct ToolResult {
  std::string out;
  std::string err;
  int status = 0;
};

// How long a hanging stand-in waits before it gives up, so that it cannot
// outlive a test run.
inline constexpr std::int64_t kToolHangLimitNs = 600 * kNanosPerSecond;

// Where a stand-in reads the board's settings: the state file when empty
// (the board's programs, each a process of its own), else this source (the
// simulation, which keeps what the board last wrote there in memory).
using SettingsSource = std::function<BoardSettings()>;

// What the simulation, in one process with its board, hands the stand-ins
// in place of the board's files: where they read the settings, and whom
// the loader tells after it wrote its record (so that the board reads the
// record only then). Empty members: the files alone, as the board's
// programs use them. files: the Files the board root is kept in (the
// simulation's in memory); null for the host's.
struct BoardLink {
  SettingsSource settings;
  std::function<void()> loader_wrote;
  Files* files = nullptr;
};

// Holds a call of the program name, started at started_ns, as the board
// says: a hanging program until it is set right again, a slow one for its
// delay; neither past started_ns + limit_ns (nor a hanging one while no
// board runs). True when the program then goes on; false when it hangs
// still or its delay reaches past the limit, and it gives up.
bool hold_as_set(const std::string& root, const std::string& name, BoardClock& clock, std::int64_t started_ns,
                 std::int64_t limit_ns, const SettingsSource& settings = {});
// The same on a board root kept in files.
bool hold_as_set(Files& files, const std::string& root, const std::string& name, BoardClock& clock,
                 std::int64_t started_ns, std::int64_t limit_ns, const SettingsSource& settings);

// One call of the stand-in named name with args, on the board at root. A
// hanging one answers nothing once hang_limit_ns has passed, and so does a
// slow one whose delay is longer.
ToolResult run_tool(const std::string& root, const std::string& name,
                    const std::vector<std::string>& args, BoardClock& clock,
                    std::int64_t hang_limit_ns = kToolHangLimitNs, const BoardLink& link = {});

// The FPGA image a loader record names: "slave", "master" or "" (no image).
struct LoadedImage {
  std::int64_t loaded_at_ns = 0;
  std::string file;
  std::string role;
};
LoadedImage read_loader_record(Files& files, const std::string& root);
LoadedImage read_loader_record(const std::string& root);

}  // namespace solvane
