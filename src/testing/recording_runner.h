// A command runner for tests of a feature's logic: records every command
// line and answers read pipes with canned output. Starts no process.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/runner.h"
#include "platform/text_pipe.h"

namespace solvane {

class RecordingRunner final : public CommandRunner {
 public:
  enum class Kind { Shell, Pipe, Spawn };
  struct Call {
    Kind kind;
    std::string line;
  };

  // Every read pipe of line answers text (until changed).
  void answer(const std::string& line, const std::string& text);
  // Successive pipes of line answer these texts in turn; the last repeats.
  void answer_sequence(const std::string& line, std::vector<std::string> texts);
  // Pipes of line cannot be started.
  void refuse(const std::string& line);
  // Lines without an answer: a pipe that gives no output (default), or none.
  void refuse_unknown(bool refuse) { refuse_unknown_ = refuse; }
  // Called for each shell line (for example to act like the command).
  void on_shell(std::function<void(const std::string&)> action);
  void set_shell_result(int result) { shell_result_ = result; }
  // Lines (shell or pipe) that hang, as the runner's deadline contract
  // treats them: the deadline passes on clock, the timeout is reported, the
  // pipe reads as empty output and a shell line gives -3. Until unhang.
  void hang(const std::string& line, Clock& clock);
  void unhang(const std::string& line);

  std::vector<Call> calls() const;
  // The lines of one kind, in order.
  std::vector<std::string> lines(Kind kind) const;
  std::vector<std::string> shell_lines() const { return lines(Kind::Shell); }
  std::vector<std::string> pipe_lines() const { return lines(Kind::Pipe); }
  int count(const std::string& line) const;
  void clear_calls();

  int shell(const std::string& line) override;
  std::unique_ptr<Pipe> open_read(const std::string& line) override;
  pid_t spawn(const std::vector<std::string>& argv) override;

 private:
  mutable std::mutex mutex_;  // guards every member below
  std::vector<Call> calls_;
  std::map<std::string, std::deque<std::string>> answers_;
  std::map<std::string, bool> refused_;
  bool refuse_unknown_ = false;
  int shell_result_ = 0;
  std::function<void(const std::string&)> on_shell_;
  std::map<std::string, Clock*> hanging_;

  // True when line hangs: the deadline has then passed on its clock and
  // the timeout has been reported.
  bool waited_out(const std::string& line);
};

}  // namespace solvane
