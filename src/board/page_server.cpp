/*
 * Serves the status page over HTTP on the loopback address from a single background thread. The
 * constructor binds and listens, then starts serve. serve polls the listener and every client
 * together and hands each client's poll events to step. step reads until the request head ends in
 * a blank line, has answer build the whole reply once, then sends it in as many pieces as the
 * socket takes. answer accepts only GET paths that page_file_for maps to a fixed page file or a
 * RAM-disk file, and only when a single Host header names this server.
 */
#include "board/page_server.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace solvane {

namespace {

// The poll timeout also bounds how long the destructor waits for the thread to see stop_.
constexpr int kPollMs = 200;
// A request head that reaches this many bytes without its blank line gets a 431 answer instead.
constexpr std::size_t kMaxRequest = 8192;
// Clients served side by side; more wait in the listen queue.
constexpr std::size_t kMaxClients = 32;
// The largest file served: the RAM disk's files are a few kilobytes.
constexpr std::streamsize kMaxFile = 4 << 20;

// The page's own files, by request path.
struct PageFile {
  const char* request;
  const char* file;
};
// Only these exact paths reach the page folder; any other path can only map to a RAM-disk file.
constexpr PageFile kPageFiles[] = {
    {"/", "index.html"},
    {"/index.html", "index.html"},
    {"/page.js", "page.js"},
    {"/vendor/uplot/uPlot.iife.min.js", "vendor/uplot/uPlot.iife.min.js"},
    {"/vendor/uplot/uPlot.min.css", "vendor/uplot/uPlot.min.css"},
};

constexpr const char* kRamDisk = "/ramcache/solvane/";
// A request under this prefix is served from root plus kRamDisk, and only for the names
// page_file_for accepts.
constexpr const char* kRamRequest = "/ramcache/";

bool digits(const std::string& text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// "ptp_data_YYYY~MM~DD_HH-MM" exactly: no separators, no dots.
bool graph_file_name(const std::string& name) {
  const std::string prefix = "ptp_data_";
  // The prefix has 9 characters, and the rest is 16: four digits, a tilde, two digits, a tilde,
  // two, an underscore, two, a dash, two, for 25 in all. No slash or dot can appear in the name.
  if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::size_t at = prefix.size();
  return digits(name, at, 4) && name[at + 4] == '~' && digits(name, at + 5, 2) &&
         name[at + 7] == '~' && digits(name, at + 8, 2) && name[at + 10] == '_' &&
         digits(name, at + 11, 2) && name[at + 13] == '-' && digits(name, at + 14, 2);
}

const char* content_type(const std::string& file) {
  auto ends_with = [&file](const char* tail) {
    const std::size_t n = std::strlen(tail);
    return file.size() >= n && file.compare(file.size() - n, n, tail) == 0;
  };
  if (ends_with(".html")) return "text/html; charset=utf-8";
  if (ends_with(".js")) return "text/javascript; charset=utf-8";
  if (ends_with(".css")) return "text/css; charset=utf-8";
  if (ends_with(".json")) return "application/json";
  return "text/plain; charset=utf-8";
}

std::optional<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The buffer is one byte longer than the limit, so a file of more than 4194304 bytes fills it
  // and is refused, not cut short.
  std::string content(static_cast<std::size_t>(kMaxFile) + 1, '\0');
  in.read(content.data(), kMaxFile + 1);
  const std::streamsize got = in.gcount();
  if (got > kMaxFile) return std::nullopt;
  content.resize(static_cast<std::size_t>(got));
  return content;
}

std::string reply(int code, const char* reason, const char* type, const std::string& body) {
  std::ostringstream head;
  head << "HTTP/1.1 " << code << ' ' << reason << "\r\nContent-Type: " << type
       << "\r\nContent-Length: " << body.size() << "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  return head.str() + body;
}

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The values of the request's Host header lines (a request should have
// exactly one).
std::vector<std::string> host_headers(const std::string& head) {
  std::vector<std::string> hosts;
  std::size_t at = head.find("\r\n");
  // Each pass takes the line after the CRLF at at. The request line before the first CRLF is never
  // read as a header, and a last line without CRLF ends the loop.
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t colon = line.find(':');
    // Header names are compared without regard to case, and the value is trimmed of blanks and
    // tabs.
    if (colon != std::string::npos && lower_case(line.substr(0, colon)) == "host") {
      hosts.push_back(trimmed(line.substr(colon + 1)));
    }
    at = end;
  }
  return hosts;
}

// The request line's path, without a query; "" when it is no GET request.
std::string request_path(const std::string& request) {
  // Only GET is served. The path ends at the next blank, and a query is dropped, so "/page.js?v=2"
  // maps like "/page.js".
  if (request.compare(0, 4, "GET ") != 0) return "";
  const std::size_t end = request.find(' ', 4);
  if (end == std::string::npos) return "";
  std::string path = request.substr(4, end - 4);
  const std::size_t query = path.find('?');
  if (query != std::string::npos) path.resize(query);
  return path;
}

}  // namespace

std::optional<std::string> page_file_for(const std::string& request_path, const std::string& page_dir,
                                         const std::string& root) {
  for (const PageFile& f : kPageFiles) {
    if (request_path == f.request) return page_dir + "/" + f.file;
  }
  const std::string ram = kRamRequest;
  if (request_path.compare(0, ram.size(), ram) != 0) return std::nullopt;
  const std::string name = request_path.substr(ram.size());
  // status.json and the graph names are the only RAM-disk files this accepts.
  if (name == "status.json" || graph_file_name(name)) return root + kRamDisk + name;
  return std::nullopt;
}

