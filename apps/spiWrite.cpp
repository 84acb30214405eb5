// The register command as a program of its own: the same run as in the
// daemon, its output text on standard output.
#include <cstdio>
#include <string>

#include "hw/spiwrite.h"
#include "platform/board_root.h"

int main(int argc, char* argv[]) {
  std::string error;
  const auto root = solvane::BoardRoot::from_environment(&error);
  if (!root) {
    std::fprintf(stderr, "spiWrite: %s\n", error.c_str());
    return 1;
  }
  solvane::SpiWriteState state;
  char out[4096] = "";
  const int result = solvane::spiwrite_main(state, *root, argc, argv, out, sizeof out);
  std::fputs(out, stdout);
  return result;
}
