// The running board's control channel: a Unix stream socket at
// <root>/board/ctl. A client sends one command line and reads one reply line,
// "ok" or "error: <reason>".
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace solvane {

class ControlServer {
 public:
  // handler gets the command line (without its line feed) and returns "" on
  // success or the reason it failed. Throws std::system_error when the socket
  // cannot be made.
  ControlServer(std::string socket_path, std::function<std::string(const std::string&)> handler);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

 private:
  void serve();
  void answer(int connection);

  std::string path_;
  std::function<std::string(const std::string&)> handler_;
  int listener_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread thread_;
};

// Sends one command to the board serving socket_path. False when the board
// cannot be reached or gives no reply; *reply holds the reply line.
bool send_control(const std::string& socket_path, const std::string& command, std::string* reply);

}  // namespace solvane
