// The register command's words and options: copyWords (checked against a
// plain word split, inside its output bound), vgetopt over the words of a
// line, and vsystem_pid's word split (joined again it gives the line back).
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "process/command_runner.h"
#include "hw/spiwrite.h"

namespace solvane {
namespace {

// Keeps the words vsystem_pid would start; starts nothing.
class WordRecorder final : public CommandRunner {
 public:
  int shell(const std::string&) override { return -1; }
  std::unique_ptr<Pipe> open_read(const std::string&) override { return nullptr; }
  pid_t spawn(const std::vector<std::string>& argv) override {
    words = argv;
    ++spawned;
    return -1;
  }
  std::vector<std::string> words;
  int spawned = 0;
};

// A small signed index, with the ends of int for the extreme bytes.
int index_of(std::uint8_t byte) {
  const auto value = static_cast<std::int8_t>(byte);
  if (value == INT8_MAX) return INT_MAX;
  if (value == INT8_MIN) return INT_MIN;
  return value;
}

void check_copy_words(const std::string& src, int size, int first, int count) {
  auto dst = std::make_unique<char[]>(static_cast<std::size_t>(size));  // exact size: ASan sees overruns
  const int result = copyWords(dst.get(), src.c_str(), size, first, count);
  const std::size_t length = ::strnlen(dst.get(), static_cast<std::size_t>(size));
  fuzz::check(length < static_cast<std::size_t>(size), "copyWords leaves dst terminated");
  if (src.size() >= 256) {
    fuzz::check(result == -1 && length == 0, "copyWords refuses a source over 255 characters");
    return;
  }
  const std::vector<std::string> words = fuzz::split_words(src);
  // Nothing when first plus count is 0 or less; a count below 1 otherwise
  // never reaches its last index, so every word from first on is copied.
  const long long from = std::max(0LL, static_cast<long long>(first));
  const long long end = static_cast<long long>(first) + count;
  const long long last = end <= 0 ? -1 : count < 1 ? LLONG_MAX : end - 1;
  std::string expected;
  for (long long i = from; i <= last && i < static_cast<long long>(words.size()); ++i) {
    if (i > from) expected += ' ';
    expected += words[static_cast<std::size_t>(i)];
  }
  const bool fits = expected.size() < static_cast<std::size_t>(size);
  fuzz::check(result == (fits ? 0 : -1), "copyWords fails exactly when the words do not fit");
  fuzz::check(std::string(dst.get()) == expected.substr(0, static_cast<std::size_t>(size) - 1),
              "copyWords copies the words joined by single blanks, cut to the buffer");
}

void check_vgetopt(const std::string& line) {
  std::vector<std::string> words = fuzz::split_words(line);
  if (words.size() > 63) words.resize(63);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  int index = 1;
  const char* value = nullptr;
  for (int calls = 0;; ++calls) {
    fuzz::check(calls <= argc, "vgetopt ends within one call per word");
    const int before = index;
    const int letter = vgetopt(argc, argv.data(), "D:m:l:d", &index, &value);
    if (letter == -1) break;
    fuzz::check(index > before && index <= argc, "vgetopt moves forward inside the words");
    fuzz::check(value == nullptr || value == argv[static_cast<std::size_t>(index - 1)],
                "vgetopt's value is the word after the option");
  }
}

// Blank-separated words (two blanks give an empty word) of a line under 128
// characters with at most 15 words; anything else is refused.
void check_pid_words(const std::string& line) {
  static FakeClock clock;
  static WordRecorder recorder;
  static Platform os(BoardRoot(), clock, recorder);
  recorder.spawned = 0;
  recorder.words.clear();
  vsystem_pid(os, line.c_str());
  const auto blanks = std::count(line.begin(), line.end(), ' ');
  const bool within_limits = line.size() < 128 && blanks < 15;
  fuzz::check((recorder.spawned == 1) == within_limits, "vsystem_pid refuses exactly the lines over its limits");
  if (!within_limits) return;
  std::string joined;
  for (std::size_t i = 0; i < recorder.words.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += recorder.words[i];
  }
  fuzz::check(joined == line, "vsystem_pid's words joined by blanks give the line back");
}

}  // namespace
}  // namespace solvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace solvane;
  if (size < 3) return 0;
  const int dst_size = data[0] + 1;
  const int first = index_of(data[1]);
  const int count = index_of(data[2]);
  const std::string rest = fuzz::text_of(data + 3, size - 3);
  const std::string line = rest.substr(0, rest.find('\0'));  // the daemon's lines are C strings
  check_copy_words(line, dst_size, first, count);
  check_vgetopt(line);
  check_pid_words(line);
  return 0;
}
