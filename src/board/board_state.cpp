/*
 * Turns BoardSettings into the key=value text of the board's state file and back, and names the
 * enum values that the text and the control commands use. settings_text writes the main keys in a
 * fixed order and adds the optional ones only when they differ from their defaults. parse_settings
 * starts from a default BoardSettings and overwrites only keys that are present and readable, so
 * text from settings_text reads back as the same settings, and a missing or damaged key keeps its
 * default. The small lookups derive a tool's delay, the time scale and the TAI offset from the
 * stored fields.
 */
#include "board/board_state.h"

#include <charconv>
#include <sstream>

namespace solvane {

namespace {

// Each table serves both directions: the name function returns the word of the first matching
// value, and the parse function returns the value of a word that matches exactly, case included.
const std::pair<NtpPeer, const char*> kPeerNames[] = {
    {NtpPeer::kAuto, "auto"}, {NtpPeer::kSystem, "sys"},  {NtpPeer::kPps, "pps"},
    {NtpPeer::kCandidate, "candidate"}, {NtpPeer::kDown, "down"},
};

const std::pair<ToolMode, const char*> kModeNames[] = {
    {ToolMode::kOk, "ok"}, {ToolMode::kMissing, "missing"}, {ToolMode::kHang, "hang"},
    {ToolMode::kGarbage, "garbage"}, {ToolMode::kLatin1, "latin1"},
    {ToolMode::kSlow, "slow"},
};

const std::pair<KernelReport, const char*> kReportNames[] = {
    {KernelReport::kStates, "states"}, {KernelReport::kError, "error"}, {KernelReport::kNoOop, "no-oop"},
    {KernelReport::kOk, "ok"},
};

// Key prefix of a tool's mode line, as in tool.<name>=slow; its length without the terminator, 5,
// is cut off the key to get the name.
const char kToolPrefix[] = "tool.";
// Far more than a spoofer's day and a month of the fastest drag.
constexpr std::int64_t kMaxShownSeconds = 100 * 86400;
// Key prefix of a slow tool's delay; it does not begin with "tool." (its fifth character is an
// underscore), so the tool loop in parse_settings passes over delay keys.
const char kDelayPrefix[] = "tool_delay.";

// Overwrites *out only when the key exists and from_chars reads its whole value as a Number in
// range; a leading plus or blank, trailing text such as "12x", an empty value or an overflow all
// leave *out as it was.
template <typename Number>
void read_number(const std::map<std::string, std::string>& values, const char* key, Number* out) {
  const auto it = values.find(key);
  if (it == values.end()) return;
  Number parsed{};
  const char* first = it->second.data();
  const char* last = first + it->second.size();
  const auto result = std::from_chars(first, last, parsed);
  if (result.ec == std::errc() && result.ptr == last) *out = parsed;
}

// Seeds the number with the current flag, so a missing or unreadable value keeps it; any integer
// other than 0 reads as true ("2" gives true), while "yes" leaves the flag unchanged.
void read_flag(const std::map<std::string, std::string>& values, const char* key, bool* out) {
  int number = *out ? 1 : 0;
  read_number(values, key, &number);
  *out = number != 0;
}

void read_text(const std::map<std::string, std::string>& values, const char* key, std::string* out) {
  const auto it = values.find(key);
  if (it != values.end()) *out = it->second;
}

}  // namespace

ToolMode BoardSettings::tool_mode(const std::string& name) const {
  const auto it = tools.find(name);
  return it == tools.end() ? ToolMode::kOk : it->second;
}

// Only a tool whose mode is slow reports its stored delay; a delay kept for a tool in another
// mode, or a slow tool with none stored, gives 0.
int BoardSettings::tool_delay_s(const std::string& name) const {
  if (tool_mode(name) != ToolMode::kSlow) return 0;
  const auto it = tool_delays_s.find(name);
  return it == tool_delays_s.end() ? 0 : it->second;
}

// A scheduled insertion wins over a deletion when both are set and goes to shifted_scale with a
// step of +1 (a deletion with -1) and leap_shift; when no leap is scheduled or shifted_scale gives
// nothing, the default TimeScale is used.
Timeline BoardSettings::time_scale() const {
  TimeScale current;
  if (!leap_insert.empty()) {
    current = shifted_scale({leap_insert, 1}, leap_shift).value_or(TimeScale{});
  } else if (!leap_delete.empty()) {
    current = shifted_scale({leap_delete, -1}, leap_shift).value_or(TimeScale{});
  }
  return Timeline(current, leap_shift, clock_error_s);
}

// Once the leap is counted in (leap_inserted or leap_deleted), tai already holds its step and
// nothing is added; before that the time scale's leap supplies the step for board_ns.
int BoardSettings::tai_at(std::int64_t board_ns) const {
  return tai + (leap_inserted || leap_deleted ? 0 : time_scale().leap.tai_step(board_ns));
}

// A value missing from the table falls back to "states", as ntp_peer_name falls back to "auto" and
// tool_mode_name to "ok".
const char* kernel_report_name(KernelReport report) {
  for (const auto& [value, name] : kReportNames) {
    if (value == report) return name;
  }
  return "states";
}

bool parse_kernel_report(const std::string& word, KernelReport* report) {
  for (const auto& [value, name] : kReportNames) {
    if (word == name) {
      *report = value;
      return true;
    }
  }
  return false;
}

const char* ntp_peer_name(NtpPeer peer) {
  for (const auto& [value, name] : kPeerNames) {
    if (value == peer) return name;
  }
  return "auto";
}

const char* tool_mode_name(ToolMode mode) {
  for (const auto& [value, name] : kModeNames) {
    if (value == mode) return name;
  }
  return "ok";
}

bool parse_ntp_peer(const std::string& word, NtpPeer* peer) {
  for (const auto& [value, name] : kPeerNames) {
    if (word == name) {
      *peer = value;
      return true;
    }
  }
  return false;
}

bool parse_tool_mode(const std::string& word, ToolMode* mode) {
  for (const auto& [value, name] : kModeNames) {
    if (word == name) {
      *mode = value;
      return true;
    }
  }
  return false;
}

// Splits each line at its first "=", so a value may itself hold "="; nothing is trimmed ("a = b"
// gives key "a "), a line without "=" or starting with it is skipped, and a repeated key keeps its
// last value.
std::map<std::string, std::string> parse_key_values(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

std::string settings_text(const BoardSettings& s) {
  std::ostringstream out;
  // These eleven keys are written on every call, flags as 0 or 1 and the peer by its name.
  out << "running=" << (s.running ? 1 : 0) << "\n"
      << "gnss_locked=" << (s.gnss_locked ? 1 : 0) << "\n"
      << "timecode_frozen=" << (s.timecode_frozen ? 1 : 0) << "\n"
      << "frozen_time=" << s.frozen_time << "\n"
      << "timecode_decimals=" << s.timecode_decimals << "\n"
      << "navigation=" << s.navigation << "\n"
      << "ntp=" << ntp_peer_name(s.ntp) << "\n"
      << "ntp_reselect_s=" << s.ntp_reselect_s << "\n"
      << "ntp_selected_from=" << s.ntp_selected_from << "\n"
      << "tai=" << s.tai << "\n"
      << "leapsec=" << s.leapsec << "\n";
  // Only a receiver that is off true time adds the line.
  if (s.gnss_seconds != 0) out << "gnss_seconds=" << s.gnss_seconds << "\n";
  // Only a scheduled leap adds lines: the state reads as before without one.
  if (!s.leap_insert.empty()) {
    out << "leap_insert=" << s.leap_insert << "\n"
        << "leap_inserted=" << (s.leap_inserted ? 1 : 0) << "\n";
  }
  if (!s.leap_delete.empty()) {
    out << "leap_delete=" << s.leap_delete << "\n"
        << "leap_deleted=" << (s.leap_deleted ? 1 : 0) << "\n";
  }
  // Written in leap_queue_text's form, which parse_settings reads back through parse_leap_queue.
  if (!s.leap_queue.empty()) out << "leap_queue=" << leap_queue_text(s.leap_queue) << "\n";
  // Each of these lines is left out at its default (0, false, kStates), which parse_settings
  // restores when the key is missing.
  if (s.leap_shift != 0) out << "leap_shift=" << s.leap_shift << "\n";
  if (s.clock_error_s != 0) out << "clock_error_s=" << s.clock_error_s << "\n";
  if (s.clock_unsynced) out << "clock_unsynced=1\n";
  if (s.kernel_report != KernelReport::kStates) out << "kernel_report=" << kernel_report_name(s.kernel_report) << "\n";
  out
      << "ptp_slaveonly=" << (s.ptp_slaveonly ? 1 : 0) << "\n"
      << "ptp_onestep=" << (s.ptp_onestep ? 1 : 0) << "\n"
      << "ptp_synchronised=" << (s.ptp_synchronised ? 1 : 0) << "\n"
      << "antenna_short=" << (s.antenna_short ? 1 : 0) << "\n"
      << "antenna_open=" << (s.antenna_open ? 1 : 0) << "\n"
      << "defaults_pressed=" << (s.defaults_pressed ? 1 : 0) << "\n"
      << "lamp_pressed=" << (s.lamp_pressed ? 1 : 0) << "\n"
      << "status_input=" << s.status_input << "\n"
      << "lines_by_rename=" << (s.lines_by_rename ? 1 : 0) << "\n"
      << "ptp_requests=" << s.traffic.ptp_requests << "\n"
      << "ptp_responses=" << s.traffic.ptp_responses << "\n"
      << "ntp_requests=" << s.traffic.ntp_requests << "\n"
      << "ntp_responses=" << s.traffic.ntp_responses << "\n";
  // The map is ordered, so tools come out sorted by name; tools set to ok are left out because a
  // tool absent from the text reads as ok.
  for (const auto& [name, mode] : s.tools) {
    if (mode != ToolMode::kOk) out << kToolPrefix << name << "=" << tool_mode_name(mode) << "\n";
  }
  // One delay line per slow tool; a slow tool with no stored delay writes 0 here, and
  // parse_settings then drops that tool, so it reads back as ok.
  for (const auto& [name, mode] : s.tools) {
    if (mode == ToolMode::kSlow) out << kDelayPrefix << name << "=" << s.tool_delay_s(name) << "\n";
  }
  return out.str();
}

BoardSettings parse_settings(const std::string& text) {
  const auto values = parse_key_values(text);
  BoardSettings s;
  read_flag(values, "running", &s.running);
  read_flag(values, "gnss_locked", &s.gnss_locked);
  read_flag(values, "timecode_frozen", &s.timecode_frozen);
  read_text(values, "frozen_time", &s.frozen_time);
  read_number(values, "timecode_decimals", &s.timecode_decimals);
  read_text(values, "navigation", &s.navigation);
  const auto peer = values.find("ntp");
  // An unknown peer word keeps kAuto.
  if (peer != values.end()) parse_ntp_peer(peer->second, &s.ntp);
  read_number(values, "ntp_reselect_s", &s.ntp_reselect_s);
  read_number(values, "ntp_selected_from", &s.ntp_selected_from);
  read_number(values, "tai", &s.tai);
  // The bound below is kMaxShownSeconds, 100 × 86400 = 8,640,000 seconds either way; a value past
  // it falls back to 0.
  read_number(values, "gnss_seconds", &s.gnss_seconds);
  // Damage beyond any receiver's reach would overflow the tools' clocks.
  if (s.gnss_seconds < -kMaxShownSeconds || s.gnss_seconds > kMaxShownSeconds) s.gnss_seconds = 0;
  read_text(values, "leapsec", &s.leapsec);
  read_text(values, "leap_insert", &s.leap_insert);
  read_flag(values, "leap_inserted", &s.leap_inserted);
  read_text(values, "leap_delete", &s.leap_delete);
  read_flag(values, "leap_deleted", &s.leap_deleted);
  const auto queue = values.find("leap_queue");
  // A queue text that parse_leap_queue rejects leaves no queue at all, not part of one.
  if (queue != values.end()) s.leap_queue = parse_leap_queue(queue->second).value_or(std::vector<ScheduledLeap>{});
  read_number(values, "leap_shift", &s.leap_shift);
  read_number(values, "clock_error_s", &s.clock_error_s);
  read_flag(values, "clock_unsynced", &s.clock_unsynced);
  const auto report = values.find("kernel_report");
  if (report != values.end()) parse_kernel_report(report->second, &s.kernel_report);
  read_flag(values, "ptp_slaveonly", &s.ptp_slaveonly);
  read_flag(values, "ptp_onestep", &s.ptp_onestep);
  read_flag(values, "ptp_synchronised", &s.ptp_synchronised);
  read_flag(values, "antenna_short", &s.antenna_short);
  read_flag(values, "antenna_open", &s.antenna_open);
  read_flag(values, "defaults_pressed", &s.defaults_pressed);
  read_flag(values, "lamp_pressed", &s.lamp_pressed);
  read_number(values, "status_input", &s.status_input);
  read_flag(values, "lines_by_rename", &s.lines_by_rename);
  read_number(values, "ptp_requests", &s.traffic.ptp_requests);
  read_number(values, "ptp_responses", &s.traffic.ptp_responses);
  read_number(values, "ntp_requests", &s.traffic.ntp_requests);
  read_number(values, "ntp_responses", &s.traffic.ntp_responses);
  // rfind from position 0 only tests whether the key starts with the prefix; e.g. tool.x=slow with
  // tool_delay.x=30 stores x as slow with 30 s, and an unknown mode word skips the key.
  for (const auto& [key, value] : values) {
    if (key.rfind(kToolPrefix, 0) != 0) continue;
    const std::string name = key.substr(sizeof kToolPrefix - 1);
    ToolMode mode;
    if (!parse_tool_mode(value, &mode)) continue;
    if (mode == ToolMode::kSlow) {
      // A slow tool without a delay of its own is damage, not a mode.
      int delay = 0;
      read_number(values, (kDelayPrefix + name).c_str(), &delay);
      // A delay that is missing, unreadable, 0 or negative drops the tool entirely, so it stays
      // ok.
      if (delay <= 0) continue;
      s.tool_delays_s[name] = delay;
    }
    s.tools[name] = mode;
  }
  return s;
}

}  // namespace solvane
