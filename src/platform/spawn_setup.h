// Owners of the attributes and file actions of one posix_spawn call, for the
// command runner and the few tools that start a program of their own.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace solvane {

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawnattr_init(&attributes_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child leads a process group of its own.
  void own_group() {
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes_, 0);
  }
  void output_to(int fd) { ::posix_spawn_file_actions_adddup2(&actions_, fd, STDOUT_FILENO); }
  void input_from_null() { ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0); }
  void work_in(const char* dir) { ::posix_spawn_file_actions_addchdir_np(&actions_, dir); }

  // The child's pid, or -1 with errno set.
  pid_t start(const char* program, char* const argv[]) { return spawn_with(::posix_spawn, program, argv); }
  // The same for a program looked up along PATH.
  pid_t start_on_path(const char* program, char* const argv[]) { return spawn_with(::posix_spawnp, program, argv); }

 private:
  using SpawnCall = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                            char* const[], char* const[]);
  pid_t spawn_with(SpawnCall spawn, const char* program, char* const argv[]) {
    pid_t pid = -1;
    const int result = spawn(&pid, program, &actions_, &attributes_, argv, environ);
    if (result != 0) {
      errno = result;
      return -1;
    }
    return pid;
  }

  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
};

}  // namespace solvane
