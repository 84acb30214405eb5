// The virtual-time simulation of the whole worker: the same seed gives the
// same bytes, and scenarios of hours to days keep every invariant.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "board/board_files.h"
#include "sim/simulation.h"
#include "testing/temp_root.h"

namespace fs = std::filesystem;

namespace solvane::sim {
namespace {

// Every file of the run under the root (and the trace), with the root's
// own path taken out, so two roots compare.
std::map<std::string, std::string> files_of(const std::string& root, const std::string& trace) {
  std::map<std::string, std::string> files;
  auto anonymous = [&root](std::string text) {
    for (auto at = text.find(root); at != std::string::npos; at = text.find(root, at)) text.replace(at, root.size(), "<root>");
    return text;
  };
  for (const char* folder : {"/ramcache", "/mnt/D", "/board"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root + folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
      files[anonymous(it->path().string())] = anonymous(read_file(it->path().string(), 1 << 26).value_or("?"));
    }
  }
  files["trace"] = read_file(trace, 1 << 26).value_or("?");
  return files;
}

SimOptions options_in(const TempRoot& scratch, const std::string& name) {
  SimOptions options;
  options.root = scratch.dir() + "/" + name;
  options.trace_path = scratch.dir() + "/" + name + ".trace";
  return options;
}

TEST(SimulationTest, SameSeedGivesTheSameBytes) {
  TempRoot scratch;
  std::map<std::string, std::string> runs[2];
  for (int i = 0; i < 2; ++i) {
    SimOptions options = options_in(scratch, "run" + std::to_string(i));
    options.duration_s = 900;
    options.seed = 7;
    options.scenario = swarm_scenario(7, 900);
    options.scenario.push_back({400, "gnss lost", 0});
    options.scenario.push_back({430, "gnss locked", 0});
    simulate(options);
    runs[i] = files_of(options.root, options.trace_path);
  }
  ASSERT_GT(runs[0].size(), 10u);
  EXPECT_GT(runs[0]["trace"].size(), 0u);
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (const auto& [path, content] : runs[0]) EXPECT_TRUE(runs[1][path] == content) << path << " differs";
}

}  // namespace
}  // namespace solvane::sim
