// Oscillator discipline: the DAC word over its three GPIO lines, the DAC's
// start-up load, and the once-per-second proportional-integral step.
#pragma once

#include <optional>

#include "process/state.h"
#include "timing/handled_second.h"

namespace solvane {

// The DAC value saved on flash for the next start.
inline constexpr const char* kDacVoltageFile = "/mnt/D/usr/bin/Solvane/dac_voltage";

// DAC command codes (bits 23 to 20 of the serial word).
inline constexpr int kDacLoad = 3;
inline constexpr int kDacSetup = 4;
// The set-up word's value, sent before every value load.
inline constexpr int kDacSetupValue = 2048;

// The DAC's value range.
inline constexpr int kDacMin = 0;
inline constexpr int kDacMax = 65535;

// Sends one 24-bit DAC word, (value << 4) | (command << 20), most significant
// bit first: line 106 frame select, 96 clock, 118 data. Returns 0.
int SPIWriteInt(Platform& os, int command, int value);

// The phase offset in Offset_Text (ns) as written, or none when it holds no
// decimal number.
std::optional<long> offset_text_value(const Daemon& d);

// DAC_VOLTAGE from the DAC file, limited to the DAC's range; unchanged when
// the file is missing or does not begin with a decimal number.
void read_dac_file(Daemon& d);

// Start-up load: DAC_VOLTAGE from the DAC file (outside PTP slave mode),
// then the set-up word and DAC_VOLTAGE. Returns 0.
int DAC_DEFAULTS(Daemon& d);

// One discipline step from Offset_Text: the chosen law (the fixed one until
// a law is chosen), the graph line of the handled second, DAC load and DAC
// file. Returns 0.
int Calculate_offset(Daemon& d, const HandledSecond& second);

// The discipline's part of a handled second: with the reference qualified
// (synced), the DAC set-up word and Calculate_offset; otherwise
// hold_oscillator.
void discipline_second(Daemon& d, const HandledSecond& second, bool synced);

// Chooses the law once at PPS-thread start, after the settings are read:
// the law table's row named by "[DISCIPLINE]" (the fixed law for any word
// it does not name), starting from DAC_VOLTAGE.
void start_discipline_law(Daemon& d);

// A handled second without qualification: a law that holds loads its hold
// value (set-up word, DAC load, DAC file) when it differs from the DAC's.
// The fixed law does nothing. Returns 0.
int hold_oscillator(Daemon& d);

// Puts the fixed law back to a state it had and loads its DAC word (a
// guard going back to before a receiver it no longer trusts). Nothing with
// a law that holds the oscillator itself: its hold rules the DAC then.
void restore_fixed_law(Daemon& d, const SteeringSnapshot& state);

// Holds the fixed law at a DAC word (limited to the DAC's range) with no
// phase left to take out, and loads it (a guard holding the oscillator's
// frequency while it does not trust the receiver). Nothing with a law that
// holds the oscillator itself.
void hold_fixed_law(Daemon& d, std::int32_t dac);

// Between pulses: once a pulse is missing (two seconds after the last second
// the law steered or held in), a law that holds holds, once per missing
// second. The fixed law does nothing (the clock is not even read).
void hold_without_pulses(Daemon& d);

}  // namespace solvane
