// What the board is doing, as the control commands set it and the stand-in
// tools read it. The running board writes it whole into <root>/board/state
// (key=value lines), together with what it observes of the daemon.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board/fpga_model.h"
#include "board/timeline.h"

namespace solvane {

// How the NTP daemon lists the GNSS reference clock.
enum class NtpPeer {
  kAuto,       // system peer while locked (after the reselection delay), else not selected
  kSystem,     // "*"
  kPps,        // "o"
  kCandidate,  // " "
  kDown,       // the NTP daemon does not answer
};

// What the kernel's state in ntptime's first line shows near a leap.
enum class KernelReport {
  kStates,  // its states: 1 or 2 armed, 3 the inserted second, 4 the wait
  kError,   // 5 (ERROR) throughout, as for an unsynchronised clock
  kNoOop,   // the inserted second already as 4 (WAIT)
  kOk,      // 0 (OK) throughout: a kernel that takes no part in the leap
};

// How a stand-in tool behaves. A slow one waits its delay before it answers
// (a file tool: before it acts).
enum class ToolMode { kOk, kMissing, kHang, kGarbage, kLatin1, kSlow };

struct BoardSettings {
  bool gnss_locked = true;
  bool timecode_frozen = false;
  std::string frozen_time = "000000";  // hhmmss the frozen time code shows
  int timecode_decimals = 2;
  std::string navigation = "GPS+GLONASS";
  NtpPeer ntp = NtpPeer::kAuto;
  int ntp_reselect_s = 6;
  std::int64_t ntp_selected_from = 0;  // Unix second from which kAuto selects
  int tai = 37;
  // Whole seconds the receiver's time is off true time (spoofed): the time
  // code and the NTP daemon's time are shifted by them. The board sets it
  // from its receiver.
  std::int64_t gnss_seconds = 0;
  std::string leapsec = "201701010000";
  // An inserted leap second at the end of this UTC day ("YYYYMMDD"; "" for
  // none), and whether the board has passed it (then tai has gained one).
  std::string leap_insert;
  bool leap_inserted = false;
  // The same for a deleted leap second (then tai has lost one).
  std::string leap_delete;
  bool leap_deleted = false;
  // Leaps scheduled after that one, in order: each takes its place once it
  // has passed and its wait is over. leap_shift sums the steps of the leaps
  // that have gone that way (UTC's lag behind the board before the current).
  std::vector<ScheduledLeap> leap_queue;
  int leap_shift = 0;
  // The system clock is clock_error_s seconds off UTC (a boot without a
  // hardware clock), and unsynchronised until the NTP daemon steps it.
  std::int64_t clock_error_s = 0;
  bool clock_unsynced = false;
  KernelReport kernel_report = KernelReport::kStates;
  bool ptp_slaveonly = false;
  bool ptp_onestep = false;
  bool ptp_synchronised = true;
  bool antenna_short = false;
  bool antenna_open = false;
  bool defaults_pressed = false;
  bool lamp_pressed = false;
  int status_input = 1;
  bool lines_by_rename = false;  // input lines replaced whole, not written in place
  PacketCounts traffic;
  std::map<std::string, ToolMode> tools;  // tools not listed are ok
  std::map<std::string, int> tool_delays_s;  // the delay of each slow tool
  bool running = false;                   // a board process serves the root

  ToolMode tool_mode(const std::string& name) const;
  // The seconds a slow tool waits; 0 for any other.
  int tool_delay_s(const std::string& name) const;
  Timeline time_scale() const;
  // The TAI-UTC offset in force at a board time: tai, plus the leap's step
  // from the leap on until the board has counted it in.
  int tai_at(std::int64_t board_ns) const;
};

std::string settings_text(const BoardSettings& settings);
// Unknown keys are ignored; a bad value keeps the default.
BoardSettings parse_settings(const std::string& text);

// key=value lines into a map; lines without "=" are ignored.
std::map<std::string, std::string> parse_key_values(const std::string& text);

const char* ntp_peer_name(NtpPeer peer);
const char* kernel_report_name(KernelReport report);
bool parse_kernel_report(const std::string& word, KernelReport* report);
const char* tool_mode_name(ToolMode mode);
bool parse_ntp_peer(const std::string& word, NtpPeer* peer);
bool parse_tool_mode(const std::string& word, ToolMode* mode);

}  // namespace solvane