struct PageServer::Client {
  UniqueFd fd;
  std::chrono::steady_clock::time_point deadline;
  std::string request;   // received so far
  std::string response;  // the whole answer, once the request is whole
  std::size_t sent = 0;
};

bool host_is_ours(const std::string& host, int port) {
  const std::string ours = "127.0.0.1:" + std::to_string(port);
  // A client leaves the port out when it is the scheme's default.
  return host == ours || (port == 80 && host == "127.0.0.1");
}

PageServer::PageServer(std::string page_dir, std::string root, int port, std::chrono::milliseconds deadline)
    : page_dir_(std::move(page_dir)), root_(std::move(root)), deadline_(deadline) {
  listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_.valid()) throw std::runtime_error(std::string("page socket: ") + std::strerror(errno));
  // SO_REUSEADDR lets the server bind the port again right after an earlier server closed it.
  const int yes = 1;
  ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 16) != 0) {
    throw std::runtime_error(std::string("page server on 127.0.0.1: ") + std::strerror(errno));
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  // With port 0 the kernel picks a free port; getsockname reads it back for port() and address().
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

PageServer::~PageServer() {
  // The thread sees stop_ after its current poll returns, which takes at most kPollMs.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// One thread, every client's socket non-blocking in one poll: each client
// moves as far as its bytes allow, and one past its deadline is dropped.
void PageServer::serve() {
  using Steady = std::chrono::steady_clock;
  std::vector<Client> clients;
  std::vector<pollfd> waiting;
  while (!stop_.load()) {
    waiting.clear();
    // At 32 clients the listener is polled for no events, so further connections wait in the
    // listen queue until a client finishes.
    const bool room = clients.size() < kMaxClients;
    waiting.push_back({listener_.get(), static_cast<short>(room ? POLLIN : 0), 0});
    auto timeout = std::chrono::milliseconds(kPollMs);
    const Steady::time_point now = Steady::now();
    for (const Client& c : clients) {
      // A client polls for input until its response is built, then for output.
      waiting.push_back({c.fd.get(), static_cast<short>(c.response.empty() ? POLLIN : POLLOUT), 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now);
      // The timeout shrinks to the nearest client deadline, rounded up so a poll never wakes just
      // before a deadline; one already past gives 0.
      timeout = std::clamp(left, std::chrono::milliseconds(0), timeout);
    }
    // An interrupted or failed poll starts the round again; each deadline is still checked on the
    // next pass.
    if (::poll(waiting.data(), waiting.size(), static_cast<int>(timeout.count())) < 0) continue;

    std::vector<Client> going_on;
    const Steady::time_point after = Steady::now();
    for (std::size_t i = 0; i < clients.size(); ++i) {
      // waiting[0] is the listener, so client i's events are at i + 1. A client is kept only while
      // step says it is unfinished and its deadline has not passed.
      if (step(clients[i], waiting[i + 1].revents) && after < clients[i].deadline) {
        going_on.push_back(std::move(clients[i]));
      }
    }
    clients = std::move(going_on);
    if ((waiting[0].revents & POLLIN) != 0) {
      UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      // A new client joins after the step loop, so it is first polled in the next round; its
      // deadline runs from this moment.
      if (fd.valid()) clients.push_back(Client{std::move(fd), after + deadline_, {}, {}, 0});
    }
  }
}

bool PageServer::step(Client& c, short events) const {
  // No events means nothing to do this round; the deadline check in serve still applies.
  if (events == 0) return true;
  if (c.response.empty()) {
    char buffer[1024];
    const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
    // A would-block or interrupted call leaves the client waiting for its next poll; any other
    // error drops it.
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;  // gone before its request was whole
    c.request.append(buffer, static_cast<std::size_t>(n));
    const bool whole = c.request.find("\r\n\r\n") != std::string::npos;
    // The request is checked again after each read; once whole, or once it reaches kMaxRequest
    // bytes, the response is fixed and the client switches to sending.
    if (!whole && c.request.size() < kMaxRequest) return true;
    c.response = whole ? answer(c.request) : reply(431, "Request Header Fields Too Large", "text/plain",
                                                   "request too large\n");
    return true;
  }
  const ssize_t n = ::send(c.fd.get(), c.response.data() + c.sent, c.response.size() - c.sent, MSG_NOSIGNAL);
  if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
  c.sent += static_cast<std::size_t>(n);
  // The client is finished once every byte is sent; serve then drops it, which closes the socket.
  return c.sent < c.response.size();
}

std::string PageServer::answer(const std::string& request) const {
  const std::string head = request.substr(0, request.find("\r\n\r\n"));
  const std::vector<std::string> hosts = host_headers(head);
  // No Host header, or two of them, gets a 400, even when one of them would match.
  if (hosts.size() != 1) return reply(400, "Bad Request", "text/plain", "one Host header needed\n");
  if (!host_is_ours(hosts[0], port_)) {
    return reply(421, "Misdirected Request", "text/plain", "not served for this host\n");
  }
  const std::optional<std::string> file = page_file_for(request_path(head), page_dir_, root_);
  // A path that maps to no file and a file that cannot be read, or is over the size limit, both
  // give the same 404.
  const std::optional<std::string> body = file ? read_whole(*file) : std::nullopt;
  if (!body) return reply(404, "Not Found", "text/plain", "not found\n");
  return reply(200, "OK", content_type(*file), *body);
}

}  // namespace solvane
