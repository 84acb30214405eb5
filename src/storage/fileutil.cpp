#include "storage/fileutil.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/line_output.h"
#include "platform/platform.h"

namespace solvane {

namespace {

// fgets with a buffer of one byte returns without reading, so a loop over
// it would never end; such buffers are refused.
bool usable_buffer(const char* buffer, int size) { return buffer != nullptr && size >= 2; }

}  // namespace

int echo(Files& files, const char* text, const char* path) {
  return write_text_file(files, text, path, O_WRONLY | O_TRUNC);
}

int echoe(Files& files, const char* text, const char* path) {
  return write_text_file(files, text, path, O_WRONLY | O_APPEND);
}

int readln(Files& files, char* buffer, int size, const char* path) {
  if (!usable_buffer(buffer, size)) return 0;
  FilePtr file = files.open_stream(path, "r");
  if (!file) return 0;
  return std::fgets(buffer, size, file.get()) != nullptr ? 1 : 0;
}

char* get_cfg_option(Files& files, const char* section, const char* path, char* line, int size) {
  if (!usable_buffer(line, size)) return nullptr;
  FilePtr file = files.open_stream(path, "r");
  if (!file) return nullptr;
  bool in_section = false;
  while (std::fgets(line, size, file.get()) != nullptr) {
    if (!in_section) {
      in_section = std::strstr(line, section) != nullptr;
      continue;
    }
    if (char* comment = std::strchr(line, '#')) *comment = '\0';
    if (std::strchr(line, '[') != nullptr) return nullptr;
    char* rest = nullptr;
    if (char* word = strtok_r(line, " \t\n", &rest)) return word;
  }
  return nullptr;
}

int get_line(Files& files, int index, char* buffer, int size, const char* path) {
  if (index < 0 || !usable_buffer(buffer, size)) return 0;
  FilePtr file = files.open_stream(path, "r");
  if (!file) return 0;
  for (int i = 0; i <= index; ++i) {
    if (std::fgets(buffer, size, file.get()) == nullptr) return 0;
  }
  return 1;
}

const char* get_fileName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

int file_exists(Files& files, const char* path) {
  return files.open(path, O_RDONLY) != nullptr ? 1 : 0;
}

int grep_file(Files& files, const char* needle, const char* path, char* buffer, int size) {
  if (!usable_buffer(buffer, size)) return -1;
  FilePtr file = files.open_stream(path, "r");
  if (!file) return -1;
  for (int index = 0; std::fgets(buffer, size, file.get()) != nullptr; ++index) {
    if (std::strstr(buffer, needle) != nullptr) return index;
  }
  return -1;
}

int grep_cmd(Platform& os, const char* needle, const char* command, char* buffer, int size) {
  if (!usable_buffer(buffer, size)) return -1;
  std::unique_ptr<Pipe> pipe = os.runner.open_read(command);
  if (!pipe) return -1;
  int found = -1;
  for (int index = 0; pipe->gets(buffer, size) != nullptr; ++index) {
    if (std::strstr(buffer, needle) != nullptr) {
      found = index;
      break;
    }
  }
  pipe->close();
  return found;
}

namespace {

// Lines are moved in pieces of at most 254 characters; a line is complete
// at its line feed or at the end of the file.
constexpr int kPieceSize = 255;

bool ends_line(const char* piece) {
  const std::size_t length = std::strlen(piece);
  return length > 0 && piece[length - 1] == '\n';
}

// The new contents of a file, written beside it and renamed over it only
// when complete, so the target is never left half written. The temporary
// file is removed on every path that does not replace the target.
class Rewrite {
 public:
  Rewrite(Files& files, const char* path) : files_(files), path_(path) {}
  ~Rewrite() {
    out_.reset();
    if (!temp_path_.empty()) files_.remove(temp_path_);
  }
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;

