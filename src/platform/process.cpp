#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock.h"

namespace solvane {

void signals_init() {
  for (int sig : {SIGHUP, SIGPIPE, SIGALRM, SIGTSTP, SIGIO, SIGTTIN, SIGTTOU, SIGVTALRM, SIGPROF}) {
    std::signal(sig, SIG_IGN);
  }
}

namespace {

// Blocks until the worker has ended; the wait also reaps it, so no zombie is
// left. A wait that fails for any reason but a signal leaves the supervisor
// unable to do its job: it aborts and the running worker goes on alone.
void wait_for_worker(pid_t worker) {
  int status = 0;
  while (::waitpid(worker, &status, 0) == -1) {
    if (errno != EINTR) std::abort();
  }
}

}  // namespace

void angelize(Clock& clock) {
  // The first worker is forked before the supervisor ignores SIGINT and
  // SIGTERM, so it keeps their default dispositions; later workers inherit
  // them as ignored.
  pid_t worker = ::fork();
  if (worker == 0) return;
  for (;;) {
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    if (worker > 0) wait_for_worker(worker);
    clock.sleep_for(std::chrono::seconds(1));
    worker = ::fork();
    if (worker == 0) return;
  }
}

}  // namespace solvane
