// The daemon context: the shared status record and every piece of
// process-wide state, grouped by concern. One Daemon is made per worker (and
// per test), so nothing leaks from one run into the next.
//
// Threads: the FPGA service, the monitor and the PPS thread share this
// record. Values read by another thread than their writer are atomics; the
// text fields of Command_Out are SharedText (published whole under a lock);
// everything else is touched by one thread only, as noted per group.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "process/command_runner.h"
#include "process/shared_text.h"
#include "process/start_order.h"
#include "platform/platform.h"

namespace solvane {

// The RAM disk's room and the daemon's writes into it. The monitor measures
// and prunes; the PPS thread and the monitor write and count failures.
struct RamDiskState {
  std::atomic<std::int64_t> free_bytes{-1};   // -1: not measured (yet)
  std::atomic<std::int64_t> free_inodes{-1};
  std::atomic<bool> low{false};               // under a minimum after pruning
  std::atomic<std::uint64_t> write_failures{0};
  std::atomic<std::uint64_t> graph_files_removed{0};
  // Latches of the error-log lines: one line per occurrence. failure_said
  // is the name of the write whose failure was said (nullptr: none), until
  // that write succeeds again.
  std::atomic<const char*> failure_said{nullptr};
  std::atomic<bool> folder_refused{false};
};

// The status record the threads exchange and the status files show.
struct CommandOut {
  SharedText<18> Ref_Name;         // monitor writes; status files read
  SharedText<18> Ref_Name_Logged;  // monitor only
  // Wide enough for any 32-bit offset: a folded phase such as -499999990
  // needs ten characters.
  SharedText<12> Offset_Text;      // PPS thread
  std::atomic<std::uint8_t> Antenna_State{0};  // monitor writes; status files read
  std::uint8_t Antenna_Logged = 0;             // PPS thread only (status files)
  SharedText<52> Ntp_Date;    // PPS thread
  SharedText<26> Event_Time;  // PPS thread at its start, monitor at alarm changes
  SharedText<20> Ntp_Stamp;   // PPS thread and monitor
  SharedText<16> Leap_Date;   // monitor
  SharedText<16> Tai_Text;    // monitor
  SharedText<16> Gnss_Name;   // monitor only
};

// The PTP role and the FPGA image state; written by the FPGA service.
struct FpgaState {
  std::atomic<std::int32_t> ptpSlaveMode{0};
  std::atomic<std::int32_t> oneStep{0};
  std::atomic<std::int32_t> cfgOk{0};
};

// Operating settings; written once at PPS-thread start.
struct Settings {
  std::atomic<std::int32_t> PTP_MAX_JITTER{0};
  std::atomic<std::int32_t> PTP_MAX_OFFSET{0};
  std::atomic<std::int32_t> ALARM_CTRL_ENABLED{0};
  std::atomic<std::int32_t> NMEA_DISABLED{0};
  // The value word of "[DISCIPLINE]" ("" when missing): the law table
  // (timing/discipline_law.h) names the law. PPS thread only.
  std::string DISCIPLINE;
  // Free room the RAM disk keeps: under either, the oldest graph files go
  // ("[RAMDISK_MIN_FREE_KB]", "[RAMDISK_MIN_FREE_INODES]").
  std::atomic<std::int64_t> RAMDISK_MIN_FREE_KB{4096};      // kRamdiskMinFreeKb
  std::atomic<std::int64_t> RAMDISK_MIN_FREE_INODES{512};   // kRamdiskMinFreeInodes
  // "[GNSS_GUARD]" "on": the GNSS guard checks the receiver (off: 0).
  std::atomic<std::int32_t> GNSS_GUARD{0};
};

// PPS thread only: the edge latch and the over-conditions of register 39.
struct PpsState {
  std::uint8_t first_f = 1;
  std::uint32_t flags = 0;
  std::uint8_t over_1 = 0;
  std::uint8_t over_2 = 0;
  // Seconds since the epoch, 64-bit so the hold time works past 2038.
  std::int64_t event1 = 0;
  std::int64_t event2 = 0;
  std::int64_t now = 0;
};

// Reference qualification; PPS thread (Sync_En is also watched by tests and
// the simulated board's observers).
struct Qualification {
  std::atomic<std::int32_t> Sync_En{0};
  std::int32_t sync_count = 0;
  std::int32_t last_time = 0;
  std::int32_t same_count = 0;
  std::int32_t led_srv_kostyl_trigger = 0;
  // The last time code read says the receiver has no fix ('V'). A time code
  // that could not be read (the NTP daemon down, its answer garbled) says
  // nothing of the receiver.
  bool receiver_void = false;
};

class DisciplineLaw;
struct LawRow;
class GnssGuard;

// The GNSS guard's wiring (timing/guard_second.h). The guard and the fields
// before the atomics: PPS thread only; the published verdict: PPS thread
// writes, monitor and worker read.
// The fixed law's state in force during a handled second.
struct SteeringSnapshot {
  std::time_t second = 0;
  std::int32_t Summ = 0;
  std::int32_t Summ_prev = 0;
  std::int32_t Intg = 0;
  std::int32_t Save_Sync = 0;
};

struct GuardState {
  std::shared_ptr<GnssGuard> guard;  // none: the guard is off
  // The fixed law's states of the last seconds, oldest first (the last one
  // the previous handled second's: its Save_Sync the DAC then), to go back
  // to when the guard finds the receiver was wrong since one of them.
  std::deque<SteeringSnapshot> steering;
  std::time_t last_second = 0;       // the previous handled second (0: none)
  // This second's time code as read before the load, and the daemon's clock
  // read beside it.
  std::optional<std::int64_t> code;
  std::time_t second = 0;
  // The time code the previous handled second continued the count with.
  std::optional<std::int64_t> last_code;
  // The previous handled second saw the FPGA's image confirmed.
  bool image_before = false;
  std::atomic<bool> on{false};
  std::atomic<std::int32_t> trust{0};  // GnssTrust
  std::atomic<std::int32_t> check{0};  // GnssCheck
  std::atomic<double> size{0.0};
  std::atomic<double> holdover_bound_ns{0.0};
  std::atomic<std::int32_t> agreed_s{0};
};

// Oscillator discipline; PPS thread only. The fields up to Save_Sync are the
// fixed law's.
struct Discipline {
  std::int32_t Sync_Offset = 0;
  std::int32_t Summ = 0;
  std::int32_t Summ_prev = 0;
  std::int32_t Intg = 0;
  std::int32_t DAC_VOLTAGE = 32768;
  std::int32_t Save_Sync = 32768;
  // The law chosen at PPS-thread start; none (before it) steers with the
  // fixed law on the fields above.
  std::shared_ptr<DisciplineLaw> law;
  const LawRow* law_row = nullptr;  // the law's row of the law table
  // The last second the law steered or held in (0: none yet).
  std::time_t last_second = 0;
};

// Mean-offset and jitter filter (timing/offset_filter.h); PPS thread only.
struct OffsetFilter {
  std::int32_t Jitter = 10000;
  std::int32_t mean = 0;  // the last handled second's mean offset; 0: unqualified
  float z_prev = 0.0f;
  float dz_prev = 0.0f;
};

// The time transfer across a leap second, when the NTP seconds repeat (an
// inserted second) or skip one (a deleted second) and Leap_Time may still
// hold the old offset; PPS thread only.
struct LeapCarry {
  int ntp_code = 0;              // "returns code" of the last ntptime read for Ntp_Date
  int last_code = 0;             // the code the previous handled second loaded under
  std::int32_t last_offset = 0;  // the offset the previous handled second loaded with
  std::uint64_t last_next = 0;   // UTC-based seconds value of the previous load (0: none)
  bool held = false;             // loading with offset_before + step until Leap_Time follows
  int step = 0;                  // +1 for an inserted second, -1 for a deleted one
  std::int32_t offset_before = 0;
  std::uint64_t held_from = 0;   // UTC-based seconds value of the load that started the hold
};

// Time transfer to the FPGA. Trans_count and leap: PPS thread; Leap_Time:
// monitor writes, PPS thread reads; kept_offset: monitor only.
struct TimeTransfer {
  std::uint8_t Trans_count = 1;
  std::atomic<std::int32_t> Leap_Time{0};
  LeapCarry leap;
  // The offset in the RAM disk's file for the next worker; -1: none known.
  std::int32_t kept_offset = -1;
  bool keep_failure_said = false;  // a failed write of that file was reported
};

// Alarm relay: Alarm is read by the status files; UptimeFlag monitor only.
struct AlarmState {
  std::atomic<std::uint8_t> Alarm{0};
  std::uint8_t UptimeFlag = 1;
};

// Antenna supply cut-off; monitor only.
struct AntennaState {
  std::uint8_t over = 0;
  // Seconds since the epoch, 64-bit so the restart delay works past 2038.
  std::int64_t event = 0;
  std::int64_t now_en = 0;
};

// Hold-over memory of one reference check; monitor only.
struct RefCheckMemory {
  int last = 0;
  std::time_t last_t = 0;
};

// Front-panel state; monitor only.
struct PanelState {
  RefCheckMemory refclock;
  RefCheckMemory refpps;
  // The factory-defaults button must read released before a press counts
  // again, so a held button runs the sequence once.
  bool defaults_released = true;
};

// Packet statistics of one protocol.
struct Stat_Out {
  std::uint64_t Req_Sec[60];
  std::uint64_t Resp_Sec[60];
  std::uint64_t Req_Min[1440];
  std::uint64_t Resp_Min[1440];
  std::uint64_t Req_Hour[24];
  std::uint64_t Resp_Hour[24];
  std::uint64_t Req_Day[32];
  std::uint64_t Resp_Day[32];
  float Resp_Avg_Sec;
  float Req_Avg_Sec;
  float Resp_Avg_Min;
  float Req_Avg_Min;
  float Resp_Avg_Hour;
  float Req_Avg_Hour;
};

struct Daemon {
  // The built-in command (the register command, hw/register_command.h) is
  // made beside the platform and outlives the record.
  Daemon(Platform& platform, BuiltInCommand& built_in) : os(platform), commands{platform, built_in} {}
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  Platform& os;
  // Where the daemon's command lines go (vsystem, open_register_pipe).
  CommandLines commands;
  CommandOut Command_Out;
  FpgaState fpga;
  Settings settings;
  PpsState pps;
  Qualification qual;
  Discipline discipline;
  GuardState guard;
  OffsetFilter filter;
  TimeTransfer transfer;
  AlarmState alarm;
  AntennaState antenna;
  PanelState panel;
  // PPS thread only (cleared by start-up before the threads exist).
  Stat_Out Stat_Out_ptp{};
  Stat_Out Stat_Out_ntp{};
  RamDiskState ramdisk;

  // Held across every read-modify-write of the FPGA control word (register
  // 1), by the PPS thread and the monitor alike.
  std::mutex control_word_lock;

  // Monitor raises, PPS thread waits for (bounded).
  StartOrder start_order;

  // The appliance's threads never end; tests set this to end them.
  std::atomic<bool> stop_requested{false};
  bool running() const { return !stop_requested.load(std::memory_order_relaxed); }
};

}  // namespace solvane
