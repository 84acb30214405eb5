// The register command against a simulated board: bytes on the bus, the
// output text, every reported failure, the usage text, reading values back,
// and the command as a program of its own.
#include "hw/spiwrite.h"

#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board/spi_server.h"
#include "process/command_runner.h"
#include "hw/register_command.h"
#include "platform/platform.h"
#include "platform/runner.h"
#include "platform/spi_port.h"
#include "testing/fake_clock.h"
#include "testing/recording_runner.h"
#include "testing/register_board.h"
#include "testing/temp_root.h"

namespace solvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Bytes = std::vector<std::uint8_t>;

// The usage text is compared byte for byte with standard output, trailing blanks included.
const std::string kUsage =
    "Usage: ./spiWrite [-Dsf]\n"
    "  -D --device   device to use (default /dev/spidev1.0)\n"
    "  -m --mode     0 - for read or other - for write (r - default) \n"
    "  -l --len      bytes count (0 - default, 127 - max) \n"
    "  -d --data     data (1st - len, 2nd - register address, from 3rd - data ('0' for read "
    "mode)\n";

// The output for reading register 1 when it holds 0x1234. First come the four bytes sent: count 2,
// address 1, two zero data words. Then the four received: two zeros, then the value low byte
// first.
const std::string kRegisterOneText = "\n Write: \n02 01 00 00 \n Read: \n00 00 34 12 ";

