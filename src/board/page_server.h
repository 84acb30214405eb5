// The live status page of a simulated board, served on the loopback
// address: the page's own files from the page folder and the RAM-disk files
// the page reads (status.json and the per-minute graph files), nothing else.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/file_handles.h"

namespace solvane {

// The file a request path names, or nothing when the path is not one the
// page may read. page_dir and root are absolute folders.
std::optional<std::string> page_file_for(const std::string& request_path, const std::string& page_dir,
                                         const std::string& root);

// What a request's Host header must name: the loopback address and port the
// server listens on (a page of another site that points its own name at
// 127.0.0.1 sends that name instead). Without a Host header, or with
// another one, the request is refused.
bool host_is_ours(const std::string& host, int port);

// Each client gets one deadline for the whole exchange (its request in, the
// answer out); one that is slower is dropped. Clients are served side by
// side, so a slow one holds up no other.
inline constexpr std::chrono::milliseconds kPageRequestDeadline{5000};

class PageServer {
 public:
  // Listens on 127.0.0.1:port (0: any free port); throws std::runtime_error
  // when it cannot.
  PageServer(std::string page_dir, std::string root, int port = 0,
             std::chrono::milliseconds deadline = kPageRequestDeadline);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  int port() const { return port_; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  struct Client;

  void serve();
  // The whole answer to a whole request.
  std::string answer(const std::string& request) const;
  // Moves a client on by what poll reported; false when it is done.
  bool step(Client& client, short events) const;

  std::string page_dir_;
  std::string root_;
  std::chrono::milliseconds deadline_;
  UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace solvane
