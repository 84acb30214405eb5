// Looking at processes and making scratch folders, for the tests that run
// real programs.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace solvane {

// A fresh folder under the temporary directory named <prefix>-XXXXXX;
// throws std::runtime_error when it cannot be made.
std::string make_temp_dir(const std::string& prefix);

// True while pid exists and is not a zombie.
bool process_alive(pid_t pid);
// The children of pid, from /proc.
std::vector<pid_t> child_processes(pid_t pid);
// The first live child of parent, or 0.
pid_t live_child(pid_t parent);

// The path of an executable program found along the test's own PATH, or "".
std::string program_on_path(const std::string& program);

}  // namespace solvane