// An argument vector of mutable words, as a program receives it.
class Args {
 public:
  // pointers_ points into each word's buffer and ends with a null pointer, as argv does. words_ is
  // not changed after this, so the pointers stay valid for the life of the object.
  explicit Args(std::vector<std::string> words) : words_(std::move(words)) {
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// ---------------------------------------------------------------------------
// vgetopt

struct OptCase {
  const char* description;
  std::vector<std::string> words;
  std::vector<std::string> expected;  // "m=0": letter and value; "l": no value; "NUL": lone "-"
};

// Failures name the row rather than dumping its bytes.
void PrintTo(const OptCase& c, std::ostream* os) { *os << c.description; }

class VgetoptTest : public ::testing::TestWithParam<OptCase> {};

TEST_P(VgetoptTest, ScansOptionWords) {
  const OptCase& c = GetParam();
  Args args(c.words);
  // The index starts at 1, past the program word, and vgetopt moves it forward as it scans.
  int index = 1;
  // A non-null starting value shows whether vgetopt sets value to null for options that take no
  // value.
  const char* value = "unset";
  std::vector<std::string> seen;
  // Each call returns the next option letter, 0 for a lone dash, or -1 once the words run out.
  for (int letter; (letter = vgetopt(args.argc(), args.argv(), "D:m:l:d", &index, &value)) != -1;) {
    std::string entry = letter == 0 ? "NUL" : std::string(1, static_cast<char>(letter));
    if (value != nullptr) entry += "=" + std::string(value);
    seen.push_back(entry);
    // Each word gives at most one letter, so a scan that never ends fails here instead of looping.
    ASSERT_LE(seen.size(), c.words.size()) << c.description;
  }
  EXPECT_EQ(c.expected, seen) << c.description;
  // The index never passes argc, even when a value option is the last word.
  EXPECT_LE(index, args.argc()) << c.description;
}

// A letter joined to other characters takes the next word as its value and drops the rest of its
// own word, so -m5 7 gives m=7. A value option takes the next word even when it starts with a
// dash, while the flag d takes none. Letters outside the option string are still returned, so -5
// yields 5.
INSTANTIATE_TEST_SUITE_P(
    Table, VgetoptTest,
    ::testing::Values(
        OptCase{"register line", {"spiWrite", "-m", "0", "-l", "4", "-d", "2", "1", "0", "0"},
                {"m=0", "l=4", "d"}},
        OptCase{"other words skipped", {"spiWrite", "word", "-D", "/dev/a", "more"}, {"D=/dev/a"}},
        OptCase{"letter joined with a value", {"spiWrite", "-m5", "7"}, {"m=7"}},
        OptCase{"value taken whatever it begins with", {"spiWrite", "-l", "-d"}, {"l=-d"}},
        OptCase{"value option as last word", {"spiWrite", "-l"}, {"l"}},
        OptCase{"flag does not take the next word", {"spiWrite", "-d", "-m", "1"}, {"d", "m=1"}},
        OptCase{"lone dash", {"spiWrite", "-"}, {"NUL"}},
        OptCase{"colon", {"spiWrite", "-:"}, {":"}},
        OptCase{"unknown letter and a negative number", {"spiWrite", "-x", "-5"}, {"x", "5"}},
        OptCase{"program word only", {"spiWrite"}, {}}),
    [](const auto& test) { return "Row" + std::to_string(test.index); });

// ---------------------------------------------------------------------------
// spiwrite_main

// The board behind the bus: records every frame exactly as sent and hands it
// to the register file. With echo_header the first two received bytes repeat
// the count and address bytes, so a reader cannot mistake them for data.
class FrameLog final : public SpiTarget {
 public:
  explicit FrameLog(RegisterBoard& board) : board_(board) {}

  // The board call runs outside the lock. The lock covers only the header copy and the frame log,
  // which other threads read.
  Bytes transfer(const Bytes& sent) override {
    Bytes received = board_.transfer(sent);
    std::lock_guard<std::mutex> lock(mutex_);
    if (echo_header_) {
      // The copy stops at the frame's length, so a one-byte frame copies only one byte.
      for (std::size_t i = 0; i < 2 && i < sent.size(); ++i) received[i] = sent[i];
    }
    frames_.push_back(sent);
    return received;
  }

  // Returns a copy, so callers can look at the frames while other runs keep adding to the log.
  std::vector<Bytes> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  void echo_header() {
    std::lock_guard<std::mutex> lock(mutex_);
    echo_header_ = true;
  }

 private:
  RegisterBoard& board_;
  mutable std::mutex mutex_;  // guards frames_ and echo_header_
  std::vector<Bytes> frames_;
  bool echo_header_ = false;
};

// Everything one run leaves behind.
struct Outcome {
  int result;
  std::string text;    // the output buffer
  std::string errors;  // standard error
  std::string output;  // standard output
};

class SpiWriteTest : public ::testing::Test {
 protected:
  // Runs the command with "./spiWrite" as argument 0 and the line's words.
  Outcome run(const std::string& line, int size = 256) {
    // Splitting on single blanks skips empty pieces, so repeated blanks make no empty words.
    std::vector<std::string> words{"./spiWrite"};
    for (std::size_t start = 0; start < line.size();) {
      const std::size_t end = std::min(line.find(' ', start), line.size());
      if (end > start) words.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    Args args(words);
    // At least one byte, so out.data() is valid even for size 0. Zeroed, so text is empty if the
    // command writes nothing.
    std::vector<char> out(static_cast<std::size_t>(std::max(size, 1)), '\0');
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    Outcome result{};
    result.result = spiwrite_main(state, root.root(), args.argc(), args.argv(), out.data(), size);
    result.output = ::testing::internal::GetCapturedStdout();
    result.errors = ::testing::internal::GetCapturedStderr();
    // The text ends at the first zero byte.
    result.text = out.data();
    return result;
  }

  // Empty when nothing was transferred; tests turn that into an empty frame with value_or.
  std::optional<Bytes> last_frame() const {
    const std::vector<Bytes> all = frames.frames();
    if (all.empty()) return std::nullopt;
    return all.back();
  }

  TempRoot root;
  RegisterBoard board;
  FrameLog frames{board};
  // The server answers on a device file under the temporary root and passes each transfer to
  // frames, which passes it on to board.
  SpiServer server{root.path("/dev/spidev1.0"), frames};
  // State kept across calls to spiwrite_main within one test; the tests below show which part of
  // it carries over.
  SpiWriteState state;
};

TEST_F(SpiWriteTest, RegisterReadPrintsBytesSentAndReceived) {
  board.set_register(1, 0x1234);
  const Outcome r = run("-m 0 -l 4 -d 2 1 0 0");
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(kRegisterOneText, r.text);
  EXPECT_EQ("", r.errors);
  EXPECT_EQ("", r.output);
  // The frame sent matches the first line of the text: count 2, address 1 and two zero data words.
  EXPECT_THAT(last_frame().value_or(Bytes{}), ElementsAre(0x02, 0x01, 0x00, 0x00));
}

TEST_F(SpiWriteTest, ConfiguresModeOneAndDefaultWordSize) {
  run("-m 0 -l 4 -d 2 1 0 0");
  // Opening the device again after the run reads back the settings the command left: mode 1 and 8
  // bits per word.
  auto port = open_spi_port(root.path("/dev/spidev1.0"));
  ASSERT_NE(nullptr, port);
  std::uint8_t mode = 0;
  std::uint8_t bits = 0;
  ASSERT_EQ(0, port->read_mode(&mode));
  ASSERT_EQ(0, port->read_bits_per_word(&bits));
  EXPECT_EQ(1, mode);
  EXPECT_EQ(8, bits);
}

struct FrameCase {
  const char* description;
  std::string line;
  Bytes sent;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.description; }

class SentBytesTest : public SpiWriteTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(SentBytesTest, SendsTheFrame) {
  const FrameCase& c = GetParam();
  const Outcome r = run(c.line);
  EXPECT_EQ(0, r.result) << r.errors;
  EXPECT_EQ(c.sent, last_frame().value_or(Bytes{}));
}

// Pads head with zeros to length, giving the frame a long count sends.
Bytes frame_of(std::size_t length, Bytes head) {
  head.resize(length, 0);
  return head;
}

// The first byte is the count, plus 0x80 for a write: a 2-word write gives 0x82, and a line
// without -m writes, giving 0x81. Data words and the mode keep their low byte, so 300 sends 44
// (0x2C) and -m 256 reads. Words are decimal, so 0x10 sends 0. A count past the data words sends
// zeros. A count of 300 becomes 44 bytes, and 200 is capped at 127.
INSTANTIATE_TEST_SUITE_P(
    Table, SentBytesTest,
    ::testing::Values(
        FrameCase{"register 1 read", "-m 0 -l 4 -d 2 1 0 0", {0x02, 0x01, 0x00, 0x00}},
        FrameCase{"register 1 write", "-m 1 -l 4 -d 2 1 52 18", {0x82, 0x01, 0x34, 0x12}},
        FrameCase{"no -m is a write", "-l 3 -d 1 10 5", {0x81, 0x0A, 0x05}},
        FrameCase{"mode 256 is a read", "-m 256 -l 3 -d 1 39 0", {0x01, 0x27, 0x00}},
        FrameCase{"mode joined to its letter", "-m5 0 -l 3 -d 1 39 0", {0x01, 0x27, 0x00}},
        FrameCase{"options after the data", "-l 3 -d 1 39 0 -m 0", {0x01, 0x27, 0x00}},
        FrameCase{"data word 300 is 44", "-m 0 -l 3 -d 1 39 300", {0x01, 0x27, 0x2C}},
        FrameCase{"data words are decimal", "-m 0 -l 3 -d 1 39 0x10", {0x01, 0x27, 0x00}},
        FrameCase{"count past the data words sends 0", "-m 0 -l 6 -d 4 25", {4, 25, 0, 0, 0, 0}},
        FrameCase{"count 200 is 127", "-m 0 -l 200 -d 1 2", frame_of(127, {0x01, 0x02})},
        FrameCase{"count 300 is 44", "-m 0 -l 300 -d 1 2", frame_of(44, {0x01, 0x02})}),
    [](const auto& test) { return "Row" + std::to_string(test.index); });

// A nullopt failing means the board fails nothing and the command itself gives up.
struct FailureCase {
  const char* description;
  std::string line;
  std::optional<SpiRequest> failing;  // the request the board fails
  SpiFault fault;
  const char* message;
  const char* text;  // the output text left behind
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.description; }

class FailureTest : public SpiWriteTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, ReportsAndStops) {
  const FailureCase& c = GetParam();
  if (c.failing) server.fail(*c.failing, c.fault);
  const Outcome r = run(c.line);
  EXPECT_EQ(1, r.result);
  EXPECT_EQ(std::string("spiWrite error: ") + c.message + "\n", r.errors);
  EXPECT_EQ(c.text, r.text);
  EXPECT_EQ("", r.output);
  // Nothing after the failed step reaches the board.
  if (c.failing && *c.failing != SpiRequest::kTransfer) {
    EXPECT_EQ(0, server.served(SpiRequest::kTransfer));
  }
}

// A valid read line that passes every device step unless the board fails one.
const std::string kRead = "-m 0 -l 4 -d 2 1 0 0";
// When the transfer fails, the text keeps the Write part, written before sending, and gets no Read
// part.
const char* const kWriteOnly = "\n Write: \n02 01 00 00 ";

// Failures before the transfer leave the text empty, and every kind of transfer failure leaves
// kWriteOnly. A count of 0, or no count, fails with the send message after the Write header, with
// no bytes listed.
INSTANTIATE_TEST_SUITE_P(
    Table, FailureTest,
    ::testing::Values(
        FailureCase{"no device", "-D /nonexistent/spidev " + kRead, std::nullopt, SpiFault::kStatus,
                    "can't open device", ""},
        FailureCase{"mode not set", kRead, SpiRequest::kWriteMode, SpiFault::kStatus,
                    "can't set spi mode", ""},
        FailureCase{"mode not read back", kRead, SpiRequest::kReadMode, SpiFault::kMalformed,
                    "can't get spi mode", ""},
        FailureCase{"word size not set", kRead, SpiRequest::kWriteBits, SpiFault::kHangUp,
                    "can't set bits per word", ""},
        FailureCase{"word size not read back", kRead, SpiRequest::kReadBits, SpiFault::kStatus,
                    "can't get bits per word", ""},
        FailureCase{"transfer refused", kRead, SpiRequest::kTransfer, SpiFault::kStatus,
                    "can't send spi message", kWriteOnly},
        FailureCase{"nothing transferred", kRead, SpiRequest::kTransfer, SpiFault::kShort,
                    "can't send spi message", kWriteOnly},
        FailureCase{"board hangs up in the transfer", kRead, SpiRequest::kTransfer,
                    SpiFault::kHangUp, "can't send spi message", kWriteOnly},
        FailureCase{"count 0", "-m 0 -l 0 -d 2 1 0 0", std::nullopt, SpiFault::kStatus,
                    "can't send spi message", "\n Write: \n"},
        FailureCase{"no count", "-m 0 -d 2 1 0 0", std::nullopt, SpiFault::kStatus,
                    "can't send spi message", "\n Write: \n"}),
    [](const auto& test) { return "Row" + std::to_string(test.index); });

class UsageTest : public SpiWriteTest, public ::testing::WithParamInterface<std::string> {};

// The usage text goes to standard output and nothing is opened.
TEST_P(UsageTest, PrintsUsageWithoutOpening) {
  const Outcome r = run(GetParam());
  EXPECT_EQ(1, r.result);
  EXPECT_EQ(kUsage, r.output);
  EXPECT_EQ("", r.errors);
  EXPECT_EQ("", r.text);
  // No mode was ever set, so the device was not configured.
  EXPECT_EQ(0, server.served(SpiRequest::kWriteMode));
}

// Each row fails to parse: an unknown letter, a negative data word, a long option name, a lone
// dash, or a value option with no word after it.
INSTANTIATE_TEST_SUITE_P(Table, UsageTest,
                         ::testing::Values("-x " + kRead, "-m 0 -l 4 -d 2 1 -1 0", "--len 4",
                                           "-", kRead + " -l", kRead + " -D", kRead + " -m"),
                         [](const auto& test) { return "Row" + std::to_string(test.index); });

struct SizeCase {
  int size;
  std::string text;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << "size " << c.size; }

class OutputSizeTest : public SpiWriteTest, public ::testing::WithParamInterface<SizeCase> {};

// The text is cut to the buffer, stays terminated, and nothing is written
// past the buffer.
TEST_P(OutputSizeTest, CutsTextToTheBuffer) {
  const SizeCase& c = GetParam();
  board.set_register(1, 0x1234);
  const char* const argv_words[] = {"./spiWrite", "-m", "0", "-l", "4", "-d", "2", "1", "0", "0"};
  Args args(std::vector<std::string>(std::begin(argv_words), std::end(argv_words)));
  // Sixteen extra bytes of # past the stated size catch any write beyond it.
  std::vector<char> out(static_cast<std::size_t>(c.size) + 16, '#');
  EXPECT_EQ(0, spiwrite_main(state, root.root(), args.argc(), args.argv(), out.data(), c.size));
  // The text is read up to the first zero byte, which must lie within size.
  EXPECT_EQ(c.text, std::string(out.begin(), std::find(out.begin(), out.end(), '\0')));
  EXPECT_TRUE(std::all_of(out.begin() + c.size, out.end(), [](char b) { return b == '#'; }));
}

// A buffer of n bytes holds the first n - 1 characters and a zero. Size 1 holds nothing, size 11
// holds the 10 characters of the Write header, and the text's own length cuts its last character.
INSTANTIATE_TEST_SUITE_P(
    Table, OutputSizeTest,
    ::testing::Values(SizeCase{1, ""}, SizeCase{11, "\n Write: \n"}, SizeCase{12, "\n Write: \n0"},
                      SizeCase{25, "\n Write: \n02 01 00 00 \n "},
                      SizeCase{static_cast<int>(kRegisterOneText.size()),
                               kRegisterOneText.substr(0, kRegisterOneText.size() - 1)},
                      SizeCase{static_cast<int>(kRegisterOneText.size()) + 1, kRegisterOneText}),
    [](const auto& test) { return "Size" + std::to_string(test.param.size); });

TEST_F(SpiWriteTest, RunsWithoutOutputBuffer) {
  Args args({"./spiWrite", "-m", "1", "-l", "3", "-d", "1", "10", "9"});
  char untouched[4] = "abc";
  // A null buffer and a size of 0 both skip the text. The buffer keeps abc, and the write still
  // reaches register 10.
  EXPECT_EQ(0, spiwrite_main(state, root.root(), args.argc(), args.argv(), nullptr, 0));
  EXPECT_EQ(0, spiwrite_main(state, root.root(), args.argc(), args.argv(), untouched, 0));
  EXPECT_STREQ("abc", untouched);
  EXPECT_EQ(9u, board.register_value(10));
}

TEST_F(SpiWriteTest, EveryRunStartsFromTheDefaults) {
  // This run fails on the missing device after setting read mode; the next run must take on
  // neither the device nor the mode.
  run("-m 0 -D " + root.path("/dev/missing") + " -l 3 -d 1 39 0");
  const Outcome r = run("-l 3 -d 1 10 5");
  EXPECT_EQ(0, r.result) << r.errors;
  // The second line has no -m and no -D, so it writes on the default device, giving 0x81.
  EXPECT_THAT(last_frame().value_or(Bytes{}), ElementsAre(0x81, 0x0A, 0x05));
}

// Only the data index carries over: a line without -d takes its data words
// from where the last -d pointed, and sends 0 past its own words.
TEST_F(SpiWriteTest, DataIndexCarriesOverToLineWithoutData) {
  run("-m 0 -l 3 -d 1 39 0");  // data from word 6
  // Words 6 and 7 of this line are 7 and 9. They are sent as data because with no -d the index
  // stays at 6.
  run("-m 0 -l 2 x 7 9");
  // This line has no word 6, so all three data bytes are 0.
  run("-m 0 -l 3");
  const std::vector<Bytes> all = frames.frames();
  ASSERT_EQ(3u, all.size());
  EXPECT_THAT(all[1], ElementsAre(7, 9));
  EXPECT_THAT(all[2], ElementsAre(0, 0, 0));
}

TEST_F(SpiWriteTest, DevicePathGivenIsUsedAsGiven) {
  RegisterBoard other;
  SpiServer other_bus(root.path("/dev/other"), other);
  other.set_register(39, 0x5A);
  const Outcome r = run("-D " + root.path("/dev/other") + " -m 0 -l 3 -d 1 39 0");
  EXPECT_EQ(0, r.result) << r.errors;
  EXPECT_EQ("\n Write: \n01 27 00 \n Read: \n00 00 5A ", r.text);
  // No frame on the default bus shows the command opened the path it was given.
  EXPECT_THAT(frames.frames(), IsEmpty());
}

// ---------------------------------------------------------------------------
// spiRead and in-process runs through the command runner

class SpiReadTest : public SpiWriteTest {
 protected:
  // Received header bytes repeat the sent count and address, so a reader that took them for data
  // would get a wrong value.
  SpiReadTest() { frames.echo_header(); }

  FakeClock clock;
  RecordingRunner runner;
  Platform os{root.root(), clock, runner};
  RegisterCommand registers{os.root};
  CommandLines lines{os, registers};
};

TEST_F(SpiReadTest, AssemblesDataBytesLowFirst) {
  board.set_register(1, 0x1234);
  board.set_register(25, 0x12345678);
  board.set_register(3, 0x665544332211);
  board.set_register(39, 0xAB);
  // count is the number of data bytes put together, low byte first, after the two header bytes.
  // Register 25 gives 0x12345678 with 4 and 0x78 with 1. Register 39 in a 3-byte frame has one
  // data byte, so asking for 2 gives 0xAB. A count of 0 or less gives 0.
  const struct {
    const char* line;
    int count;
    std::uint32_t value;
  } cases[] = {
      {"./spiWrite -m 0 -l 4 -d 2 1 0 0", 2, 0x1234},
      {"./spiWrite -m 0 -l 6 -d 4 25 0 0 0 0", 4, 0x12345678},
      {"./spiWrite -m 0 -l 6 -d 4 25 0 0 0 0", 1, 0x78},
      // Numbers from the fifth on are read but add nothing.
      {"./spiWrite -m 0 -l 8 -d 6 3 0 0 0 0 0 0", 6, 0x44332211},
      // A number that is not there reads as 0.
      {"./spiWrite -m 0 -l 3 -d 1 39 0", 2, 0xAB},
      {"./spiWrite -m 0 -l 4 -d 2 1 0 0", 0, 0},
      {"./spiWrite -m 0 -l 4 -d 2 1 0 0", -1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value, spiRead(lines, c.line, c.count)) << c.line << " count " << c.count;
  }
}

TEST_F(SpiReadTest, ShellLineIsNotRun) {
  board.set_register(1, 0x1234);
  // The redirection makes this a shell line. spiRead neither runs it in process nor passes it on,
  // and returns 0.
  EXPECT_EQ(0u, spiRead(lines, "./spiWrite -m 0 -l 4 -d 2 1 0 0 > /ramcache/x", 2));
  EXPECT_THAT(runner.calls(), IsEmpty());
  EXPECT_THAT(frames.frames(), IsEmpty());
}

TEST_F(SpiReadTest, FailedTransferReadsZero) {
  board.set_register(1, 0x1234);
  server.fail(SpiRequest::kTransfer, SpiFault::kStatus);
  ::testing::internal::CaptureStderr();
  // A failed transfer reads as 0, and the command's error report still reaches standard error.
  EXPECT_EQ(0u, spiRead(lines, "./spiWrite -m 0 -l 4 -d 2 1 0 0", 2));
  EXPECT_EQ("spiWrite error: can't send spi message\n", ::testing::internal::GetCapturedStderr());
}

// Runs from two threads are whole: every frame is one of the two lines, and
// every read sees its register.
TEST_F(SpiReadTest, ConcurrentRunsAreSerialised) {
  board.set_register(25, 0x12345678);
  constexpr int kRuns = 40;
  std::vector<std::uint32_t> values;
  // The writer thread and the reading loop use the same lines and bus with no locking on the test
  // side.
  std::thread writer([&] {
    for (int i = 0; i < kRuns; ++i) vsystem(lines, "./spiWrite -m 1 -l 3 -d 1 10 7");
  });
  for (int i = 0; i < kRuns; ++i) values.push_back(spiRead(lines, "./spiWrite -m 0 -l 6 -d 4 25 0 0 0 0", 4));
  writer.join();

  EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](std::uint32_t v) { return v == 0x12345678; }));
  const std::vector<Bytes> all = frames.frames();
  // Two frames per iteration, one from each thread. A split or mixed frame would match neither
  // pattern below.
  ASSERT_EQ(2u * kRuns, all.size());
  for (const Bytes& frame : all) {
    EXPECT_TRUE(frame == Bytes({0x81, 10, 7}) || frame == Bytes({0x04, 25, 0, 0, 0, 0}));
  }
  EXPECT_THAT(runner.calls(), IsEmpty());
}

