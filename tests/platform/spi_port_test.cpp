// The SPI transport against the simulated board's bus: opening by what the
// path is, the request protocol, and every way the board can fail a request.
#include "platform/spi_port.h"

#include <cerrno>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <system_error>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "board/spi_server.h"
#include "testing/register_board.h"
#include "testing/temp_root.h"

namespace solvane {
namespace {

// The errno that an armed kStatus fault makes the port report; the fault test compares errno
// against it.
constexpr int kBusy = 16;  // EBUSY

// Each test gets a fresh root, register board and server; the server is held by pointer so that
// tests can stop it or replace it.
class SpiPortTest : public ::testing::Test {
 protected:
  std::unique_ptr<SpiPort> open_bus() { return open_spi_port(root.path("/dev/spidev1.0")); }

  TempRoot root;
  RegisterBoard board;
  // Members initialise in declaration order, so root and board exist before the server that needs
  // the socket path and the board.
  std::unique_ptr<SpiServer> server =
      std::make_unique<SpiServer>(root.path("/dev/spidev1.0"), board);
};

// Issues one request of a kind with ordinary arguments.
int issue(SpiPort& port, SpiRequest request) {
  // Scratch space for the read requests, whose values are not checked here.
  std::uint8_t value = 0;
  switch (request) {
    case SpiRequest::kWriteMode:
      return port.write_mode(1);
    case SpiRequest::kReadMode:
      return port.read_mode(&value);
    case SpiRequest::kWriteBits:
      return port.write_bits_per_word(0);
    case SpiRequest::kReadBits:
      return port.read_bits_per_word(&value);
    // Returns 0 only when all 4 bytes moved, -1 otherwise, so the result compares the same way as
    // the other kinds.
    case SpiRequest::kTransfer: {
      // The same register-1 read frame that TransferCarriesRegisterFrames checks.
      const std::uint8_t tx[4] = {0x02, 1, 0, 0};
      std::uint8_t rx[4] = {};
      return port.transfer(tx, rx, 4, 8) == 4 ? 0 : -1;
    }
  }
  // Reached only for a value outside the listed kinds.
  return -1;
}

TEST_F(SpiPortTest, OpenPicksTransportByWhatThePathIs) {
  // A missing path opens nothing, and neither does a directory.
  EXPECT_EQ(nullptr, open_spi_port(root.path("/dev/missing")));
  EXPECT_EQ(nullptr, open_spi_port(root.path("/dev")));

  // A file that is neither device nor socket opens, and its requests fail as
  // they would on anything that is not an SPI device.
  root.write("/dev/plain", "");
  auto plain = open_spi_port(root.path("/dev/plain"));
  ASSERT_NE(nullptr, plain);
  // Cleared first so that the check sees only the errno set by this call.
  errno = 0;
  EXPECT_EQ(-1, plain->write_mode(1));
  EXPECT_EQ(ENOTTY, errno);

  // The socket the server made at this path opens as the board's bus.
  auto bus = open_bus();
  ASSERT_NE(nullptr, bus);
  EXPECT_EQ(0, bus->write_mode(1));
}

TEST_F(SpiPortTest, BoardKeepsTheSettingsWrittenAcrossConnections) {
  // 0xFF is a value no read gives back, so a read that leaves the variable untouched fails the
  // checks.
  std::uint8_t mode = 0xFF;
  std::uint8_t bits = 0xFF;
  {
    auto port = open_bus();
    ASSERT_NE(nullptr, port);
    ASSERT_EQ(0, port->write_mode(3));
    ASSERT_EQ(0, port->read_mode(&mode));
    EXPECT_EQ(3, mode);
    // 0 selects the device's default word size.
    ASSERT_EQ(0, port->write_bits_per_word(0));
    ASSERT_EQ(0, port->read_bits_per_word(&bits));
    EXPECT_EQ(8, bits);
    ASSERT_EQ(0, port->write_bits_per_word(16));
  }
  // The second connection sees mode 3 and 16 bits, so the settings are held by the board, not by
  // the connection.
  auto again = open_bus();
  ASSERT_NE(nullptr, again);
  ASSERT_EQ(0, again->read_mode(&mode));
  ASSERT_EQ(0, again->read_bits_per_word(&bits));
  EXPECT_EQ(3, mode);
  EXPECT_EQ(16, bits);
}

TEST_F(SpiPortTest, TransferCarriesRegisterFrames) {
  board.set_register(1, 0x1234);
  auto port = open_bus();
  ASSERT_NE(nullptr, port);

  const std::uint8_t read[4] = {0x02, 1, 0, 0};
  // Filled with 0xEE to show that the transfer overwrote every byte.
  std::uint8_t rx[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(4, port->transfer(read, rx, 4, 8));
  // Register 1 holds 0x1234; the reply carries it low byte first in bytes 2 and 3, after two zero
  // bytes.
  EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0x34, 0x12}), std::vector<std::uint8_t>(rx, rx + 4));

