// Process-level set-up of the daemon: the ignored signals and the
// supervisor that keeps a worker process running.
#pragma once

namespace solvane {

class Clock;

// Ignores SIGHUP, SIGPIPE, SIGALRM, SIGTSTP, SIGIO, SIGTTIN, SIGTTOU,
// SIGVTALRM and SIGPROF, in that order.
void signals_init();

// Forks the first worker and returns in it. The parent becomes the
// supervisor and never returns: it ignores SIGINT and SIGTERM, waits for its
// worker (reaping it), and forks a new one 1 second after it ends, for ever.
void angelize(Clock& clock);

}  // namespace solvane
