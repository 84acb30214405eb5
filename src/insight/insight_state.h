// State of the machine-readable status (status.json and the metrics file):
// the figures the status files showed, copies of the PPS thread's own
// figures, the estimators and the warning latches. Plain structs, owned by
// the daemon context.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "insight/estimators.h"

namespace solvane {

// How the reference qualification judged the last handled second.
enum class SecondVerdict : std::uint8_t {
  none,       // no second judged yet
  good,       // a good second counted
  disabled,   // qualification switched off by the settings
  invalid,    // the receiver's time code is not valid
  frozen,     // the time code did not change for ten seconds
  no_answer,  // the query tool could not be started
  not_slave,  // the PTP daemon is not a synchronised slave
};

// One protocol's packet figures as the status files show them.
struct PacketFigures {
  std::uint64_t req_sec = 0, resp_sec = 0, req_min = 0, resp_min = 0;
  std::uint64_t req_hour = 0, resp_hour = 0, req_day = 0, resp_day = 0;
  float req_avg_sec = 0, resp_avg_sec = 0, req_avg_min = 0, resp_avg_min = 0;
  float req_avg_hour = 0, resp_avg_hour = 0;
};

// Every figure of one run of the status files, taken from that run.
struct StatusFigures {
  std::string date, time, tai_text, leap_date, ref_name, start_date, start_time, antenna;
  long offset = 0, mean_offset = 0, jitter = 0;
  bool alarm = false;
  std::optional<bool> emulation;  // nothing when the boot settings cannot be read
  PacketFigures ptp, ntp;
};

// The PPS thread's own figures, copied at the end of each handled second so
// the monitor can publish them too.
struct SecondFigures {
  std::int32_t sync_count = 0;
  SecondVerdict verdict = SecondVerdict::none;
  bool limits_ok = true;  // jitter and offset within their limits
  std::int32_t Sync_Offset = 0, Summ = 0, Intg = 0, DAC_VOLTAGE = 32768, Save_Sync = 32768;
  // The adaptive law's published estimates; unset under the fixed law.
  bool law_adaptive = false;
  double law_sensitivity = 0.0, law_time_constant_s = 0.0, law_frequency_dac = 0.0;
};

struct InsightSettings {
  double holdover_limit_ns = 1000.0;
  double dac_gain_per_step = 1e-10;
};

struct Insight {
  // Guards everything below: the PPS thread and the monitor both publish.
  std::mutex lock;
  bool configured = false;
  InsightSettings settings;
  std::time_t started = 0;
  std::uint64_t writes = 0;
  std::optional<StatusFigures> figures;
  SecondFigures second;
  std::time_t last_second = 0;  // 0: no second handled yet
  std::time_t last_good = 0;    // last disciplined second; 0: none yet
  bool was_synced = false;
  DacTrend trend;
  LockHistory lock_history;
  std::optional<HoldoverStart> holdover;  // while the reference is lost
  // Warning latches: set when the line is written, cleared when the
  // condition ends, so each occurrence gives one line.
  bool headroom_warned = false;
  bool holdover_warned = false;
  std::uint64_t warnings = 0;
};

}  // namespace solvane
