/*
 * Runs the daemon's command lines inside the process, in virtual time. A line is split at
 * semicolons; each command is trimmed, loses a trailing &, has its backtick substitutions run
 * first, and its first word is resolved into the board's folders. spiWrite runs its own main,
 * mkdir, touch, ln, mv, cp and rm act on the board's Files, and any other program goes to
 * run_tool. A deadline from the table bounds the whole line, and a killed line yields no output.
 */
#include "sim/virtual_runner.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "board/board_files.h"
#include "board/tools.h"
#include "hw/spiwrite.h"
#include "platform/board_root.h"
#include "platform/text_pipe.h"

namespace solvane::sim {

namespace {

constexpr const char* kBlanks = " \t\r\n";
constexpr std::size_t kRegisterOutput = 4096;  // as the program's own buffer

// Strips blanks at both ends; a text of only blanks gives an empty string.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Splits at runs of blanks with no quoting, so "a  b" gives two words; once end is npos, the next
// search from npos ends the loop.
std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(kBlanks, at)) != std::string::npos) {
    const std::size_t end = text.find_first_of(kBlanks, at);
    words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  return words;
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// These six names are carried out on the board's Files by run_file_tool instead of by run_tool.
bool is_file_tool(const std::string& name) {
  for (const char* tool : {"mkdir", "touch", "ln", "mv", "cp", "rm"}) {
    if (name == tool) return true;
  }
  return false;
}

// mkdir -p: each folder of the path made where missing.
bool make_folders(Files& files, const std::string& path) {
  // Starting the search at index 1 skips the leading slash: "/a/b" makes "/a", then "/a/b". A
  // folder that already exists is accepted through EEXIST.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string folder = path.substr(0, end);
    if (!folder.empty() && files.make_folder(folder, 0777) != 0 && errno != EEXIST) return false;
    if (end == std::string::npos) break;
  }
  // The last look rejects a path whose final part exists as something other than a folder, which
  // EEXIST alone would let pass.
  const auto found = files.look(path, true);
  return found && found->kind == FileInfo::Kind::Folder;
}

// cp: the content over the target (made with the source's mode when new).
bool copy_file(Files& files, const std::string& from, const std::string& to) {
  const auto source = files.look(from, true);
  if (!source || source->kind != FileInfo::Kind::Regular) return false;
  const auto content = read_file(files, from, std::numeric_limits<std::size_t>::max());
  if (!content) return false;
  std::unique_ptr<File> target = files.open(to, O_WRONLY | O_CREAT | O_TRUNC, source->mode);
  if (!target) return false;
  for (std::size_t done = 0; done < content->size();) {
    const long written = target->write(content->data() + done, content->size() - done);
    // An interrupted write is retried; a write of zero bytes counts as failure, so the loop cannot
    // spin forever.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return target->close() == 0;
}

}  // namespace

Files& VirtualRunner::files() const { return link_.files != nullptr ? *link_.files : host_files(); }

VirtualRunner::VirtualRunner(std::string root, BoardClock& clock, SpiPortOpener open_port, DeadlineTable deadlines)
    : CommandRunner(std::move(deadlines)), root_(std::move(root)), clock_(clock), open_port_(std::move(open_port)) {}

// Only a kill shows in the result: -3 for a killed line and 0 otherwise, whatever the commands'
// statuses.
int VirtualRunner::shell(const std::string& line) {
  ++lines_run_;
  return run_with_deadline(line).killed ? -3 : 0;
}

std::unique_ptr<Pipe> VirtualRunner::open_read(const std::string& line) {
  ++lines_run_;
  const Result result = run_with_deadline(line);
  // A killed command's wait status is that of SIGKILL.
  return std::make_unique<TextPipe>(result.out, result.killed ? SIGKILL : 0);
}

// The program runs to its end before this returns. The returned id only counts up from next_pid_,
// and -1 means the first word resolves to nothing.
pid_t VirtualRunner::spawn(const std::vector<std::string>& argv) {
  ++lines_run_;
  if (argv.empty() || resolve(argv[0]).empty()) return -1;
  // Nobody waits for a spawned program, so no deadline kills it.
  run_program(argv, std::numeric_limits<std::int64_t>::max());
  return next_pid_++;
}

VirtualRunner::Result VirtualRunner::run_with_deadline(const std::string& line) {
  // With no deadline for the line, ends_ns is the largest value, which run_program turns into
  // kToolHangLimitNs for each tool.
  const Deadline deadline = deadline_of(line);
  const std::int64_t ends_ns =
      deadline ? clock_.now_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline).count()
               : std::numeric_limits<std::int64_t>::max();
  Result result = run_line(line, ends_ns);
  // A killed line gives no output at all, not even what its earlier commands printed.
  if (result.killed) result.out.clear();
  report_end(line, result.killed);
  return result;
}