  // Opens the target and makes the temporary file with its permissions.
  bool open() {
    std::unique_ptr<File> target = files_.open(path_, O_RDONLY);
    if (!target) {
      std::printf("Cannot open file: %s\n", path_);
      return false;
    }
    const std::string pattern = std::string(path_) + ".XXXXXX";
    std::string name = pattern;
    std::unique_ptr<File> temporary = files_.make_temporary(name);
    if (!temporary) {
      std::printf("Cannot open temporary file: %s\n", pattern.c_str());
      return false;
    }
    temp_path_ = name;
    if (const std::optional<unsigned> target_mode = target->mode()) temporary->set_mode(*target_mode);
    target_ = target->stream("re");
    if (!target_) {
      std::printf("Cannot open file: %s\n", path_);
      return false;
    }
    out_ = temporary->stream("we");
    if (!out_) {
      std::printf("Cannot open temporary file: %s\n", temp_path_.c_str());
      return false;
    }
    return true;
  }

  // Reads the next piece of the target; null at its end.
  const char* read_piece() {
    if (std::fgets(piece_, sizeof piece_, target_.get()) == nullptr) return nullptr;
    piece_ended_line_ = ends_line(piece_);
    return piece_;
  }

  void write(const char* text) {
    if (*text == '\0') return;
    if (std::fputs(text, out_.get()) == EOF) failed_ = true;
    wrote_ = true;
    wrote_line_end_ = ends_line(text);
  }

  // Copies the rest of the line whose first piece was just read.
  void copy_rest_of_line() {
    while (!piece_ended_line_ && read_piece() != nullptr) write(piece_);
  }

  // Drops the rest of the line whose first piece was just read.
  void skip_rest_of_line() {
    while (!piece_ended_line_ && read_piece() != nullptr) {
    }
  }

  // Copies count whole lines; false when the target ends first.
  bool copy_lines(int count) {
    for (int i = 0; i < count; ++i) {
      if (read_piece() == nullptr) return false;
      write(piece_);
      copy_rest_of_line();
    }
    return true;
  }

  // A last line without its line feed is ended before more text follows
  // it, so no two lines are joined.
  void end_open_line() {
    if (wrote_ && !wrote_line_end_) write("\n");
  }

  void copy_remaining() {
    while (read_piece() != nullptr) write(piece_);
  }

  // Stores the new contents and renames them over the target.
  bool commit() {
    if (failed_ || std::fflush(out_.get()) != 0 || std::ferror(out_.get()) != 0) return false;
    if (files_.sync(out_.get()) != 0) return false;
    if (std::fclose(out_.release()) != 0) return false;
    if (files_.rename(temp_path_, path_) != 0) return false;
    temp_path_.clear();
    return true;
  }

 private:
  Files& files_;
  const char* path_;
  FilePtr target_;
  FilePtr out_;
  std::string temp_path_;
  char piece_[kPieceSize] = {};
  bool piece_ended_line_ = true;
  bool wrote_ = false;
  bool wrote_line_end_ = true;
  bool failed_ = false;
};

}  // namespace

int alter_file(Files& files, int index, const char* text, const char* path) {
  Rewrite rewrite(files, path);
  if (!rewrite.open() || index < 0 || !rewrite.copy_lines(index)) return 0;
  rewrite.end_open_line();
  rewrite.write(text);
  rewrite.write("\n");
  if (rewrite.read_piece() != nullptr) rewrite.skip_rest_of_line();
  rewrite.copy_remaining();
  return rewrite.commit() ? 1 : 0;
}

int switch_comment(Files& files, int index, int comment, const char* path) {
  Rewrite rewrite(files, path);
  if (!rewrite.open() || index < 0 || !rewrite.copy_lines(index)) return 0;
  const char* line = rewrite.read_piece();
  if (line == nullptr) return 0;
  const bool commented = line[0] == '#';
  if (comment != 0) {
    if (commented) return 1;
    rewrite.write("#");
    rewrite.write(line);
  } else {
    if (!commented) return 1;
    rewrite.write(line + 1);
  }
  rewrite.copy_rest_of_line();
  rewrite.copy_remaining();
  return rewrite.commit() ? 1 : 0;
}

}  // namespace solvane