// ---------------------------------------------------------------------------
// The program of its own

class StandaloneTest : public SpiWriteTest {
 protected:
  // Runs the program with SOLVANE_ROOT at `board_root`; its standard output
  // (and standard error, when asked) and exit status.
  std::pair<std::string, int> run_program(const std::string& board_root, const std::string& args,
                                          bool with_errors) {
    // SOLVANE_ROOT points the program at board_root; 2>&1 merges standard error into the captured
    // output.
    const std::string line = "SOLVANE_ROOT=" + board_root + " " + SOLVANE_BIN_DIR + "/spiWrite " +
                             args + (with_errors ? " 2>&1" : "");
    auto pipe = runner.open_read(line);
    if (!pipe) return {"", -1};
    std::string output;
    char buffer[256];
    // Reads until the pipe returns 0 bytes.
    for (std::size_t n; (n = pipe->read(buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    const int status = pipe->close();
    // A process that did not exit normally counts as -1.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  // Starts real processes, unlike the recording runner in the other fixtures.
  ProcessRunner runner;
};

TEST_F(StandaloneTest, PrintsTheOutputText) {
  board.set_register(1, 0x1234);
  const auto [output, status] = run_program(root.dir(), "-m 0 -l 4 -d 2 1 0 0", false);
  EXPECT_EQ(kRegisterOneText, output);
  EXPECT_EQ(0, status);
}

TEST_F(StandaloneTest, ReportsMissingDevice) {
  TempRoot empty;
  // An empty temporary root has no device file to open.
  const auto [output, status] = run_program(empty.dir(), "-m 0 -l 4 -d 2 1 0 0", true);
  EXPECT_EQ("spiWrite error: can't open device\n", output);
  EXPECT_EQ(1, status);
}

}  // namespace
}  // namespace solvane
