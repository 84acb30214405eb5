// Which invariant a fault of the board excuses, and for how long after it
// ends. A fault excuses only what it makes unavoidable: a receiver that stops
// its pulses stops the time loads, a time code that stands still makes them
// wrong, but an NTP daemon that does not answer makes them wrong only while
// the worker has never been told the TAI offset. Every other invariant holds
// through the fault.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board/board_state.h"

namespace solvane::sim {

// The invariants a fault may excuse, as bits of a mask.
enum Invariant : unsigned {
  kLoadsRight = 1U << 0,       // each confirmed time load carries the right second
  kNumbersInOrder = 1U << 1,   // each confirmation takes the transfer number after the last
  kLoadEachSecond = 1U << 2,   // each qualified second has a confirmed load
  kSyncBit = 1U << 3,          // the control word's sync bit follows qualification
  kQualityBits = 1U << 4,      // quality bits set while the alarm control is off
  kPhaseBound = 1U << 5,       // |phase| <= 50 ns once steady
  kOverReset = 1U << 6,        // a raised over-condition is reset in time
};

// One row of the table: a fault (or a momentary change of the board), the
// invariants it excuses while it lasts and for after_s seconds after it ended.
struct Excuse {
  const char* fault;
  unsigned invariants;
  std::int64_t after_s;
};

// The table, one row per fault kind.
const std::vector<Excuse>& excuse_table();

// What excuses a fault the table does not name: a change shows in the
// control word once the worker has handled the next pulse.
inline constexpr Excuse kAnyChange{"any other change", kSyncBit | kQualityBits, 3};

// The row of a fault: its own, else that of its kind ("tool ntpq garbage"
// is a "tool ntpq"), else kAnyChange.
const Excuse& excuse_of(const std::string& fault);

// The faults active under these settings, by the table's names (a tool as
// "tool <name> <mode>").
// offset_known: the NTP daemon has told the worker the TAI offset in force.
std::vector<std::string> active_faults(const BoardSettings& settings, bool bus_faults, bool offset_known,
                                       bool spoofed = false);

// The table's name of a scenario line as a momentary change ("osc phase 2000"
// is "osc phase", "worker restart" itself); a line that only ends or starts
// a fault of the settings is named there instead, so this gives "".
std::string change_kind(const std::string& command);

// The faults and changes seen so far, and what they excuse in a second.
class Excuses {
 public:
  // The fault (or change) was active in this second.
  void note(const std::string& fault, std::int64_t second);
  // The invariants excused in this second: by each fault active in it or
  // ended no longer ago than its row allows.
  unsigned excused(std::int64_t second) const;

 private:
  std::map<std::string, std::int64_t> last_seen_;
};

}  // namespace solvane::sim
