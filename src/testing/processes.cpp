/*
 * Reads Linux /proc to tell whether a process lives and which children it has, and also makes
 * scratch folders and finds executables on PATH. A /proc file that cannot be opened reads as empty
 * text, so a process that is gone counts as dead and childless.
 */
#include "testing/processes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace solvane {

namespace {

std::string read_proc(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string make_temp_dir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

bool process_alive(pid_t pid) {
  const std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  // The state letter comes two characters after the last ')'; searching from the end keeps a ')'
  // inside the command name from misleading, and a state of 'Z' counts as dead.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::vector<pid_t> child_processes(pid_t pid) {
  const std::string id = std::to_string(pid);
  // This file lists the children of the thread whose id equals pid, the process's main thread.
  std::istringstream words(read_proc("/proc/" + id + "/task/" + id + "/children"));
  std::vector<pid_t> children;
  pid_t child = 0;
  while (words >> child) children.push_back(child);
  return children;
}

pid_t live_child(pid_t parent) {
  if (parent <= 0) return 0;
  for (pid_t child : child_processes(parent)) {
    if (process_alive(child)) return child;
  }
  return 0;
}

std::string program_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty PATH entry stands for the current directory.
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

}  // namespace solvane
