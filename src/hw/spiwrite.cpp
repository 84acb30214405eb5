#include "hw/spiwrite.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "process/command_runner.h"
#include "platform/board_root.h"
#include "platform/spi_port.h"

namespace solvane {

namespace {

constexpr const char* kDefaultDevice = "/dev/spidev1.0";
constexpr const char* kOptions = "D:m:l:d";
constexpr std::size_t kMaxData = 127;

constexpr const char* kUsageOptions =
    "  -D --device   device to use (default /dev/spidev1.0)\n"
    "  -m --mode     0 - for read or other - for write (r - default) \n"
    "  -l --len      bytes count (0 - default, 127 - max) \n"
    "  -d --data     data (1st - len, 2nd - register address, from 3rd - data ('0' for read mode)";

void print_usage(const char* program) {
  std::printf("Usage: %s [-Dsf]\n", program != nullptr ? program : "spiWrite");
  std::puts(kUsageOptions);
  std::fflush(stdout);
}

void report(const char* what) { std::fprintf(stderr, "spiWrite error: %s\n", what); }

// The low 8 bits of a word read as a decimal number (as atoi would read it:
// leading blanks and a sign allowed, anything else ends the number).
std::uint8_t low_byte(const char* word) {
  return static_cast<std::uint8_t>(std::strtol(word, nullptr, 10));
}

// Bounded appends into the caller's output buffer. Once a text has been cut
// short nothing more is added; the text stays terminated.
class OutputText {
 public:
  OutputText(char* out, int size) : out_(out), remaining_(out != nullptr ? size : 0) {
    if (remaining_ > 0) out_[0] = '\0';
  }

  bool open() const { return remaining_ > 0; }

  [[gnu::format(printf, 2, 3)]] void append(const char* format, ...) {
    if (remaining_ <= 0) return;
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(out_ + used_, static_cast<std::size_t>(remaining_), format, args);
    va_end(args);
    if (written < 0) {
      remaining_ = 0;
      return;
    }
    if (written >= remaining_) {
      used_ += remaining_ - 1;
      remaining_ = 0;
      return;
    }
    used_ += written;
    remaining_ -= written;
  }

