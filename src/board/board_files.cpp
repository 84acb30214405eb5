#include "board/board_files.h"

#include "board/board_state.h"
#include "board/fpga_model.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_handles.h"
#include "platform/safe_file.h"

namespace fs = std::filesystem;

namespace solvane {

namespace {

// An empty file whose presence tells prepare_folder that a non-empty folder is a board root it may
// clear; create_board_root writes it near the end.
const char kMarker[] = ".simulated-board";

struct Program {
  const char* name;
  const char* folder;  // relative to the root
};

// The stand-ins answer from the board's state; the file tools are the
// host's own, with each call logged.
const Program kPrograms[] = {
    {"ntpq", "board/tools"},      {"ntptime", "board/tools"}, {"gnssconf", "board/tools"},
    {"hwclock", "board/tools"},   {"adjtimex", "board/tools"}, {"ifconfig", "board/tools"},
    {"pidof", "board/tools"},     {"mkdir", "board/tools"},   {"touch", "board/tools"},
    {"ln", "board/tools"},        {"mv", "board/tools"},      {"cp", "board/tools"},
    {"rm", "board/tools"},        {"ptpstat", "usr/bin"},     {"fwversion", "usr/bin"},
    {"riruva", "usr/bin"},        {"agetty", "sbin"},         {"fpgaload", "usr/bin/Solvane"},
    {"spiWrite", "usr/bin/Solvane"},
};

const char* const kHostTools[] = {"mkdir", "touch", "ln", "mv", "cp", "rm"};

bool is_host_tool(const std::string& name) {
  for (const char* tool : kHostTools) {
    if (name == tool) return true;
  }
  return false;
}

// Looks in /bin, then /usr/bin, and returns the first executable found; "" when neither has one,
// which make_programs counts as a failure.
std::string host_program(const std::string& name) {
  for (const char* folder : {"/bin/", "/usr/bin/"}) {
    const std::string candidate = folder + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Creates the parent folders first, ignoring errors since a failure shows up in the open. The mode
// given to open applies only when the file is created, so it is set again after writing.
bool write_text(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::error_code ignored;
  fs::create_directories(fs::path(path).parent_path(), ignored);
  std::unique_ptr<File> file = host_files().open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!file) return false;
  const bool written = write_all(*file, content) == 0;
  file->set_mode(mode);
  // The file is closed whether or not the write succeeded; either failing makes the result false.
  return file->close() == 0 && written;
}

std::string stand_in_script(const std::string& board_program, const std::string& root,
                            const std::string& name) {
  // Root and board program are shell-quoted, while name goes in bare, as the names in kPrograms
  // are plain words; exec passes the caller's arguments unchanged through "$@".
  return "#!/bin/sh\n"
         "# Stand-in of the simulated board: answers from the board's state.\n"
         "exec " + shell_quote(board_program) + " tool " + shell_quote(root) + " " + name +
         " \"$@\"\n";
}

std::string logged_host_tool(const std::string& board_program, const std::string& root,
                             const std::string& name, const std::string& host) {
  // When the log call exits nonzero the script ends with status 1 and the host tool never runs;
  // otherwise exec hands it the same arguments.
  return "#!/bin/sh\n"
         "# The host's " + name + ", each call written to the board's log and held\n"
         "# while the board makes the tool slow or hang.\n" +
         shell_quote(board_program) + " log " + shell_quote(root) + " " + name + " \"$@\" || exit 1\n" +
         "exec " + shell_quote(host) + " \"$@\"\n";
}

// Stops at the first program it cannot make and puts that path in error; the board program is
// taken from options.bin_dir.
bool make_programs(const std::string& root, const CreateOptions& options, std::string* error) {
  const std::string board_program = options.bin_dir + "/solvane-board";
  for (const Program& program : kPrograms) {
    const std::string name = program.name;
    const std::string path = program_path(root, name);
    bool made;
    if (name == "spiWrite") {
      std::error_code ec;
      // spiWrite is a symlink to the binary in bin_dir; an existing file at path makes
      // create_symlink fail and counts as not made.
      fs::create_symlink(options.bin_dir + "/spiWrite", path, ec);
      made = !ec;
    } else if (is_host_tool(name)) {
      const std::string host = host_program(name);
      // A host tool found in neither folder counts as a failure.
      made = !host.empty() && write_text(path, logged_host_tool(board_program, root, name, host), 0755);
    } else {
      made = write_text(path, stand_in_script(board_program, root, name), 0755);
    }
    if (!made) {
      *error = "cannot make " + path;
      return false;
    }
  }
  return true;
}

struct FileContent {
  const char* path;
  const char* content;
};

// Fixed files of a fresh root, with paths relative to it; write_text makes any folder they need.
const FileContent kFiles[] = {
    {"/mnt/D/usr/bin/Solvane/boot.cfg",
     "# Boot settings of the simulated board\n[ALARMCTRL]\noff\n[NMEA]\non\n[Emulator]\n0\n"},
    {"/mnt/D/usr/bin/Solvane/max_jitter", "0\n"},
    {"/mnt/D/usr/bin/Solvane/max_offset", "0\n"},
    {"/mnt/D/usr/bin/Solvane/defcnfg",
     "# Factory NTP settings of the simulated board\nserver gnss prefer\ndriftfile /ramcache/solvane/ntp.drift\n"},
    {"/mnt/D/usr/bin/Solvane/resolv.conf", "# Factory resolver settings\nnameserver 192.168.2.1\n"},
    {"/mnt/D/usr/bin/Solvane/interfaces",
     "# Factory network settings\nauto eth0\niface eth0 inet static\n  address 192.168.2.100\n"
     "  netmask 255.255.255.0\n"},
    {"/mnt/D/usr/bin/Solvane/fpga/master.rbf", "simulated FPGA image: master\n"},
    {"/mnt/D/usr/bin/Solvane/fpga/slave.rbf", "simulated FPGA image: slave\n"},
    {"/mnt/D/etc/ntp.conf", "# NTP settings in use\nserver gnss prefer\nserver 10.0.0.1 iburst\n"},
    {"/mnt/D/etc/resolv.conf", "# Resolver settings in use\nnameserver 10.0.0.53\n"},
    {"/mnt/D/etc/network/interfaces",
     "# Network settings in use\nauto eth0\niface eth0 inet static\n  address 10.0.0.20\n"
     "  netmask 255.255.255.0\n"},
    {"/sys/class/gpio/export", ""},
};

// Every line in board_lines gets a folder with direction "in", edge "none" and its starting level;
// the first failed write stops the loop.
bool make_lines(const std::string& root) {
  for (const LineStart& start : board_lines()) {
    const std::string folder = root + "/sys/class/gpio/gpio" + std::to_string(start.line);
    if (!write_text(folder + "/direction", "in\n") || !write_text(folder + "/edge", "none\n") ||
        !write_text(folder + "/value", std::to_string(start.level) + "\n")) {
      return false;
    }
  }
  return true;
}

// Empties root for a new board: a board root is cleared, a folder that
// holds anything else is left alone.
bool prepare_folder(const std::string& root, std::string* error) {
  std::error_code ec;
  // A root that does not exist yet is simply created below.
  if (fs::exists(root, ec)) {
    if (!fs::is_directory(root, ec)) {
      *error = root + " is not a folder";
      return false;
    }
    if (!fs::is_empty(root, ec)) {
      // Only a folder holding the marker is cleared; any other non-empty folder is refused and
      // left as it is.
      if (!fs::exists(board_file(root, kMarker), ec)) {
        *error = root + " is not empty and holds no simulated board";
        return false;
      }
      for (const auto& entry : fs::directory_iterator(root, ec)) fs::remove_all(entry.path(), ec);
    }
  }
  // ec still holds the checks' state, but create_directories clears it on success, so only this
  // call's failure is reported.
  fs::create_directories(root, ec);
  if (ec) {
    *error = "cannot make " + root + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

// All of the board's own files live under <root>/board: root "/tmp/b" and name "state" give
// "/tmp/b/board/state".
std::string board_file(const std::string& root, const std::string& name) {
  return root + "/board/" + name;
}
std::string state_path(const std::string& root) { return board_file(root, "state"); }
std::string log_path(const std::string& root) { return board_file(root, "log"); }
std::string loader_record_path(const std::string& root) { return board_file(root, "fpga-image"); }
std::string control_socket_path(const std::string& root) { return board_file(root, "ctl"); }

// Writes a temporary beside path and renames it over path, so a reader sees either the old or the
// whole new content. The temporary's name joins the process id and a process-wide atomic counter,
// so writers in other threads or processes do not share one.
bool write_file_whole(Files& files, const std::string& path, const std::string& content) {
  static std::atomic<unsigned> counter{0};
  const std::string temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  {
    std::unique_ptr<File> file = files.open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!file) return false;
    const bool written = write_all(*file, content) == 0;
    // A failed write or close removes the temporary and leaves path untouched.
    if (file->close() != 0 || !written) {
      files.remove(temp);
      return false;
    }
  }
  // A failed rename also removes the temporary, and the old content stays.
  if (files.rename(temp, path) != 0) {
    files.remove(temp);
    return false;
  }
  return true;
}

bool write_file_whole(const std::string& path, const std::string& content) {
  return write_file_whole(host_files(), path, content);
}

std::optional<std::string> read_file(const std::string& path, std::size_t limit) {
  return read_file(host_files(), path, limit);
}

std::string line_value_path(const std::string& root, int line) {
  return root + "/sys/class/gpio/gpio" + std::to_string(line) + "/value";
}

bool write_line(Files& files, const std::string& root, int line, int level) {
  const std::string value = std::to_string(level) + "\n";
  // Opened without O_TRUNC, so the file never passes through an empty state between the old and
  // the new digit.
  std::unique_ptr<File> file = files.open(line_value_path(root, line), O_WRONLY | O_CREAT, 0644);
  if (!file) return false;
  // The levels are single digits: the file keeps its length and a reader
  // finds the old or the new digit, never a mixture.
  const long written = file->write_at(value.data(), value.size(), 0);
  if (written != static_cast<long>(value.size())) return false;
  // Bytes past the new value, left by a longer earlier content, are cut off; when the size cannot
  // be read they stay.
  const auto size = file->size();
  if (size && *size > value.size()) {
    if (file->truncate(value.size()) != 0) return false;
  }
  return file->close() == 0;
}

bool write_line(const std::string& root, int line, int level) { return write_line(host_files(), root, line, level); }

// Replaces the whole value file through a temporary and a rename, instead of write_line's write in
// place.
bool replace_line(Files& files, const std::string& root, int line, int level) {
  return write_file_whole(files, line_value_path(root, line), std::to_string(level) + "\n");
}

std::optional<int> read_line(Files& files, const std::string& root, int line) {
  // Reads at most 16 bytes and uses only the first character: "1\n" gives 1, "12" also gives 1,
  // and a missing or empty file or a first character that is not a digit gives nullopt.
  const auto content = read_file(files, line_value_path(root, line), 16);
  if (!content || content->empty() || (*content)[0] < '0' || (*content)[0] > '9') return std::nullopt;
  return (*content)[0] - '0';
}

std::optional<int> read_line(const std::string& root, int line) { return read_line(host_files(), root, line); }

void append_log(Files& files, const std::string& root, std::int64_t now_ns, const std::string& name,
                const std::vector<std::string>& args) {
  char stamp[48];
  // Seconds and microseconds: 1500000000123456789 ns gives "1500000000.123456".
  std::snprintf(stamp, sizeof stamp, "%" PRId64 ".%06" PRId64, now_ns / 1000000000,
                (now_ns % 1000000000) / 1000);
  std::string line = std::string(stamp) + " " + name;
  for (const std::string& arg : args) line += " " + arg;
  // One entry is one line, whatever the arguments hold.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
  }
  line += "\n";
  // Appended at the end of the log; when the open fails the entry is dropped without notice.
  std::unique_ptr<File> file = files.open(log_path(root), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (file) write_all(*file, line);
}

void append_log(const std::string& root, std::int64_t now_ns, const std::string& name,
                const std::vector<std::string>& args) {
  append_log(host_files(), root, now_ns, name, args);
}

void append_latency(Files& files, const std::string& path, const PulseTiming& t) {
  char line[128];
  // One line of four integers, the pulse edge and the times of the first access, the time load and
  // the control write, in nanoseconds as given.
  const int length = std::snprintf(line, sizeof line, "%" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 "\n",
                                   t.edge_ns, t.first_access_ns, t.time_loaded_ns, t.control_written_ns);
  std::unique_ptr<File> file = files.open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  // Written only when snprintf succeeded; four 64-bit numbers with their separators fit well
  // within the 128 bytes.
  if (file && length > 0) write_all(*file, std::string_view(line, static_cast<std::size_t>(length)));
}

std::vector<LogEntry> read_log(const std::string& root) { return read_log(host_files(), root); }

std::vector<LogEntry> read_log(Files& files, const std::string& root) {
  std::vector<LogEntry> entries;
  // Reads at most 64 MiB; a missing or unreadable log reads as empty.
  std::istringstream lines(read_file(files, log_path(root), 64 << 20).value_or(""));
  std::string line;
  while (std::getline(lines, line)) {
    const auto first = line.find(' ');
    // A line has the form "<time> <name> [args]"; a line without a space, or with a time stod
    // cannot parse, is skipped.
    if (first == std::string::npos) continue;
    LogEntry entry;
    try {
      entry.time = std::stod(line.substr(0, first));
    } catch (const std::exception&) {
      continue;
    }
    const auto second = line.find(' ', first + 1);
    // For "12.5 mv a b" the entry gets time 12.5, name "mv" and args "a b"; with no second space
    // the rest of the line is the name and args stays at its default.
    entry.name = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) entry.args = line.substr(second + 1);
    entries.push_back(entry);
  }
  return entries;
}

// Returns "" for a name not in kPrograms.
std::string program_path(const std::string& root, const std::string& name) {
  for (const Program& program : kPrograms) {
    if (name == program.name) return root + "/" + program.folder + "/" + name;
  }
  return "";
}

// A place under board/missing, a folder create_board_root makes.
std::string parked_program_path(const std::string& root, const std::string& name) {
  return board_file(root, "missing/" + name);
}

std::vector<std::string> program_names() {
  std::vector<std::string> names;
  for (const Program& program : kPrograms) names.push_back(program.name);
  return names;
}

const std::vector<LineStart>& board_lines() {
  // Buttons (79, 88) read 1 while released; the antenna lines, the supply,
  // the status input and the FPGA's check line start good.
  static const std::vector<LineStart> lines = {
      {13, 0},  {19, 0},  {70, 0}, {71, 0}, {72, 0}, {73, 0},  {74, 0},  {75, 0},
      {76, 0},  {77, 0},  {78, 0}, {79, 1}, {85, 1}, {86, 1},  {87, 1},  {88, 1},
      {96, 0},  {106, 1}, {118, 0}, {176, 1}, {182, 1},
  };
  return lines;
}

// Clears the folder, then makes the fixed folders, ignoring their errors because the later writes
// fail anyway. Then come the fixed files, the DAC file, the GPIO lines and the programs. Last are
// the log, the marker and a state file with default settings. The first failure stops it with
// error set.
bool create_board_root(const std::string& root, const CreateOptions& options, std::string* error) {
  if (!prepare_folder(root, error)) return false;
  for (const char* folder : {"/dev", "/board/tools", "/board/missing", "/usr/bin/Solvane", "/sbin",
                             "/mnt/D/etc/network", "/mnt/D/usr/bin/Solvane/fpga"}) {
    std::error_code ec;
    fs::create_directories(root + folder, ec);
  }
  for (const FileContent& file : kFiles) {
    if (!write_text(root + file.path, file.content)) {
      *error = std::string("cannot write ") + root + file.path;
      return false;
    }
  }
  // A negative options.dac leaves the root without a DAC file.
  if (options.dac >= 0 &&
      !write_text(root + "/mnt/D/usr/bin/Solvane/dac_voltage", std::to_string(options.dac) + "\n")) {
    *error = "cannot write the DAC file";
    return false;
  }
  if (!make_lines(root)) {
    *error = "cannot make the GPIO lines";
    return false;
  }
  if (!make_programs(root, options, error)) return false;
  if (!write_text(log_path(root), "") || !write_text(board_file(root, kMarker), "") ||
      !write_text(state_path(root), settings_text(BoardSettings{}))) {
    *error = "cannot write the board's own files";
    return false;
  }
  return true;
}

// Wraps text in single quotes for sh, and each quote inside becomes '\'' (close, escaped quote,
// reopen): it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace solvane
