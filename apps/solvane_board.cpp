// solvane-board: a simulated board in a directory, for running the daemon
// without hardware.
//
//   solvane-board create <root> [--bin-dir DIR] [--dac N]
//   solvane-board run <root> [--scenario FILE] [--seed N] [--latency-log FILE]
//   solvane-board ctl <root> <command...>
//   solvane-board watch <root>
//   solvane-board serve <root> --page-dir DIR [--port N]   (the live page)
//   solvane-board tool <root> <name> [args...]   (the stand-in programs)
//   solvane-board log <root> <name> [args...]    (the logged host tools)
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "board/board.h"
#include "board/board_files.h"
#include "board/civil_time.h"
#include "board/control_socket.h"
#include "board/page_server.h"
#include "board/scenario.h"
#include "board/tools.h"
#include "platform/board_root.h"

namespace fs = std::filesystem;
using namespace solvane;

namespace {

// Gives a simulated board, kept in a directory tree, a command-line front end. main turns the root
// argument into a checked absolute path and dispatches on the first word to create, run, ctl,
// watch, tool, log or serve. run and serve block the ending signals before any thread starts and
// then wait in sigwait, so SIGINT, SIGTERM or SIGHUP ends them through board.stop() or by leaving
// the PageServer's scope. ctl talks to a running board through its control socket, watch polls the
// board's state file and the daemon's status files once a second, and tool and log stand in for
// programs that the daemon calls.
const char kUsage[] =
    "usage: solvane-board create <root> [--bin-dir DIR] [--dac N]\n"
    "       solvane-board run <root> [--scenario FILE] [--seed N] [--latency-log FILE]\n"
    "       solvane-board ctl <root> <command...>\n"
    "       solvane-board watch <root>\n"
    "       solvane-board serve <root> --page-dir DIR [--port N]\n"
    "Control commands and the scenario format: docs/simulated-board.md\n";

// Exit status 2 marks a usage error, apart from the status 1 that the commands return when they
// fail at run time.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The root as an absolute path the daemon accepts, or "" after a message.
std::string board_root(const std::string& given) {
  std::error_code ec;
  // lexically_normal folds "." and ".." without touching the disk, and the loop below drops
  // trailing slashes. For example, "board/" under /home/u becomes "/home/u/board", while "/" alone
  // is kept by the size check.
  std::string root = fs::absolute(given, ec).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // An error from fs::absolute and a path that BoardRoot rejects give the same message and an
  // empty result, which main turns into exit status 2.
  if (ec || !BoardRoot::is_valid(root)) {
    std::fprintf(stderr, "solvane-board: the root must be a path of A-Z a-z 0-9 / . _ - characters: %s\n",
                 given.c_str());
    return "";
  }
  return root;
}

// The folder this program lies in (spiWrite is built beside it).
std::string own_folder() {
  std::error_code ec;
  // /proc/self/exe links to the running binary; when it cannot be read, the current directory "."
  // is used instead.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

// Accepts only a whole base-10 integer within [low, high]. "12x" fails the end check, "" fails
// before its value is used, and "-1" fails a range of 0..65535.
bool parse_number(const std::string& text, long long low, long long high, long long* value) {
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

int create(const std::string& root, const std::vector<std::string>& options) {
  CreateOptions create_options;
  create_options.bin_dir = own_folder();
  // Options come in flag-value pairs, and an odd count or an unknown flag prints the usage. A
  // repeated flag overwrites the earlier value.
  for (std::size_t i = 0; i < options.size(); i += 2) {
    if (i + 1 >= options.size()) return usage();
    long long dac = 0;
    if (options[i] == "--bin-dir") {
      create_options.bin_dir = fs::absolute(options[i + 1]).lexically_normal().string();
    } else if (options[i] == "--dac" && parse_number(options[i + 1], 0, 65535, &dac)) {
      create_options.dac = static_cast<int>(dac);
    } else {
      return usage();
    }
  }
  std::string error;
  // create_board_root reports its reason through error, which is printed as it stands with exit
  // status 1.
  if (!create_board_root(root, create_options, &error)) {
    std::fprintf(stderr, "solvane-board: %s\n", error.c_str());
    return 1;
  }
  std::printf("board root ready: %s\n", root.c_str());
  return 0;
}

// Blocks the signals that end the board or the page server, so that the
// calling thread alone takes them (sigwait); threads started later inherit
// the mask. Returns the set.
sigset_t block_ending_signals() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  return ending;
}

int run(const std::string& root, const std::vector<std::string>& options) {
  BoardOptions board_options;
  board_options.root = root;
  for (std::size_t i = 0; i < options.size(); i += 2) {
    if (i + 1 >= options.size()) return usage();
    long long seed = 0;
    if (options[i] == "--scenario") {
      const auto text = read_file(options[i + 1]);
      std::string error;
      // An unreadable file and a scenario that does not parse share one message. The ternary shows
      // "cannot be read" only when read_file returned nothing.
      if (!text || !parse_scenario(*text, &board_options.scenario, &error)) {
        std::fprintf(stderr, "solvane-board: scenario %s: %s\n", options[i + 1].c_str(),
                     text ? error.c_str() : "cannot be read");
        return 1;
      }
    } else if (options[i] == "--latency-log") {
      board_options.latency_log = options[i + 1];
    } else if (options[i] == "--seed" && parse_number(options[i + 1], 0, 1LL << 62, &seed)) {
      board_options.seed = static_cast<std::uint64_t>(seed);
    } else {
      return usage();
    }
  }
  // Without the state file that create writes, the root was never set up, so no board is started.
  if (!fs::exists(state_path(root))) {
    std::fprintf(stderr, "solvane-board: %s holds no board; make one with \"solvane-board create\"\n",
                 root.c_str());
    return 1;
  }

  // Blocked here, before Board starts its threads, so that those threads inherit the mask and the
  // signal is left for sigwait below.
  const sigset_t ending = block_ending_signals();

  RealBoardClock clock;
  try {
    // The constructor and start may throw, and the catch reports the reason with status 1. After
    // sigwait returns, stop is called before the Board leaves scope.
    Board board(board_options, clock);
    board.start();
    std::printf("board running at %s (SPI bus %s/dev/spidev1.0, control %s)\n", root.c_str(), root.c_str(),
                control_socket_path(root).c_str());
    std::fflush(stdout);
    int signal_number = 0;
    // Waits until one of SIGINT, SIGTERM or SIGHUP is pending. The number is not used, since each
    // signal ends the run the same way.
    sigwait(&ending, &signal_number);
    board.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "solvane-board: %s\n", e.what());
    return 1;
  }
  return 0;
}

int control(const std::string& root, const std::vector<std::string>& words) {
  if (words.empty()) return usage();
  std::string command;
  // The words are joined with single spaces, so {"a", "b"} is sent as "a b".
  for (const std::string& word : words) command += (command.empty() ? "" : " ") + word;
  std::string reply;
  if (!send_control(control_socket_path(root), command, &reply)) {
    std::fprintf(stderr, "solvane-board: no board is running at %s\n", root.c_str());
    return 1;
  }
  std::printf("%s\n", reply.c_str());
  // Only the exact reply "ok" counts as success; any other reply is still printed and gives status
  // 1.
  return reply == "ok" ? 0 : 1;
}

std::map<std::string, std::string> status_values(const std::string& path) {
  std::map<std::string, std::string> values;
  // Reads at most 64 KiB, and a missing file gives an empty map. Each line splits at its first
  // blank, so "offset 12 ns" maps offset to "12 ns". A line without a blank is skipped, and a
  // repeated key keeps its last value.
  std::istringstream lines(read_file(path, 1 << 16).value_or(""));
  std::string line;
  while (std::getline(lines, line)) {
    const auto blank = line.find(' ');
    if (blank != std::string::npos) values[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return values;
}

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  // An empty or all-blank value prints as "-", which keeps the table's columns lined up.
  if (first == std::string::npos) return "-";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// One line of what the daemon shows and what the board sees.
void print_watch_line(const std::string& root, std::int64_t now_ns) {
  auto state = parse_key_values(read_file(state_path(root)).value_or(""));
  auto snmp = status_values(root + "/ramcache/solvane/snmp.txt");
  const CivilTime t = civil_time(whole_seconds(now_ns));
  long long good = 0;
  // A missing or malformed good_seconds leaves good at 0. The column then reads "no 0/60", and
  // good is capped at 60 in that text.
  parse_number(state["good_seconds"], 0, 1LL << 40, &good);
  const std::string qualified =
      state["qualified"] == "1" ? "yes" : "no " + std::to_string(std::min(good, 60LL)) + "/60";
  // The daemon's DAC file once it has steered; before that the board's own view.
  const std::string dac = trimmed(
      read_file(root + "/mnt/D/usr/bin/Solvane/dac_voltage", 16).value_or(state["dac"]));
  // The alarm column shows yes or no from read_line's value, and "-" when it gives none.
  const auto alarm = read_line(root, 76);
  std::printf("%02d:%02d:%02d  %-16s  %-10s  %7s  %7s  %7s  %5s  %-5s  %-7s  %s\n", t.hour, t.minute,
              t.second, trimmed(snmp["refTime"]).c_str(), qualified.c_str(),
              trimmed(snmp["offset"]).c_str(), trimmed(snmp["meanOffset"]).c_str(),
              trimmed(snmp["jitter"]).c_str(), dac.c_str(), alarm ? (*alarm != 0 ? "yes" : "no") : "-",
              trimmed(snmp["antenna"]).c_str(), state["panel"].c_str());
  std::fflush(stdout);
}

int watch(const std::string& root) {
  RealBoardClock clock;
  std::printf("%-8s  %-16s  %-10s  %7s  %7s  %7s  %5s  %-5s  %-7s  %s\n", "UTC", "reference", "qualified",
              "offset", "mean", "jitter", "DAC", "alarm", "antenna", "lines 70-78");
  std::printf("%-8s  %-16s  %-10s  %7s  %7s  %7s\n", "", "", "(good/60)", "ns", "ns", "ns");
  // Each line a little after the pulse, once the daemon has written its files.
  constexpr std::int64_t kAfterPulse = 500 * 1000 * 1000;
  for (;;) {
    const std::int64_t now = clock.now_ns();
    // Sleeps to half a second past the next whole second: at 12:00:03.2 the wake-up is at
    // 12:00:04.5.
    clock.sleep_until_ns((whole_seconds(now) + 1) * kNanosPerSecond + kAfterPulse);
    // The loop ends with status 0 the first time the state file lacks running=1, which includes a
    // state file that cannot be read.
    const auto state = parse_key_values(read_file(state_path(root)).value_or(""));
    const auto running = state.find("running");
    if (running == state.end() || running->second != "1") {
      std::printf("the board at %s is not running\n", root.c_str());
      return 0;
    }
    print_watch_line(root, clock.now_ns());
  }
}

int tool(const std::string& root, const std::vector<std::string>& words) {
  if (words.empty()) return usage();
  RealBoardClock clock;
  // The first word names the tool and the rest are its arguments. Its output, error text and
  // status pass through unchanged, so the caller sees it as the program itself.
  const std::vector<std::string> args(words.begin() + 1, words.end());
  const ToolResult result = run_tool(root, words[0], args, clock);
  std::fwrite(result.out.data(), 1, result.out.size(), stdout);
  std::fwrite(result.err.data(), 1, result.err.size(), stderr);
  return result.status;
}

// Logs a call of a host tool and holds it as the board says (slow,
// hanging); non-zero when the tool is not to run.
int log_call(const std::string& root, const std::vector<std::string>& words) {
  if (words.empty()) return usage();
  RealBoardClock clock;
  // The start time is taken once and passed both to the log entry and to hold_as_set as the base
  // for its kToolHangLimitNs limit.
  const std::int64_t started = clock.now_ns();
  append_log(root, started, words[0], std::vector<std::string>(words.begin() + 1, words.end()));
  return hold_as_set(root, words[0], clock, started, kToolHangLimitNs) ? 0 : 1;
}

// Serves the live status page on the loopback address until a signal ends
// the program.
int serve(const std::string& root, const std::vector<std::string>& options) {
  std::string page_dir;
  long long port = 0;
  for (std::size_t i = 0; i < options.size(); i += 2) {
    if (i + 1 >= options.size()) return usage();
    if (options[i] == "--page-dir") {
      page_dir = fs::absolute(options[i + 1]).lexically_normal().string();
    } else if (options[i] != "--port" || !parse_number(options[i + 1], 0, 65535, &port)) {
      return usage();
    }
  }
  // --page-dir is required.
  if (page_dir.empty()) return usage();
  const sigset_t ending = block_ending_signals();
  try {
    // The server lives only inside this try block, so its lifetime ends after sigwait returns.
    PageServer server(page_dir, root, static_cast<int>(port));
    std::printf("status page at %s\n", server.address().c_str());
    std::fflush(stdout);
    int signal_number = 0;
    sigwait(&ending, &signal_number);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "solvane-board: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Every command needs a command word and a root, and the root is checked once here for all of
  // them.
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const std::string root = board_root(argv[2]);
  if (root.empty()) return 2;
  const std::vector<std::string> rest(argv + 3, argv + argc);
  if (command == "create") return create(root, rest);
  if (command == "run") return run(root, rest);
  if (command == "ctl") return control(root, rest);
  // watch takes no further words; with any, it falls through to the usage.
  if (command == "watch" && rest.empty()) return watch(root);
  if (command == "tool") return tool(root, rest);
  if (command == "log") return log_call(root, rest);
  if (command == "serve") return serve(root, rest);
  return usage();
}