 private:
  char* out_;
  int remaining_;
  int used_ = 0;
};

// Options of one run. A value option given as the last word has no value:
// the line is refused with the usage text rather than reading past the
// argument vector. Returns false after printing the usage text.
bool take_options(SpiWriteState& state, int argc, char* argv[]) {
  int index = 1;
  const char* value = nullptr;
  for (int letter = vgetopt(argc, argv, kOptions, &index, &value); letter != -1;
       letter = vgetopt(argc, argv, kOptions, &index, &value)) {
    const bool takes_value = letter == 'D' || letter == 'm' || letter == 'l';
    if (letter == 'd') {
      state.dataPos = static_cast<std::uint8_t>(index);
    } else if (takes_value && value != nullptr) {
      if (letter == 'D') state.device = value;
      if (letter == 'm') state.isSPIWrite = low_byte(value);
      if (letter == 'l') {
        const std::uint8_t length = low_byte(value);
        state.dataLen = length >= 128 ? 127 : length;
      }
    } else {
      print_usage(argc > 0 ? argv[0] : nullptr);
      return false;
    }
  }
  return true;
}

// A byte whose data word would lie past the argument vector is sent as 0:
// a count larger than the words after -d, or a line without -d, whose data
// index is left from an earlier run.
void fill_send_bytes(const SpiWriteState& state, int argc, char* argv[],
                     std::array<std::uint8_t, kMaxData>& send) {
  for (std::size_t i = 0; i < state.dataLen; ++i) {
    const std::size_t word = state.dataPos + i;
    send[i] = word < static_cast<std::size_t>(argc) && argv[word] != nullptr ? low_byte(argv[word]) : 0;
  }
  if (state.isSPIWrite != 0) send[0] |= 0x80;
}

// Mode and word size, in the device's order; the values read back replace
// the ones written.
bool configure(SpiWriteState& state, SpiPort& port) {
  if (port.write_mode(state.smode) == -1) {
    report("can't set spi mode");
    return false;
  }
  if (port.read_mode(&state.smode) == -1) {
    report("can't get spi mode");
    return false;
  }
  if (port.write_bits_per_word(state.bits) == -1) {
    report("can't set bits per word");
    return false;
  }
  if (port.read_bits_per_word(&state.bits) == -1) {
    report("can't get bits per word");
    return false;
  }
  return true;
}

int run(SpiWriteState& state, const BoardRoot& root, int argc, char* argv[], char* out,
        int outSize) {
  state.device = kDefaultDevice;
  state.isSPIWrite = 1;
  state.smode = 1;
  state.bits = 0;
  state.dataLen = 0;
  if (!take_options(state, argc, argv)) return 1;

  std::array<std::uint8_t, kMaxData> send{};
  std::array<std::uint8_t, kMaxData> received{};
  OutputText text(out, outSize);

  // The default device is the board's; a path given with -D is used as is.
  const std::string path = state.device == kDefaultDevice ? root.path(kDefaultDevice) : state.device;
  const std::unique_ptr<SpiPort> port = state.open_port ? state.open_port(path) : nullptr;
  if (!port) {
    report("can't open device");
    return 1;
  }
  if (!configure(state, *port)) return 1;

  fill_send_bytes(state, argc, argv, send);
  if (text.open()) {
    text.append("\n Write: \n");
    for (std::size_t i = 0; i < state.dataLen; ++i) text.append("%.2X ", send[i]);
  }
  if (port->transfer(send.data(), received.data(), state.dataLen, state.bits) < 1) {
    report("can't send spi message");
    return 1;
  }
  text.append("\n Read: \n");
  for (std::size_t i = 0; i < state.dataLen; ++i) text.append("%.2X ", received[i]);
  return 0;
}

// Steps past the first `skip` characters of text, stopping at its end.
const char* skip_characters(const char* text, int skip) {
  while (skip > 0 && *text != '\0') {
    ++text;
    --skip;
  }
  return text;
}

}  // namespace

int vgetopt(int argc, char* const argv[], const char* letters, int* index, const char** value) {
  *value = nullptr;
  while (*index < argc && (argv[*index] == nullptr || argv[*index][0] != '-')) ++*index;
  if (*index >= argc) return -1;

  const char letter = argv[*index][1];
  ++*index;
  if (letter == '\0' || letter == ':') return letter;

  const char* found = std::strchr(letters, letter);
  if (found != nullptr && found[1] == ':' && *index < argc) {
    *value = argv[*index];
    ++*index;
  }
  return static_cast<unsigned char>(letter);
}

int spiwrite_main(SpiWriteState& state, const BoardRoot& root, int argc, char* argv[], char* out,
                  int outSize) {
  std::lock_guard<std::mutex> lock(state.spimutex);
  const int result = run(state, root, argc, argv, out, outSize);
  // The device text may point into this run's argument vector.
  state.device = kDefaultDevice;
  return result;
}

std::uint32_t spiRead(CommandLines& lines, const char* line, int count) {
  char text[256] = "";
  if (line == nullptr || lines.built_in.run(line, text, sizeof text) != 0) return 0;

  const char* position = text;
  for (int feeds = 0; feeds < 4; ++feeds) {
    position = std::strchr(position, '\n');
    if (position == nullptr) return 0;
    ++position;
  }
  // The first two bytes read back were clocked in with the count and
  // address bytes.
  position = skip_characters(position, 6);
  if (count < 1) return 0;

  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(position, &end, 16);
    position = end;
    if (i < 4) value |= static_cast<std::uint32_t>(number & 0xFF) << (8 * i);
  }
  return value;
}

}  // namespace solvane
