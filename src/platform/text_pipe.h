// A command's whole output, already in hand, read back like a pipe: the
// register command run in process, and runners that answer without a process.
#pragma once

#include <memory>
#include <string>

#include "platform/runner.h"

namespace solvane {

class TextPipe final : public Pipe {
 public:
  // status: what close() gives, the wait status of the command.
  explicit TextPipe(std::string text, int status = 0) : text_(std::move(text)), status_(status) {}

  char* gets(char* buffer, int size) override;
  std::size_t read(char* buffer, std::size_t count) override;
  bool failed() const override { return false; }
  int close() override { return status_; }

 private:
  std::string text_;
  int status_;
  std::size_t at_ = 0;
};

std::unique_ptr<Pipe> make_text_pipe(std::string text, int status = 0);

}  // namespace solvane
