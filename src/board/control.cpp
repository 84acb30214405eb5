/*
 * Turns one control command line into a ControlCommand. parse_control splits the line at
 * whitespace, resets the command to its defaults and hands the words to the parser that its first
 * word names. Each parser checks the word count and every range, fills kind and the fields its
 * form uses, and returns "" on success or a message starting "expected: " with the accepted forms.
 * Several parsers set kind before validating, so only the returned string tells whether the line
 * was accepted.
 */
#include "board/control.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "board/board_files.h"
#include "board/gnss_receiver.h"
#include "board/time_scale.h"

namespace solvane {

namespace {

using Words = std::vector<std::string>;

// Numeric counts stop here so they never reach that value, which only "traffic ... invalid" sets.
constexpr int kMaxCount = 65534;  // 0xFFFF is the FPGA's "no count"
constexpr int kMaxToolDelay = 600;  // seconds; a stand-in gives up hanging then too

// Any run of whitespace separates words; a blank line yields no words.
Words split(const std::string& line) {
  Words words;
  std::istringstream in(line);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// Accepts only a whole decimal integer within [low, high]: "05" reads as 5, while "+5", "5s" or a
// number beyond int fail and leave *value untouched.
bool to_int(const std::string& word, int low, int high, int* value) {
  int parsed = 0;
  const char* last = word.data() + word.size();
  const auto result = std::from_chars(word.data(), last, parsed);
  if (result.ec != std::errc() || result.ptr != last || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// strtod must consume the whole word and give a finite result, so "1e3" passes while "inf", "nan",
// "1e999" (overflow to infinity) and "" fail.
bool to_double(const std::string& word, double* value) {
  char* end = nullptr;
  const double parsed = std::strtod(word.c_str(), &end);
  if (word.empty() || end != word.c_str() + word.size() || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

// One of two words: *on is true for the first.
bool choice(const std::string& word, const char* first, const char* second, bool* on) {
  // A word that is neither choice leaves *on untouched and returns false.
  if (word == first) {
    *on = true;
    return true;
  }
  if (word == second) {
    *on = false;
    return true;
  }
  return false;
}

bool all_digits(const std::string& word) {
  for (char c : word) {
    if (c < '0' || c > '9') return false;
  }
  return !word.empty();
}

std::string usage(const char* form) { return std::string("expected: ") + form; }

// A rate of the receiver's drift against true time, ns per second.
bool to_rate(const std::string& word, double* value) {
  // An unparsable word never reaches the bound check; an out-of-range rate is still stored in
  // *value before false comes back.
  return to_double(word, value) && std::fabs(*value) <= kMaxReceiverRateNsPerS;
}

std::string parse_gnss_spoof(const Words& w, ControlCommand* c) {
  const char* form =
      "gnss spoof drag <-100000 to 100000 ns/s>, gnss spoof step <ns, under a second either way>, "
      "gnss spoof seconds <-86400 to 86400>, or gnss spoof off";
  // "off" takes three words and each numbered form four; the forms are tried in order, drag, step,
  // seconds, and the first whose word and number both pass wins.
  if (w.size() == 3 && w[2] == "off") {
    c->kind = ControlKind::kGnssSpoofOff;
    return "";
  }
  if (w.size() != 4) return usage(form);
  if (w[2] == "drag" && to_rate(w[3], &c->value)) {
    c->kind = ControlKind::kGnssSpoofDrag;
    return "";
  }
  if (w[2] == "step" && to_double(w[3], &c->value) && std::fabs(c->value) <= kMaxReceiverStepNs) {
    c->kind = ControlKind::kGnssSpoofStep;
    return "";
  }
  // The receiver's bound in seconds is narrowed to int for to_int.
  const int max_seconds = static_cast<int>(kMaxReceiverSeconds);
  if (w[2] == "seconds" && to_int(w[3], -max_seconds, max_seconds, &c->number)) {
    c->kind = ControlKind::kGnssSpoofSeconds;
    return "";
  }
  return usage(form);
}

std::string parse_gnss(const Words& w, ControlCommand* c) {
  if (w.size() >= 2 && w[1] == "spoof") return parse_gnss_spoof(w, c);
  if (w.size() >= 2 && w[1] == "flywheel") {
    c->kind = ControlKind::kGnssFlywheel;
    // Flywheel takes a whole number of seconds from 0 to kMaxFlywheelS and then a drift rate
    // within the receiver's bound.
    if (w.size() != 4 || !to_int(w[2], 0, kMaxFlywheelS, &c->number) || !to_rate(w[3], &c->value)) {
      return usage("gnss flywheel <0 to 86400 seconds> <-100000 to 100000 ns/s>");
    }
    return "";
  }
  c->kind = ControlKind::kGnss;
  // Anything else under gnss must be exactly "gnss locked" (on true) or "gnss lost" (on false).
  if (w.size() != 2 || !choice(w[1], "locked", "lost", &c->on)) {
    return usage("gnss locked|lost, gnss spoof drag|step|seconds <number>, gnss spoof off, "
                 "or gnss flywheel <seconds> <ns/s>");
  }
  return "";
}

std::string parse_timecode(const Words& w, ControlCommand* c) {
  if (w.size() == 2 && choice(w[1], "frozen", "live", &c->on)) {
    c->kind = ControlKind::kTimecodeFrozen;
    return "";
  }
  if (w.size() == 3 && w[1] == "decimals" && to_int(w[2], 2, 3, &c->number)) {
    c->kind = ControlKind::kTimecodeDecimals;
    return "";
  }
  return usage("timecode live|frozen, or timecode decimals 2|3");
}

std::string parse_nav(const Words& w, ControlCommand* c) {
  c->kind = ControlKind::kNavigation;
  // The system names must match exactly, case included: "gps" is refused.
  if (w.size() == 2 && (w[1] == "GPS" || w[1] == "GLONASS" || w[1] == "GPS+GLONASS" || w[1] == "none")) {
    c->text = w[1];
    return "";
  }
  return usage("nav GPS|GLONASS|GPS+GLONASS|none");
}

std::string parse_ntp(const Words& w, ControlCommand* c) {
  // A single word after ntp is a peer name for kNtp; reselect takes 0 to 3600 seconds.
  if (w.size() == 2 && parse_ntp_peer(w[1], &c->peer)) {
    c->kind = ControlKind::kNtp;
    return "";
  }
  if (w.size() == 3 && w[1] == "reselect" && to_int(w[2], 0, 3600, &c->number)) {
    c->kind = ControlKind::kNtpReselect;
    return "";
  }
  return usage("ntp auto|sys|pps|candidate|down, or ntp reselect <seconds>");
}

std::string parse_tai(const Words& w, ControlCommand* c) {
  c->kind = ControlKind::kTai;
  if (w.size() != 2 || !to_int(w[1], 0, 99, &c->number)) return usage("tai <0 to 99>");
  return "";
}

std::string parse_leapsec(const Words& w, ControlCommand* c) {
  c->kind = ControlKind::kLeapsec;
  // Only the form is checked here: exactly twelve ASCII digits.
  if (w.size() != 2 || w[1].size() != 12 || !all_digits(w[1])) return usage("leapsec <YYYYMMDDhhmm>");
  c->text = w[1];
  return "";
}

std::string parse_leap(const Words& w, ControlCommand* c) {
  if (w.size() == 3 && w[1] == "report") {
    c->kind = ControlKind::kLeapReport;
    return parse_kernel_report(w[2], &c->report) ? "" : usage("leap report states|error|no-oop|ok");
  }
  // Kind is set from the second word before validation, kLeapDelete for delete and kLeapInsert
  // otherwise; the line then needs exactly three words, insert or delete, and a day that
  // midnight_after accepts.
  c->kind = w.size() == 3 && w[1] == "delete" ? ControlKind::kLeapDelete : ControlKind::kLeapInsert;
  if (w.size() != 3 || (w[1] != "insert" && w[1] != "delete") || !midnight_after(w[2])) {
    return usage("leap insert|delete <YYYYMMDD>");
  }
  c->text = w[2];
  return "";
}

// Ten years either way: further is a typing slip.
constexpr int kLongestClockError = 10 * 366 * 86400;

std::string parse_clock(const Words& w, ControlCommand* c) {
  // kLongestClockError is 316,224,000 seconds, which fits an int; "clock wrong -3600" stores -3600
  // in number for kClockWrong.
  if (w.size() == 3 && w[1] == "wrong" && to_int(w[2], -kLongestClockError, kLongestClockError, &c->number)) {
    c->kind = ControlKind::kClockWrong;
    return "";
  }
  if (w.size() == 2 && w[1] == "step") {
    c->kind = ControlKind::kClockStep;
    return "";
  }
  return usage("clock wrong <seconds>, or clock step");
}

std::string parse_ptp(const Words& w, ControlCommand* c) {
  // "role slaveonly" sets on true and "role master" false; for onestep and sync, "on" gives true.
  if (w.size() == 3 && w[1] == "role" && choice(w[2], "slaveonly", "master", &c->on)) {
    c->kind = ControlKind::kPtpRole;
    return "";
  }
  if (w.size() == 3 && w[1] == "onestep" && choice(w[2], "on", "off", &c->on)) {
    c->kind = ControlKind::kPtpOneStep;
    return "";
  }
  if (w.size() == 3 && w[1] == "sync" && choice(w[2], "on", "off", &c->on)) {
    c->kind = ControlKind::kPtpSync;
    return "";
  }
  return usage("ptp role slaveonly|master, ptp onestep on|off, or ptp sync on|off");
}

std::string parse_antenna(const Words& w, ControlCommand* c) {
  if (w.size() == 3 && (w[1] == "short" || w[1] == "open") && choice(w[2], "on", "off", &c->on)) {
    c->kind = w[1] == "short" ? ControlKind::kAntennaShort : ControlKind::kAntennaOpen;
    return "";
  }
  return usage("antenna short|open on|off");
}

std::string parse_button(const Words& w, ControlCommand* c) {
  // press sets on true and release false.
  if (w.size() == 3 && (w[1] == "defaults" || w[1] == "lamp") && choice(w[2], "press", "release", &c->on)) {
    c->kind = w[1] == "defaults" ? ControlKind::kButtonDefaults : ControlKind::kButtonLamp;
    return "";
  }
  return usage("button defaults|lamp press|release");
}

std::string parse_status_input(const Words& w, ControlCommand* c) {
  c->kind = ControlKind::kStatusInput;
  if (w.size() != 2 || !to_int(w[1], 0, 1, &c->number)) return usage("status-input 0|1");
  return "";
}

std::string parse_lines(const Words& w, ControlCommand* c) {
  c->kind = ControlKind::kLineWrites;
  // rename sets on true, matching lines_by_rename; in-place sets it false.
  if (w.size() != 2 || !choice(w[1], "rename", "in-place", &c->on)) return usage("lines in-place|rename");
  return "";
}

std::string parse_traffic(const Words& w, ControlCommand* c) {
  c->kind = ControlKind::kTraffic;
  bool ptp = false;
  // ptp sets the local flag and ntp clears it, and ntp_protocol takes its inverse. E.g. "traffic
  // ptp 3 2" stores ptp_requests 3 and ptp_responses 2 and leaves the NTP counts at their
  // defaults; "traffic ntp invalid" stores 0xFFFF in both NTP counts.
  if (w.size() < 3 || !choice(w[1], "ptp", "ntp", &ptp)) return usage("traffic ptp|ntp <req> <resp>|invalid");
  c->ntp_protocol = !ptp;
  int requests = 0;
  int responses = 0;
  if (w.size() == 3 && w[2] == "invalid") {
    requests = responses = 0xFFFF;
  } else if (w.size() != 4 || !to_int(w[2], 0, kMaxCount, &requests) ||
             !to_int(w[3], 0, kMaxCount, &responses)) {
    return usage("traffic ptp|ntp <req> <resp> (0 to 65534), or traffic ptp|ntp invalid");
  }
  // Every value reaching here is at most 0xFFFF, so the narrowing keeps it exact.
  const auto req = static_cast<std::uint16_t>(requests);
  const auto resp = static_cast<std::uint16_t>(responses);
  if (ptp) {
    c->traffic.ptp_requests = req;
    c->traffic.ptp_responses = resp;
  } else {
    c->traffic.ntp_requests = req;
    c->traffic.ntp_responses = resp;
  }
  return "";
}

std::string parse_over(const Words& w, ControlCommand* c) {
  c->kind = ControlKind::kOverCondition;
  if (w.size() != 2 || !to_int(w[1], 1, 2, &c->number)) return usage("over 1|2");
  return "";
}

bool parse_request(const std::string& word, SpiRequest* request) {
  // Words are matched exactly against this table and the fault table below; an unknown word leaves
  // the output unchanged.
  const std::pair<const char*, SpiRequest> names[] = {
      {"mode-write", SpiRequest::kWriteMode}, {"mode-read", SpiRequest::kReadMode},
      {"bits-write", SpiRequest::kWriteBits}, {"bits-read", SpiRequest::kReadBits},
      {"transfer", SpiRequest::kTransfer},
  };
  for (const auto& [name, value] : names) {
    if (word == name) {
      *request = value;
      return true;
    }
  }
  return false;
}

bool parse_fault(const std::string& word, SpiFault* fault) {
  const std::pair<const char*, SpiFault> names[] = {
      {"status", SpiFault::kStatus}, {"hangup", SpiFault::kHangUp},
      {"malformed", SpiFault::kMalformed}, {"short", SpiFault::kShort},
  };
  for (const auto& [name, value] : names) {
    if (word == name) {
      *fault = value;
      return true;
    }
  }
  return false;
}

std::string parse_spi(const Words& w, ControlCommand* c) {
  if (w.size() == 2 && w[1] == "ok") {
    c->kind = ControlKind::kSpiOk;
    return "";
  }
  c->kind = ControlKind::kSpiFail;
  const char* form = "spi fail <request> <count> [status|hangup|malformed|short] [errno], or spi ok";
  // Four to six words: spi fail <request> <count>, then an optional fault word and an optional
  // status from 1 to 255, e.g. "spi fail transfer 3 short 5"; the count runs from -1 to 1000000,
  // and 0 is refused.
  if (w.size() < 4 || w.size() > 6 || w[1] != "fail" || !parse_request(w[2], &c->request) ||
      !to_int(w[3], -1, 1000000, &c->number) || c->number == 0) {
    return usage(form);
  }
  if (w.size() >= 5 && !parse_fault(w[4], &c->fault)) return usage(form);
  if (w.size() == 6 && !to_int(w[5], 1, 255, &c->fault_status)) return usage(form);
  return "";
}

std::string parse_tool(const Words& w, ControlCommand* c) {
  c->kind = ControlKind::kTool;
  // program_path gives "" for a name that is none of the board's programs, so a non-empty path
  // under "/" marks a known tool; the mode word must parse as well.
  const bool known = w.size() >= 3 && !program_path("/", w[1]).empty() && parse_tool_mode(w[2], &c->mode);
  const bool slow = known && c->mode == ToolMode::kSlow;
  // A slow tool needs a fourth word, its delay of 1 to kMaxToolDelay seconds, kept in number, as
  // in "tool <name> slow 30"; every other mode takes exactly three words.
  const bool complete = slow ? w.size() == 4 && to_int(w[3], 1, kMaxToolDelay, &c->number) : w.size() == 3;
  if (!known || !complete) {
    std::string names;
    // The refusal lists every program name, joined by ", ".
    for (const std::string& name : program_names()) names += (names.empty() ? "" : ", ") + name;
    return usage("tool <name> ok|missing|hang|garbage|latin1, or tool <name> slow <1 to 600 seconds>; names: ") + names;
  }
  c->text = w[1];
  return "";
}

std::string parse_osc(const Words& w, ControlCommand* c) {
  const char* form = "osc offset|ageing|walk|gain|jitter <number>, or osc phase <ns>";
  // The number is parsed before the parameter name, so a bad number and a bad name get the same
  // message.
  if (w.size() != 3 || !to_double(w[2], &c->value)) return usage(form);
  if (w[1] == "phase") {
    c->kind = ControlKind::kOscillatorPhase;
    return "";
  }
  const std::pair<const char*, OscillatorParam> names[] = {
      {"offset", OscillatorParam::kOffset}, {"ageing", OscillatorParam::kAgeing},
      {"walk", OscillatorParam::kWalk},     {"gain", OscillatorParam::kGain},
      {"jitter", OscillatorParam::kJitter},
  };
  c->kind = ControlKind::kOscillator;
  for (const auto& [name, value] : names) {
    if (w[1] == name) {
      c->parameter = value;
      // Noise levels are sizes: a negative one is a slip.
      const bool noise = value == OscillatorParam::kWalk || value == OscillatorParam::kJitter;
      // E.g. "osc walk -1" is refused, while "osc offset -1" stands.
      return noise && c->value < 0 ? usage(form) : "";
    }
  }
  return usage(form);
}

}  // namespace

std::string parse_control(const std::string& line, ControlCommand* command) {
  const Words words = split(line);
  // An empty line returns before the reset, so *command keeps what it held.
  if (words.empty()) return "empty command";
  *command = ControlCommand{};
  // Verbs must match the first word exactly, case included; each parser gets all the words, with
  // the verb at index 0.
  const std::pair<const char*, std::string (*)(const Words&, ControlCommand*)> verbs[] = {
      {"gnss", parse_gnss},       {"timecode", parse_timecode},
      {"nav", parse_nav},         {"ntp", parse_ntp},
      {"tai", parse_tai},         {"leapsec", parse_leapsec},
      {"leap", parse_leap},       {"clock", parse_clock},
      {"ptp", parse_ptp},         {"antenna", parse_antenna},
      {"button", parse_button},   {"status-input", parse_status_input},
      {"traffic", parse_traffic}, {"over", parse_over},
      {"spi", parse_spi},         {"tool", parse_tool},
      {"osc", parse_osc},         {"lines", parse_lines},
  };
  for (const auto& [verb, parse] : verbs) {
    if (words[0] == verb) return parse(words, command);
  }
  return "unknown command \"" + words[0] + "\"";
}

}  // namespace solvane