// Commands run in order; the outputs are joined and the status is the last command's. An empty
// line runs one empty command, which gives status 0.
VirtualRunner::Result VirtualRunner::run_line(const std::string& line, std::int64_t ends_ns) {
  Result all;
  std::size_t start = 0;
  while (start <= line.size()) {
    const std::size_t end = line.find(';', start);
    const Result one =
        run_command(line.substr(start, end == std::string::npos ? std::string::npos : end - start), ends_ns);
    all.out += one.out;
    all.status = one.status;
    // The whole process group goes: nothing after the killed command runs.
    if (one.killed || clock_.now_ns() >= ends_ns) {
      all.killed = true;
      return all;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return all;
}

VirtualRunner::Result VirtualRunner::run_command(std::string command, std::int64_t ends_ns) {
  command = trim(command);
  // A background run finishes at once in process.
  if (!command.empty() && command.back() == '&') command = trim(command.substr(0, command.size() - 1));
  // Command substitution: the inner command's output in place of it.
  for (std::size_t open = command.find('`'); open != std::string::npos; open = command.find('`')) {
    const std::size_t close = command.find('`', open + 1);
    // An unmatched backtick ends the command with status 2 and no output.
    if (close == std::string::npos) return {"", 2};
    const Result inner = run_line(command.substr(open + 1, close - open - 1), ends_ns);
    if (inner.killed) return inner;
    // The search restarts from the front, so backticks in the inner output are substituted in
    // turn.
    command = command.substr(0, open) + trim(inner.out) + command.substr(close + 1);
  }
  const std::vector<std::string> words = split_words(command);
  if (words.empty()) return {};
  // Built into the shell; a cd lasts only for its own shell.
  if (words[0] == "cd" || words[0] == "kill") return {};
  return run_program(words, ends_ns);
}

std::string VirtualRunner::resolve(const std::string& word) const {
  std::string path;
  if (word.rfind("./", 0) == 0) {
    path = root_ + "/usr/bin/Solvane/" + word.substr(2);
  } else if (word.find('/') != std::string::npos) {
    path = word;
  } else {
    path = root_ + "/board/tools/" + word;
  }
  return files().look(path, false) ? path : "";
}

VirtualRunner::Result VirtualRunner::run_program(const std::vector<std::string>& words, std::int64_t ends_ns) {
  const std::string path = resolve(words[0]);
  // Status 127 for a program that is not found, as a shell reports it.
  if (path.empty()) return {"", 127};
  const std::string name = base_name(path);
  // Only the board's own programs exist in its folders.
  if (program_path(root_, name) != path) return {"", 127};
  if (name == "spiWrite") return run_register_command(words);
  const std::vector<std::string> args(words.begin() + 1, words.end());
  // A hanging or slow program waits in virtual time until the deadline, no
  // longer.
  const std::int64_t left = ends_ns == std::numeric_limits<std::int64_t>::max()
                                ? kToolHangLimitNs
                                : std::max<std::int64_t>(0, ends_ns - clock_.now_ns());
  // left is kToolHangLimitNs without a deadline and 0 once the deadline has passed; it is never
  // negative.
  if (is_file_tool(name)) return run_file_tool(name, args, left);
  const ToolResult result = run_tool(root_, name, args, clock_, left, link_);
  return {result.out, result.status};
}

VirtualRunner::Result VirtualRunner::run_register_command(const std::vector<std::string>& words) {
  // A program of its own: a fresh module state each run.
  SpiWriteState state;
  // Each fresh state gets the port opener the runner was built with.
  state.open_port = open_port_;
  // The copies give argv writable char pointers, and the list ends with the null pointer the C
  // convention needs.
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  for (std::string& word : copies) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::array<char, kRegisterOutput> out{};
  const int status = spiwrite_main(state, BoardRoot(root_), static_cast<int>(copies.size()), argv.data(),
                                   out.data(), static_cast<int>(out.size()));
  // The output is read as a C string up to its first NUL, within the zero-filled buffer.
  return {out.data(), status};
}

VirtualRunner::Result VirtualRunner::run_file_tool(const std::string& name, const std::vector<std::string>& args,
                                                   std::int64_t left_ns) {
  const std::int64_t started = clock_.now_ns();
  Files& files = this->files();
  // The call is logged before hold_as_set, so a call that fails there is logged too.
  append_log(files, root_, started, name, args);
  // When hold_as_set returns false, the tool fails with status 1 and no file is touched.
  if (!hold_as_set(files, root_, name, clock_, started, left_ns, link_.settings)) return {"", 1};
  std::vector<std::string> operands;
  bool parents = false;
  bool symbolic = false;
  // -f, -r and -rf are dropped; any other word, other flags included, becomes an operand.
  for (const std::string& arg : args) {
    if (arg == "-p") {
      parents = true;
    } else if (arg == "-s") {
      symbolic = true;
    } else if (arg == "-f" || arg == "-r" || arg == "-rf") {
      continue;
    } else {
      operands.push_back(arg);
    }
  }
  bool ok = true;
  if (name == "mkdir") {
    for (const std::string& dir : operands) {
      // Every operand is tried even after a failure, and ok stays false once any one fails.
      ok = (parents ? make_folders(files, dir) : files.make_folder(dir, 0777) == 0) && ok;
    }
  } else if (name == "touch") {
    for (const std::string& file : operands) {
      // touch only creates a missing file, empty; an existing file is left as it is.
      if (!files.look(file, true)) ok = write_file_whole(files, file, "") && ok;
    }
  } else if (name == "ln" && symbolic && operands.size() == 2) {
    // ln is carried out only with -s and exactly two operands, passed to make_link in the order
    // given.
    ok = files.make_link(operands[0], operands[1]) == 0;
  } else if (name == "mv" && operands.size() == 2) {
    ok = files.rename(operands[0], operands[1]) == 0;
  } else if (name == "cp" && operands.size() == 2) {
    ok = copy_file(files, operands[0], operands[1]);
  } else if (name == "rm") {
    // rm ignores -r, so whether a folder can be removed is up to Files::remove.
    for (const std::string& file : operands) ok = files.remove(file) == 0 && ok;
  } else {
    // An ln without -s, or an ln, mv or cp without exactly two operands, lands here and fails with
    // status 1.
    ok = false;
  }
  return {"", ok ? 0 : 1};
}

}  // namespace solvane::sim
