#include "board/page_server.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace solvane {

namespace {

constexpr int kPollMs = 200;
constexpr int kClientTimeoutS = 2;
constexpr std::size_t kMaxRequest = 8192;
// The largest file served: the RAM disk's files are a few kilobytes.
constexpr std::streamsize kMaxFile = 4 << 20;

// The page's own files, by request path.
struct PageFile {
  const char* request;
  const char* file;
};
constexpr PageFile kPageFiles[] = {
    {"/", "index.html"},
    {"/index.html", "index.html"},
    {"/page.js", "page.js"},
    {"/vendor/uplot/uPlot.iife.min.js", "vendor/uplot/uPlot.iife.min.js"},
    {"/vendor/uplot/uPlot.min.css", "vendor/uplot/uPlot.min.css"},
};

constexpr const char* kRamDisk = "/ramcache/solvane/";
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
  std::string content(static_cast<std::size_t>(kMaxFile) + 1, '\0');
  in.read(content.data(), kMaxFile + 1);
  const std::streamsize got = in.gcount();
  if (got > kMaxFile) return std::nullopt;
  content.resize(static_cast<std::size_t>(got));
  return content;
}

void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void reply(int fd, int code, const char* reason, const char* type, const std::string& body) {
  std::ostringstream head;
  head << "HTTP/1.1 " << code << ' ' << reason << "\r\nContent-Type: " << type
       << "\r\nContent-Length: " << body.size() << "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  send_all(fd, head.str() + body);
}

// The request line's path, without a query; "" when no GET request line
// arrived within the limits.
std::string request_path(int fd) {
  std::string request;
  char buffer[1024];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequest) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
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
  if (name == "status.json" || graph_file_name(name)) return root + kRamDisk + name;
  return std::nullopt;
}

PageServer::PageServer(std::string page_dir, std::string root, int port)
    : page_dir_(std::move(page_dir)), root_(std::move(root)) {
  listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_.valid()) throw std::runtime_error(std::string("page socket: ") + std::strerror(errno));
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
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

PageServer::~PageServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void PageServer::serve() {
  while (!stop_.load()) {
    pollfd waiting{listener_.get(), POLLIN, 0};
    if (::poll(&waiting, 1, kPollMs) <= 0) continue;
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.valid()) continue;
    // A silent client is given up on rather than holding the page up.
    const timeval timeout{kClientTimeoutS, 0};
    ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    answer(client.get());
  }
}

void PageServer::answer(int client) const {
  const std::string path = request_path(client);
  const std::optional<std::string> file = page_file_for(path, page_dir_, root_);
  if (!file) {
    reply(client, 404, "Not Found", "text/plain", "not found\n");
    return;
  }
  const std::optional<std::string> body = read_whole(*file);
  if (!body) {
    reply(client, 404, "Not Found", "text/plain", "not found\n");
    return;
  }
  reply(client, 200, "OK", content_type(*file), *body);
}

}  // namespace solvane
