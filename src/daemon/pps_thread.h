// The PPS thread: polls the GNSS pulse on GPIO 19 and runs the per-second
// sequence once per pulse, ending with the FPGA control word.
#pragma once

#include <cstdint>

#include "process/state.h"
#include "telemetry/insight_state.h"
#include "platform/line_input.h"

namespace solvane {

// Thread entry: line 19, the start time, the DAC, the settings and the
// discipline law, then one poll per wait of line 19 (500 microseconds, or
// the line's edge or file change where it can be trusted, at most 250 ms;
// see LineInput), each followed by a
// holding law's check for a missing pulse, until the daemon is asked to stop.
void ThreadSrvINT(Daemon& d, Insight& in);

// Exports the pin as an input and sets GPIO 19's edge to "rising". Returns 0.
int init_interrupt(Daemon& d, const char* pin);

// One poll, one read of line: the first poll that sees line 19 high with the
// edge latch armed runs the per-second sequence; a poll that sees it low
// arms the latch. Returns 0.
int gpio19_irq_handler(Daemon& d, Insight& in, LineInput& line);

// Everything one pulse does, in its fixed order; in gets the second's
// figures.
void per_second_sequence(Daemon& d, Insight& in);

}  // namespace solvane
