/*
 * Records each shell, pipe and spawn call under one mutex and answers from tables the test fills:
 * answers_ for pipe output, refused_ for pipes that cannot start, slow_ for lines that take time
 * on a test clock. answer, answer_sequence and refuse each drop the line from the other table, so
 * the latest call wins. A slow line sleeps on its clock with the lock released; when its time
 * reaches its deadline the kill is reported and the call answers as a killed one.
 */
#include "testing/recording_runner.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace solvane {

void RecordingRunner::answer(const std::string& line, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[line] = {text};
  refused_.erase(line);
}

void RecordingRunner::answer_sequence(const std::string& line, std::vector<std::string> texts) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[line] = std::deque<std::string>(texts.begin(), texts.end());
  refused_.erase(line);
}

void RecordingRunner::refuse(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  refused_[line] = true;
  answers_.erase(line);
}

void RecordingRunner::on_shell(std::function<void(const std::string&)> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_shell_ = std::move(action);
}

std::vector<RecordingRunner::Call> RecordingRunner::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> RecordingRunner::lines(Kind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> result;
  for (const Call& call : calls_) {
    if (call.kind == kind) result.push_back(call.line);
  }
  return result;
}

int RecordingRunner::count(const std::string& line) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [&](const Call& call) { return call.line == line; }));
}

void RecordingRunner::clear_calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void RecordingRunner::hang(const std::string& line, Clock& clock) {
  // The deadline comes from the table given at construction, so this check needs no lock.
  if (!deadline_of(line)) throw std::logic_error("a line without a deadline cannot hang: " + line);
  std::lock_guard<std::mutex> lock(mutex_);
  slow_[line] = {&clock, std::nullopt};
}

void RecordingRunner::delay(const std::string& line, std::chrono::microseconds duration, Clock& clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  slow_[line] = {&clock, duration};
}

void RecordingRunner::unhang(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  slow_.erase(line);
}

bool RecordingRunner::waited_out(const std::string& line) {
  Slow slow;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = slow_.find(line);
    if (it == slow_.end()) return false;
    slow = it->second;
  }
  // No lock is held while the time passes.
  const Deadline deadline = deadline_of(line);
  // A hanging line, or a delay at or past the deadline, sleeps exactly the deadline: a 5 s delay
  // on a line with a 2 s deadline sleeps 2 s and reports a kill. A delay on a line with no
  // deadline sleeps its full time.
  if (deadline && (!slow.takes || *slow.takes >= *deadline)) {
    slow.clock->sleep_for(*deadline);
    report_end(line, true);
    return true;
  }
  slow.clock->sleep_for(*slow.takes);
  return false;
}

int RecordingRunner::shell(const std::string& line) {
  std::function<void(const std::string&)> action;
  int result = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({Kind::Shell, line});
    // The action and result are copied under the lock so the action runs without mutex_ held and
    // may call back into the runner.
    action = on_shell_;
    result = shell_result_;
  }
  // A killed shell line skips the action and returns -3 without its set result.
  if (waited_out(line)) return -3;
  if (action) action(line);
  report_end(line, false);
  return result;
}

std::unique_ptr<Pipe> RecordingRunner::open_read(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({Kind::Pipe, line});
  }
  if (waited_out(line)) return make_text_pipe("");
  std::unique_ptr<Pipe> pipe = canned_pipe(line);
  // Only a pipe that starts reports its end; a refused one returns null with no report.
  if (pipe) report_end(line, false);
  return pipe;
}

std::unique_ptr<Pipe> RecordingRunner::canned_pipe(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (refused_.count(line) != 0) return nullptr;
  auto it = answers_.find(line);
  if (it == answers_.end()) {
    if (refuse_unknown_) return nullptr;
    return make_text_pipe("");
  }
  std::string text = it->second.front();
  // The last text of a sequence is kept, so every later pipe repeats it.
  if (it->second.size() > 1) it->second.pop_front();
  return make_text_pipe(std::move(text));
}

pid_t RecordingRunner::spawn(const std::vector<std::string>& argv) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string line;
  for (const std::string& word : argv) {
    if (!line.empty()) line += ' ';
    line += word;
  }
  calls_.push_back({Kind::Spawn, line});
  // Records the argv words joined by blanks and returns -1 without starting a process.
  return -1;
}

}  // namespace solvane
