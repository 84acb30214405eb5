// A command runner for tests of a feature's logic: records every command
// line and answers read pipes with canned output. Starts no process. Lines
// that take time take it on a test clock, up to the deadline the runner's
// table gives them (the daemon's own table unless told otherwise).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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

  explicit RecordingRunner(DeadlineTable deadlines = program_deadlines()) : CommandRunner(std::move(deadlines)) {}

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
  // treats them: the line's deadline passes on clock, the kill is reported,
  // the pipe reads as empty output and a shell line gives -3. Until unhang.
  // A line the table never kills cannot hang here: std::logic_error.
  void hang(const std::string& line, Clock& clock);
  // Lines that take this long on clock before they answer as usual, or,
  // when that reaches their deadline, are killed as a hanging one is.
  void delay(const std::string& line, std::chrono::microseconds duration, Clock& clock);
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
  struct Slow {
    Clock* clock = nullptr;
    std::optional<std::chrono::microseconds> takes;  // nullopt: hangs
  };
  std::map<std::string, Slow> slow_;

  // Lets line take its time. True when that reached its deadline: the
  // deadline has then passed on the clock and the kill has been reported.
  bool waited_out(const std::string& line);
  // The answer of a pipe of line; null when it cannot be started.
  std::unique_ptr<Pipe> canned_pipe(const std::string& line);
};

}  // namespace solvane
