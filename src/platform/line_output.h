// Output lines the daemon drives by writing their value files (the DAC's
// bit-banged serial line: frame select, clock and data).
//
// Contract of LineOutputs, for every implementation: set(value_path, level)
// drives the line whose value file is value_path (board root already in
// front) to level and gives 0, or -1 when the value file cannot be opened
// (nothing is written then) or its close fails. Calls on one line take
// effect in the order they are made.
#pragma once

#include <string>

namespace solvane {

class LineOutputs {
 public:
  virtual ~LineOutputs() = default;
  virtual int set(const std::string& value_path, int level) = 0;
};

// The appliance's write of a level: the value file opened read-write, the
// level written as decimal text without a line end or terminating zero,
// closed; the result is the close's (-1 when it cannot be opened).
int write_line_level(const std::string& value_path, int level);

// Every set is write_line_level.
class SysfsLineOutputs final : public LineOutputs {
 public:
  int set(const std::string& value_path, int level) override { return write_line_level(value_path, level); }
};

// The process's SysfsLineOutputs.
LineOutputs& sysfs_outputs();

}  // namespace solvane
