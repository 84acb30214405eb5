// The live status page of a simulated board, served on the loopback
// address: the page's own files from the page folder and the RAM-disk files
// the page reads (status.json and the per-minute graph files), nothing else.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "platform/file_handles.h"

namespace solvane {

// The file a request path names, or nothing when the path is not one the
// page may read. page_dir and root are absolute folders.
std::optional<std::string> page_file_for(const std::string& request_path, const std::string& page_dir,
                                         const std::string& root);

class PageServer {
 public:
  // Listens on 127.0.0.1:port (0: any free port); throws std::runtime_error
  // when it cannot.
  PageServer(std::string page_dir, std::string root, int port = 0);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  int port() const { return port_; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void serve();
  void answer(int client) const;

  std::string page_dir_;
  std::string root_;
  UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace solvane
