// The GNSS guard in the handled second ("[GNSS_GUARD]" on): the guard is fed
// what the second knows, and while it does not trust the receiver the
// second neither steers (the DAC holds), nor loads a time that does not
// continue the FPGA's own count, nor qualifies the reference. With the
// setting off none of this runs.
#pragma once

#include <cstdint>
#include <optional>

#include "process/state.h"
#include "timing/gnss_guard.h"

namespace solvane {

// Makes the guard when "[GNSS_GUARD]" is on; after read_settings and the law.
void start_gnss_guard(Daemon& d);

// Whether the time load of a second whose next seconds value (UTC-based,
// as Ntp_Stamp gives it) is next must be refused: the guard is on and either
// does not trust the receiver, or next does not continue by the seconds
// elapsed the count the last handled second confirmed (a leap second near
// excepted). False with the guard off.
bool guard_refuses_load(Daemon& d, std::uint64_t next);

// This second's time code as Send_Time read it from Ntp_Stamp (the
// UTC-based seconds of the next pulse; none when it holds no number), with
// the daemon's clock read beside it: the second the load and the guard both
// count from. Nothing with the guard off.
void note_guard_time_code(Daemon& d, std::optional<std::uint64_t> code);

// One handled second, after the reference qualification: feeds the guard
// (the offset of Offset_Text, the time code of note_guard_time_code, the fix as
// the time code read by the qualification reports it, the leap state, the DAC change and the law's
// sensitivity), publishes its verdict, logs entering and leaving suspicion,
// and clears Sync_En while the receiver is not trusted. Nothing with the
// guard off.
void guard_second(Daemon& d);

// Whether the guard is on and does not trust the receiver (any thread).
bool guard_distrusts(const Daemon& d);

// The check's name as status.json and the log show it ("phase_step", ...).
const char* gnss_check_name(GnssCheck check);
const char* gnss_trust_name(GnssTrust trust);

}  // namespace solvane
