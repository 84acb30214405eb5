// A board root in a fresh temporary directory, with the folders a daemon
// expects (GPIO lines, /mnt/D, /ramcache, the working directory). Removed
// with everything in it when the object goes.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/board_root.h"

namespace solvane {

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const BoardRoot& root() const { return root_; }
  const std::string& dir() const { return root_.prefix(); }
  // Board form of an appliance path.
  std::string path(std::string_view absolute) const { return root_.path(absolute); }

  // Makes <root>/sys/class/gpio/gpioN/{direction,value,edge} for each line,
  // value holding "0\n".
  void make_gpio(std::initializer_list<int> lines);
  // Writes a line's value in place, as the simulated board does.
  void set_gpio(int line, int level);
  // The value file's content, or "" when missing.
  std::string gpio_value(int line) const;

  // Writes a file (making its folders) / reads a file ("" when missing).
  void write(std::string_view absolute, std::string_view content) const;
  std::string read(std::string_view absolute) const;
  bool exists(std::string_view absolute) const;

 private:
  BoardRoot root_;
};

}  // namespace solvane
