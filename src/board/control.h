// The board's control commands, as given to "solvane-board ctl" and in
// scenario files. Parsing is separate from acting, so a scenario file is
// checked whole before the board starts.
//
//   gnss locked|lost                 receiver fix: PPS, time code validity
//   gnss spoof drag <ns/s>           the receiver's pulse moves away from true time
//   gnss spoof step <ns>             the receiver's pulse steps (under a second)
//   gnss spoof seconds <n>           its time code and the NTP daemon's time jump
//                                    by n seconds (within a day of true time)
//   gnss spoof off                   the receiver takes true time again
//   gnss flywheel <seconds> <ns/s>   after a loss of fix, pulses for that long,
//                                    drifting, before they stop
//   timecode live|frozen             the time code keeps moving or stops
//   timecode decimals 2|3            digits after the seconds in the time code
//   nav GPS|GLONASS|GPS+GLONASS|none constellations "gnssconf info" names
//   ntp auto|sys|pps|candidate|down  how "ntpq -p" lists the GNSS clock
//   ntp reselect <seconds>           delay before auto selects it again after a fix
//   tai <seconds>                    TAI-UTC offset ("ntpq -c rv", time loads)
//   leapsec <YYYYMMDDhhmm>           last leap second date ("ntpq -c rv")
//   leap insert|delete <YYYYMMDD>    a leap second inserted at (or deleted
//                                    from) the end of that UTC day; leaps on
//                                    several days follow one another
//   leap report states|error|no-oop|ok  the kernel's state in "ntptime": its
//                                    states, 5 (ERROR) throughout, 4 (WAIT)
//                                    already in the inserted second, or 0 (OK)
//                                    throughout
//   clock wrong <seconds>            the system clock (ntptime, ntpq, the
//                                    daemon's clock) goes that far off UTC and
//                                    is unsynchronised: ntptime reads 5 (ERROR),
//                                    the NTP daemon has no system peer
//   clock step                       the NTP daemon steps the clock to UTC and
//                                    selects the reference after its reselection
//   ptp role slaveonly|master        "ptpstat -r", and which FPGA image fits
//   ptp onestep on|off               "ptpstat -onestep"
//   ptp sync on|off                  "ptpstat -s" answers slave (slave role)
//   antenna short on|off             line 87 reads 0 while the supply (85) is on
//   antenna open on|off              line 86 reads 0
//   button defaults|lamp press|release  lines 88 / 79 (0 while pressed)
//   status-input 0|1                 line 176
//   lines in-place|rename            how the board writes its input lines: one
//                                    write into the value file, or a new file
//                                    renamed over it
//   traffic ptp|ntp <req> <resp>     packets per second (0 to 65534)
//   traffic ptp|ntp invalid          the counters read 0xFFFF
//   over 1|2                         raise an over-condition in register 39
//   spi fail <request> <count> [status|hangup|malformed|short] [errno]
//                                    request: mode-write, mode-read, bits-write,
//                                    bits-read, transfer; count -1 = every one
//   spi ok                           clear the SPI faults
//   tool <name> ok|missing|hang|garbage|latin1
//   tool <name> slow <seconds>       answers (a file tool acts) after 1 to 600 s
//   osc offset|ageing|walk|gain|jitter <number>   oscillator parameters
//   osc phase <ns>                   step the phase of the local PPS
#pragma once

#include <string>

#include "board/board_state.h"
#include "board/spi_server.h"

namespace solvane {

enum class ControlKind {
  kGnss,
  kGnssSpoofDrag,
  kGnssSpoofStep,
  kGnssSpoofSeconds,
  kGnssSpoofOff,
  kGnssFlywheel,
  kTimecodeFrozen,
  kTimecodeDecimals,
  kNavigation,
  kNtp,
  kNtpReselect,
  kTai,
  kLeapsec,
  kLeapInsert,
  kLeapDelete,
  kLeapReport,
  kClockWrong,
  kClockStep,
  kPtpRole,
  kPtpOneStep,
  kPtpSync,
  kAntennaShort,
  kAntennaOpen,
  kButtonDefaults,
  kButtonLamp,
  kStatusInput,
  kLineWrites,
  kTraffic,
  kOverCondition,
  kSpiFail,
  kSpiOk,
  kTool,
  kOscillator,
  kOscillatorPhase,
};

enum class OscillatorParam { kOffset, kAgeing, kWalk, kGain, kJitter };

struct ControlCommand {
  ControlKind kind = ControlKind::kGnss;
  bool on = false;   // locked, frozen, slaveonly, on, pressed, rename
  int number = 0;    // decimals, seconds, tai, input level, over-condition, fault count, tool delay,
                     // spoofed seconds, flywheel seconds
  bool ntp_protocol = false;  // traffic: NTP rather than PTP
  PacketCounts traffic;       // traffic: requests and responses (0xFFFF: invalid)
  std::string text;           // navigation, leap date, leap day, tool name
  NtpPeer peer = NtpPeer::kAuto;
  KernelReport report = KernelReport::kStates;
  ToolMode mode = ToolMode::kOk;
  SpiRequest request = SpiRequest::kTransfer;
  SpiFault fault = SpiFault::kStatus;
  int fault_status = 5;
  OscillatorParam parameter = OscillatorParam::kOffset;
  double value = 0;  // oscillator parameter or phase, spoofed drag or step, flywheel drift
};

// Parses one command line. Returns "" and fills *command, or the reason the
// line is not a command.
std::string parse_control(const std::string& line, ControlCommand* command);

}  // namespace solvane
