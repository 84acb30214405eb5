#include "platform/deadlines.h"

namespace solvane {

namespace {

using std::chrono::seconds;

constexpr std::string_view kSeparators = " \t\r\n";

// The last path component of a program word.
std::string_view base_name(std::string_view word) {
  const std::size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// How many words the entry matches at the start of the line; 0 for none.
std::size_t matched_words(const std::vector<std::string>& entry, const std::vector<std::string>& line) {
  if (entry.empty() || line.empty() || entry.size() > line.size()) return 0;
  if (base_name(line[0]) != entry[0]) return 0;
  for (std::size_t i = 1; i < entry.size(); ++i) {
    if (line[i] != entry[i]) return 0;
  }
  return entry.size();
}

}  // namespace

std::vector<std::string> command_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = line.find_first_not_of(kSeparators, at)) != std::string_view::npos) {
    const std::size_t end = line.find_first_of(kSeparators, at);
    words.emplace_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end;
  }
  return words;
}

DeadlineTable::DeadlineTable(const std::vector<ProgramDeadline>& entries, Deadline fallback) : fallback_(fallback) {
  for (const ProgramDeadline& entry : entries) entries_.push_back({command_words(entry.command), entry.deadline});
}

Deadline DeadlineTable::of(std::string_view line) const {
  const std::vector<std::string> words = command_words(line);
  std::size_t best = 0;
  Deadline deadline = fallback_;
  for (const Entry& entry : entries_) {
    const std::size_t matched = matched_words(entry.words, words);
    if (matched > best) {
      best = matched;
      deadline = entry.deadline;
    }
  }
  return deadline;
}

// Adding a program's deadline is one line here.
const DeadlineTable& program_deadlines() {
  static const DeadlineTable table(
      {
          // The PPS thread's queries, every handled second: short, so that a
          // hung one still costs the second its qualification.
          {"ntptime", kCommandDeadline},
          {"ntpq -c clockvar", kCommandDeadline},
          {"ptpstat -s", kCommandDeadline},
          // The monitor's and the FPGA thread's queries: a slow name look-up
          // must not read as a missing reference.
          {"ntpq", seconds(10)},
          {"ptpstat", seconds(10)},
          // The receiver's configuration over its serial link.
          {"gnssconf", seconds(15)},
          {"riruva", seconds(30)},
          {"hwclock", seconds(30)},
          // Killing these leaves the FPGA unconfigured or the configuration
          // files half replaced: they are waited for however long they take.
          {"fpgaload", kNoDeadline},
          {"cp", kNoDeadline},
          {"mv", kNoDeadline},
      },
      kCommandDeadline);
  return table;
}

}  // namespace solvane
