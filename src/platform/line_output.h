// Output lines the daemon drives by writing their value files: the DAC's
// bit-banged serial line (frame select, clock and data) and the front
// panel's lines (LEDs, alarm and normal relays, the factory-defaults
// indicator, the antenna supply).
//
// Contract of LineOutputs, for every implementation: both calls drive the
// line whose value file is value_path (board root already in front). Calls
// on one line take effect in the order they are made.
// - set(value_path, level): the level written in place as decimal text; 0,
//   or -1 when the value file cannot be opened (nothing is written then) or
//   its close fails.
// - put(value_path, text): the file truncated and text written; 0, or -1
//   when it cannot be opened; a file that cannot be opened or written is
//   reported on standard error.
#pragma once

#include <string>

#include "platform/files.h"

namespace solvane {

class LineOutputs {
 public:
  virtual ~LineOutputs() = default;
  virtual int set(const std::string& value_path, int level) = 0;
  virtual int put(const std::string& value_path, const char* text) = 0;
};

// The appliance's write of a level: the value file opened read-write, the
// level written as decimal text without a line end or terminating zero,
// closed; the result is the close's (-1 when it cannot be opened).
int write_line_level(const std::string& value_path, int level);
int write_line_level(Files& files, const std::string& value_path, int level);

// Writes text into an existing file opened through files with flags | O_CLOEXEC (never
// created): 0 when it was opened, -1 when not; either failure is reported on
// standard error.
int write_text_file(Files& files, const char* text, const char* path, int flags);

// The appliance's write of a text: write_text_file truncating.
int write_line_text(const std::string& value_path, const char* text);
int write_line_text(Files& files, const std::string& value_path, const char* text);

// Every set is write_line_level, every put write_line_text.
class SysfsLineOutputs final : public LineOutputs {
 public:
  int set(const std::string& value_path, int level) override { return write_line_level(value_path, level); }
  int put(const std::string& value_path, const char* text) override { return write_line_text(value_path, text); }
};

// The process's SysfsLineOutputs.
LineOutputs& sysfs_outputs();

}  // namespace solvane
