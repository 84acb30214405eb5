// The live page's server: a client that is slow to send its request, or
// never sends it, holds up no other client and is dropped at its deadline;
// a request is answered only when its Host header names the loopback
// address and port the server listens on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "board/page_server.h"
#include "board_test_support.h"
#include "platform/file_handles.h"
#include "testing/wait.h"

namespace solvane {
namespace {

using namespace std::chrono_literals;

// Far longer than any answer takes, even on a loaded machine.
constexpr auto kGenerous = 60s;

UniqueFd connect_to(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

bool send_text(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Everything the server sends until it closes, waiting at most within.
std::string receive_all(int fd, std::chrono::milliseconds within) {
  std::string text;
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    pollfd waiting{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (::poll(&waiting, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string get(const std::string& path, const std::string& host) {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: test\r\n\r\n";
}

class PageServerTest : public ::testing::Test {
 protected:
  PageServerTest() {
    std::filesystem::create_directories(page_dir());
    std::ofstream(page_dir() + "/index.html") << "<html>page</html>\n";
  }
  std::string page_dir() const { return scratch.path() + "/web"; }
  std::string ours(const PageServer& server) const { return "127.0.0.1:" + std::to_string(server.port()); }

  // The answer to one request on a connection of its own.
  std::string ask(const PageServer& server, const std::string& request) const {
    const UniqueFd client = connect_to(server.port());
    if (!client.valid() || !send_text(client.get(), request)) return "";
    return receive_all(client.get(), kGenerous);
  }

  ScratchDir scratch;
};

// A client that sends the start of a request and then one byte of a header
// now and then, never ending it, for as long as the server keeps its
// connection.
class Dribbler {
 public:
  explicit Dribbler(int port) : fd_(connect_to(port)) {
    thread_ = std::thread([this] {
      bool sending = send_text(fd_.get(), "GET / HTTP/1.1\r\nX-Slow: ");
      while (sending && !stop_.load()) {
        if (!send_text(fd_.get(), "a")) break;
        pollfd closed{fd_.get(), POLLIN, 0};
        if (::poll(&closed, 1, 200) > 0) break;  // the server closed it
      }
      done_ = true;
    });
  }
  ~Dribbler() {
    stop_ = true;
    thread_.join();
  }
  bool connected() const { return fd_.valid(); }
  bool done() const { return done_.load(); }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(PageServerTest, SilentClientHoldsUpNoOtherAndIsDropped) {
  PageServer server(page_dir(), scratch.path(), 0, 1000ms);
  const UniqueFd silent = connect_to(server.port());
  ASSERT_TRUE(silent.valid());
  const std::string answer = ask(server, get("/", ours(server)));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("<html>page</html>"), std::string::npos);
  // Past its deadline the server closes the silent one, answering nothing.
  EXPECT_EQ(receive_all(silent.get(), kGenerous), "");
}

TEST_F(PageServerTest, DribblingClientHoldsUpNoOtherAndIsDropped) {
  PageServer server(page_dir(), scratch.path(), 0, 1000ms);
  Dribbler slow(server.port());
  ASSERT_TRUE(slow.connected());
  const std::string answer = ask(server, get("/", ours(server)));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  // The dribbler never finishes its request: dropped at its deadline.
  EXPECT_TRUE(wait_until([&slow] { return slow.done(); }, kGenerous));
}

struct HostCase {
  const char* name;
  std::string request;  // "<port>" stands for the server's port
  const char* status_line;
};

TEST_F(PageServerTest, AnswersOnlyRequestsForItsOwnAddress) {
  PageServer server(page_dir(), scratch.path());
  const HostCase cases[] = {
      {"its address and port", get("/", "127.0.0.1:<port>"), "HTTP/1.1 200 OK"},
      {"header name in other case", "GET / HTTP/1.1\r\nhOsT:  127.0.0.1:<port> \r\n\r\n", "HTTP/1.1 200 OK"},
      {"another name", get("/", "rebound.example:<port>"), "HTTP/1.1 421 Misdirected Request"},
      {"localhost by name", get("/", "localhost:<port>"), "HTTP/1.1 421 Misdirected Request"},
      {"another port", get("/", "127.0.0.1:1"), "HTTP/1.1 421 Misdirected Request"},
      {"no port", get("/", "127.0.0.1"), "HTTP/1.1 421 Misdirected Request"},
      {"no Host header", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"two Host headers", "GET / HTTP/1.1\r\nHost: 127.0.0.1:<port>\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"its address, a file it does not serve", get("/etc/passwd", "127.0.0.1:<port>"),
       "HTTP/1.1 404 Not Found"},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string request = c.request;
    for (std::size_t at; (at = request.find("<port>")) != std::string::npos;) {
      request.replace(at, 6, std::to_string(server.port()));
    }
    const std::string answer = ask(server, request);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status_line) << answer;
    const bool served = std::string(c.status_line) == "HTTP/1.1 200 OK";
    EXPECT_EQ(answer.find("<html>page</html>") != std::string::npos, served) << answer;
  }
}

TEST(PageHost, OnlyTheLoopbackAddressAndPort) {
  EXPECT_TRUE(host_is_ours("127.0.0.1:8123", 8123));
  EXPECT_FALSE(host_is_ours("127.0.0.1:8124", 8123));
  EXPECT_FALSE(host_is_ours("127.0.0.1", 8123));
  EXPECT_TRUE(host_is_ours("127.0.0.1", 80));
  EXPECT_FALSE(host_is_ours("127.0.0.1.example:8123", 8123));
  EXPECT_FALSE(host_is_ours("", 8123));
}

}  // namespace
}  // namespace solvane