  // 0x82 where the read frame used 0x02; the data bytes 0x78, 0x56, low first, leave 0x5678 in
  // register 1.
  const std::uint8_t write[4] = {0x82, 1, 0x78, 0x56};
  EXPECT_EQ(4, port->transfer(write, rx, 4, 8));
  EXPECT_EQ(0x5678u, board.register_value(1));

  // Nothing moved is a failure, as for the device; so is a frame the bus
  // cannot carry.
  EXPECT_EQ(-1, port->transfer(read, rx, 0, 8));
  std::vector<std::uint8_t> huge(256, 0), huge_rx(256, 0);
  EXPECT_EQ(-1, port->transfer(huge.data(), huge_rx.data(), 256, 8));
  // The port still works after the refused frames.
  EXPECT_EQ(4, port->transfer(read, rx, 4, 8));
}

struct FaultCase {
  std::string name;
  SpiRequest request;
  SpiFault fault;
};

// Failures name the row rather than dumping its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Inherits the fixture, so each fault row gets its own board and server.
class SpiFaultTest : public SpiPortTest, public ::testing::WithParamInterface<FaultCase> {};

// Each armed fault fails exactly the request in progress; the next request
// of that kind, on a fresh connection, succeeds.
TEST_P(SpiFaultTest, FailsTheRequestInProgress) {
  const FaultCase& c = GetParam();
  // Arms the fault for one request: FaultsRepeatAsArmedAndClear shows that a count of 2 fails
  // twice and -1 fails until cleared.
  server->fail(c.request, c.fault, 1, kBusy);
  {
    auto port = open_bus();
    ASSERT_NE(nullptr, port);
    errno = 0;
    EXPECT_EQ(-1, issue(*port, c.request));
    // Only a kStatus fault carries an errno that can be named; the other faults only fail the
    // call.
    if (c.fault == SpiFault::kStatus) {
      EXPECT_EQ(kBusy, errno);
    }
    if (c.fault == SpiFault::kHangUp) {
      // After a hang-up the connection is dead, so even another kind of request fails, and it
      // never reaches the server.
      EXPECT_EQ(-1, issue(*port, SpiRequest::kReadMode));
    }
  }
  auto port = open_bus();
  ASSERT_NE(nullptr, port);
  EXPECT_EQ(0, issue(*port, c.request));
  // Both the failed request and the later good one are counted; for ReadModeHangUp the read on the
  // dead connection is not, so the count is still 2.
  EXPECT_EQ(2, server->served(c.request));
}

// Every request kind crossed with every fault gives 5 × 3 = 15 rows; the two kShort rows make 17.
std::vector<FaultCase> fault_cases() {
  const std::pair<SpiRequest, const char*> requests[] = {
      {SpiRequest::kWriteMode, "WriteMode"}, {SpiRequest::kReadMode, "ReadMode"},
      {SpiRequest::kWriteBits, "WriteBits"}, {SpiRequest::kReadBits, "ReadBits"},
      {SpiRequest::kTransfer, "Transfer"}};
  const std::pair<SpiFault, const char*> faults[] = {{SpiFault::kStatus, "Status"},
                                                     {SpiFault::kHangUp, "HangUp"},
                                                     {SpiFault::kMalformed, "Malformed"}};
  std::vector<FaultCase> cases;
  for (const auto& [request, request_name] : requests) {
    for (const auto& [fault, fault_name] : faults) {
      cases.push_back({std::string(request_name) + fault_name, request, fault});
    }
  }
  cases.push_back({"TransferShort", SpiRequest::kTransfer, SpiFault::kShort});
  cases.push_back({"ReadModeShort", SpiRequest::kReadMode, SpiFault::kShort});
  return cases;
}

