// The register command run in process (vpopen, spiRead) on a simulated SPI
// bus that answers every transfer with the input's bytes. The output text
// stays inside the caller's buffer; the bytes it prints read back as the
// bytes the bus carried each way; spiRead's value is the received bytes from
// the third on.
//
// Input: output buffer size, spiRead count, the line up to a line feed, then
// the bytes the bus answers with (repeated as needed).
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/spi_server.h"
#include "process/command_runner.h"
#include "fuzz_support.h"
#include "hw/register_command.h"
#include "hw/spiwrite.h"

namespace solvane {
namespace {

class ReplyBus final : public SpiTarget {
 public:
  void set_reply(std::vector<std::uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(bytes);
    sent_.clear();
    received_.clear();
  }
  std::vector<std::uint8_t> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  std::vector<std::uint8_t> received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  std::vector<std::uint8_t> transfer(const std::vector<std::uint8_t>& sent) override {
    std::lock_guard<std::mutex> lock(mutex_);  // guards every member
    sent_ = sent;
    received_.assign(sent.size(), 0);
    for (std::size_t i = 0; i < sent.size() && !reply_.empty(); ++i) received_[i] = reply_[i % reply_.size()];
    return received_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> reply_;
  std::vector<std::uint8_t> sent_;
  std::vector<std::uint8_t> received_;
};

struct Bus {
  // The board root is the working directory, so a relative -D path stays
  // inside it.
  Bus() : server(board.tmp.path("/dev/spidev1.0"), target) {
    if (::chdir(board.tmp.dir().c_str()) != 0) std::abort();
  }
  fuzz::FuzzBoard& board = fuzz::board();
  ReplyBus target;
  SpiServer server;
};

Bus& bus() {
  static Bus shared;
  return shared;
}

// The bytes printed after a heading ("Write:" up to "Read:", or "Read:"),
// nothing when the text has no such heading.
std::vector<unsigned> printed_bytes(const std::string& text, const std::string& heading) {
  std::vector<unsigned> bytes;
  const std::size_t at = text.find("\n " + heading + " \n");
  if (at == std::string::npos) return bytes;
  const std::size_t from = at + heading.size() + 4;
  const std::size_t to = heading == "Write:" ? text.find("\n Read: \n", from) : std::string::npos;
  for (const std::string& word : fuzz::split_words(text.substr(from, to == std::string::npos ? to : to - from))) {
    bytes.push_back(static_cast<unsigned>(std::strtoul(word.c_str(), nullptr, 16)));
  }
  return bytes;
}

}  // namespace
}  // namespace solvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace solvane;
  if (size < 2) return 0;
  Bus& b = bus();
  const int out_size = data[0] + 1;
  const int count = static_cast<std::int8_t>(data[1]);
  const std::string rest = fuzz::text_of(data + 2, size - 2);
  const std::size_t feed = rest.find('\n');
  std::string line = rest.substr(0, feed);
  line = line.substr(0, line.find('\0'));
  // Only the board's bus and relative paths: no device of the host is opened.
  const std::size_t first_blank = line.find_first_of(" \t\r");
  if (first_blank != std::string::npos && line.find('/', first_blank) != std::string::npos) return 0;
  const std::string reply = feed == std::string::npos ? "" : rest.substr(feed + 1);
  b.target.set_reply(std::vector<std::uint8_t>(reply.begin(), reply.end()));

  // A fresh register command state per input, so a run never depends on
  // the data index left by an earlier input.
  Platform os(b.board.tmp.root(), b.board.clock, b.board.runner);
  RegisterCommand registers(os.root);
  CommandLines lines{os, registers};

  auto out = std::make_unique<char[]>(static_cast<std::size_t>(out_size));  // exact size: ASan sees overruns
  vpopen(lines, line.c_str(), "r", out.get(), out_size);
  fuzz::check(::strnlen(out.get(), static_cast<std::size_t>(out_size)) < static_cast<std::size_t>(out_size),
              "vpopen leaves the output inside its buffer");

  char whole[1024] = "";
  b.target.set_reply(std::vector<std::uint8_t>(reply.begin(), reply.end()));
  const int ran = vpopen(lines, line.c_str(), "r", whole, sizeof whole);
  const std::vector<std::uint8_t> sent = b.target.sent();
  const std::vector<std::uint8_t> received = b.target.received();
  const std::vector<unsigned> printed = printed_bytes(whole, "Read:");
  if (ran == 0 && !printed.empty()) {
    fuzz::check(printed.size() == received.size(), "every received byte is printed");
    fuzz::check(std::equal(printed.begin(), printed.end(), received.begin()),
                "printed bytes read back as the bytes received");
    const std::vector<unsigned> written = printed_bytes(whole, "Write:");
    fuzz::check(written.size() == sent.size() && std::equal(written.begin(), written.end(), sent.begin()),
                "printed bytes read back as the bytes sent");
  }

  b.target.set_reply(std::vector<std::uint8_t>(reply.begin(), reply.end()));
  const std::uint32_t value = spiRead(lines, line.c_str(), count);
  // spiRead's text has 256 bytes: the value is checked where the bytes it
  // reads fit in it.
  const std::size_t n = received.size();
  if (ran == 0 && !printed.empty() && 19 + 6 * n < 256) {
    std::uint32_t expected = 0;
    for (int i = 0; i < count && i < 4 && 2 + static_cast<std::size_t>(i) < n; ++i) {
      expected |= static_cast<std::uint32_t>(received[2 + static_cast<std::size_t>(i)]) << (8 * i);
    }
    fuzz::check(value == expected, "spiRead gives the received bytes from the third on, least significant first");
  }
  return 0;
}
