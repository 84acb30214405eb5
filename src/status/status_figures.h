// The figures one run of the status files showed, as the run took them:
// the status files hand them back to the per-second sequence, which gives
// them to status.json's keeper.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace solvane {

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

}  // namespace solvane