// Tests are named by the row, for example "TransferHangUp".
INSTANTIATE_TEST_SUITE_P(EveryRequestKind, SpiFaultTest, ::testing::ValuesIn(fault_cases()),
                         [](const auto& test) { return test.param.name; });

TEST_F(SpiPortTest, FaultsRepeatAsArmedAndClear) {
  auto port = open_bus();
  ASSERT_NE(nullptr, port);
  server->fail(SpiRequest::kWriteMode, SpiFault::kStatus, 2);
  EXPECT_EQ(-1, port->write_mode(1));
  EXPECT_EQ(-1, port->write_mode(1));
  EXPECT_EQ(0, port->write_mode(1));

  // A count of -1 keeps the fault armed until clear_faults.
  server->fail(SpiRequest::kReadBits, SpiFault::kStatus, -1);
  std::uint8_t bits = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(-1, port->read_bits_per_word(&bits));
  EXPECT_EQ(0, port->write_mode(1));  // other kinds are untouched
  server->clear_faults();
  EXPECT_EQ(0, port->read_bits_per_word(&bits));

  EXPECT_EQ(4, server->served(SpiRequest::kWriteMode));
  EXPECT_EQ(4, server->served(SpiRequest::kReadBits));
  EXPECT_EQ(0, server->served(SpiRequest::kTransfer));
}

TEST_F(SpiPortTest, ServesOpenConnectionsSideBySide) {
  board.set_register(7, 0xAB);
  auto first = open_bus();
  auto second = open_bus();
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  const std::uint8_t tx[3] = {0x01, 7, 0};
  for (int i = 0; i < 3; ++i) {
    for (SpiPort* port : {first.get(), second.get()}) {
      std::uint8_t rx[3] = {};
      ASSERT_EQ(3, port->transfer(tx, rx, 3, 8));
      // Both connections get register 7's value from the same board in every round; 3 rounds × 2
      // ports = 6 transfers.
      EXPECT_EQ(0xAB, rx[2]);
    }
  }
  EXPECT_EQ(6, server->served(SpiRequest::kTransfer));
}

TEST_F(SpiPortTest, StoppingTheBoardEndsOpenConnections) {
  auto port = open_bus();
  ASSERT_NE(nullptr, port);
  ASSERT_EQ(0, port->write_mode(1));
  // Destroying the server ends the open connection and removes the socket file, so no new port can
  // open.
  server.reset();
  EXPECT_EQ(-1, port->write_mode(1));
  EXPECT_FALSE(root.exists("/dev/spidev1.0"));
  EXPECT_EQ(nullptr, open_bus());
}

TEST_F(SpiPortTest, BoardReplacesStaleSocketButKeepsOtherFiles) {
  server.reset();
  // A socket file left behind by a board that ended without cleaning up.
  const std::string path = root.path("/dev/spidev1.0");
  {
    // Binding creates the socket file; closing without unlinking leaves a file with no listener
    // behind it.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most size − 1 bytes into the zeroed address so that sun_path stays NUL-terminated.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    ::close(fd);
  }
  server = std::make_unique<SpiServer>(path, board);
  auto port = open_bus();
  ASSERT_NE(nullptr, port);
  EXPECT_EQ(0, port->write_mode(1));

  root.write("/dev/keep", "data");
  // A regular file at the path makes the constructor throw, and the file keeps its contents.
  EXPECT_THROW({ SpiServer at_file(root.path("/dev/keep"), board); }, std::system_error);
  EXPECT_EQ("data", root.read("/dev/keep"));
}

}  // namespace
}  // namespace solvane
