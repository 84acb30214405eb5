#include "sim/invariants.h"

#include <algorithm>

namespace solvane::sim {

namespace {

// The control word follows a change once the worker has handled the next
// pulse; the monitor sees it at its next pass (3 s).
constexpr std::int64_t kWordS = 3;
// A new worker: its image load and its first pulses.
constexpr std::int64_t kNewWorkerS = 12;
// After a holdover the law's settling from a free-running phase.
constexpr std::int64_t kHoldoverSettleS = 600;

constexpr unsigned kControlWord = kSyncBit | kQualityBits;
constexpr unsigned kLoads = kLoadsRight | kNumbersInOrder | kLoadEachSecond;

const char* const kSettingsChanges[] = {
    "gnss", "timecode live", "timecode frozen", "nav", "ntp auto", "ntp sys", "ntp pps", "ntp candidate",
    "ntp down", "antenna", "button", "spi", "tool",
};

}  // namespace

const std::vector<Excuse>& excuse_table() {
  static const std::vector<Excuse> table = {
      // No pulses: no loads, and qualification falls only at the monitor's
      // next look. An over-condition is reset at a handled second, the
      // first one after its hold time: none comes without pulses.
      {"gnss lost", kLoadEachSecond | kControlWord | kOverReset, kWordS},
      // Without pulses the oscillator runs free: the phase the discipline
      // meets when they return can be microseconds off, more than the law
      // brings within the bound in the settling time.
      {"gnss holdover", kPhaseBound, kHoldoverSettleS},
      // A spoofed receiver: its seconds are loaded, its pulse is followed, and
      // when it is honest again the pulse steps back to the truth.
      {"gnss spoof", kLoads | kControlWord | kPhaseBound, kWordS},
      // A system clock off UTC: the seconds loaded are the clock's; the step
      // to the truth is read at the monitor's next pass.
      {"clock wrong", kLoads | kControlWord, 2 * kWordS},
      // The NTP daemon's clock stands still: the seconds loaded repeat.
      {"timecode frozen", kLoadsRight | kControlWord, kWordS},
      // Until the NTP daemon has once told the TAI offset, the worker loads
      // UTC seconds; the monitor's next pass after it answers reads it.
      {"no TAI offset told", kLoadsRight | kControlWord, 2 * kWordS},
      {"ntp down", kControlWord, kWordS},
      {"ntp candidate", kControlWord, kWordS},
      {"ntp sys", kControlWord, kWordS},
      {"ntp pps", kControlWord, kWordS},
      {"nav", kControlWord, kWordS},
      // The PPS thread reads the second to load from ntptime.
      {"tool ntptime", kLoads | kControlWord, kWordS},
      {"tool ntpq", kControlWord, kWordS},
      {"tool ptpstat", kControlWord, kWordS},
      // The PPS thread asks both for its qualification: a tool that hangs or
      // is slow holds the thread past the next pulses.
      {"tool ntpq hang", kLoadEachSecond | kControlWord, kWordS},
      {"tool ntpq slow", kLoadEachSecond | kControlWord, kWordS},
      {"tool ptpstat hang", kLoadEachSecond | kControlWord, kWordS},
      {"tool ptpstat slow", kLoadEachSecond | kControlWord, kWordS},
      {"tool gnssconf", kControlWord, kWordS},
      {"tool fpgaload", kControlWord, kWordS},
      {"tool hwclock", 0, 0},
      // Failed register accesses: loads, the control word, the phase reading
      // and the reset pulses.
      {"spi fault", kLoads | kControlWord | kPhaseBound | kOverReset, kWordS},
      {"ptp slaveonly", kControlWord, kWordS},
      {"antenna short", kControlWord, kWordS},
      {"antenna open", kControlWord, kWordS},
      {"button defaults", kControlWord, kWordS},
      {"button lamp", kControlWord, kWordS},
      // Changes at one moment.
      {"worker restart", kControlWord | kOverReset, kNewWorkerS},
      {"osc phase", kPhaseBound, 0},
      // A new offset is read at the monitor's next pass.
      {"tai", kLoadsRight | kControlWord, 2 * kWordS},
      // File faults: the worker keeps its last whole status files and goes
      // on steering and loading the time; nothing it does there shows in
      // the control word.
      {"ramdisk", 0, 0},
      {"eio", 0, 0},
      {"flash read-only", 0, 0},
  };
  return table;
}

std::vector<std::string> active_faults(const BoardSettings& s, bool bus_faults, bool offset_known, bool spoofed) {
  const BoardSettings normal;
  std::vector<std::string> faults;
  if (!s.gnss_locked) {
    faults.emplace_back("gnss lost");
    faults.emplace_back("gnss holdover");
  }
  if (spoofed) faults.emplace_back("gnss spoof");
  if (s.clock_unsynced || s.clock_error_s != 0) faults.emplace_back("clock wrong");
  if (s.timecode_frozen) faults.emplace_back("timecode frozen");
  if (s.ntp != NtpPeer::kAuto) faults.emplace_back(std::string("ntp ") + ntp_peer_name(s.ntp));
  if (!offset_known) faults.emplace_back("no TAI offset told");
  if (s.navigation != normal.navigation) faults.emplace_back("nav");
  for (const auto& [tool, mode] : s.tools) {
    if (mode != ToolMode::kOk) faults.push_back("tool " + tool + " " + tool_mode_name(mode));
  }
  if (bus_faults) faults.emplace_back("spi fault");
  if (s.ptp_slaveonly) faults.emplace_back("ptp slaveonly");
  if (s.antenna_short) faults.emplace_back("antenna short");
  if (s.antenna_open) faults.emplace_back("antenna open");
  if (s.defaults_pressed) faults.emplace_back("button defaults");
  if (s.lamp_pressed) faults.emplace_back("button lamp");
  return faults;
}

std::string change_kind(const std::string& command) {
  for (const char* prefix : kSettingsChanges) {
    if (command.rfind(prefix, 0) == 0) return "";
  }
  for (const Excuse& row : excuse_table()) {
    if (command.rfind(row.fault, 0) == 0) return row.fault;
  }
  return kAnyChange.fault;
}

void Excuses::note(const std::string& fault, std::int64_t second) {
  auto [it, fresh] = last_seen_.try_emplace(fault, second);
  if (!fresh) it->second = std::max(it->second, second);
}

const Excuse& excuse_of(const std::string& fault) {
  // The row of the fault itself, else of its kind ("tool ntptime hang" is a
  // "tool ntptime"): the longest row that begins the name.
  const Excuse* best = nullptr;
  std::size_t best_length = 0;
  for (const Excuse& row : excuse_table()) {
    const std::string name = row.fault;
    const bool begins = fault.rfind(name, 0) == 0 && (fault.size() == name.size() || fault[name.size()] == ' ');
    if (begins && name.size() > best_length) {
      best = &row;
      best_length = name.size();
    }
  }
  return best != nullptr ? *best : kAnyChange;
}

unsigned Excuses::excused(std::int64_t second) const {
  unsigned mask = 0;
  for (const auto& [fault, last] : last_seen_) {
    const Excuse& excuse = excuse_of(fault);
    if (second - last <= excuse.after_s) mask |= excuse.invariants;
  }
  return mask;
}

}  // namespace solvane::sim
