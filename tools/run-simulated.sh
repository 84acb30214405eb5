#!/usr/bin/env bash
# Runs the daemon on a simulated board: makes a fresh board root, starts the
# board, starts build/bin/solvaned in a process group of its own and prints
# one status line per second. Ctrl-C stops the board and the daemon's whole
# process group and leaves the root for a look at the files.
#
#   SOLVANE_RUN_ROOT  board root (default: run/board in the repository)
#   SCENARIO          scenario file for the board (docs/simulated-board.md)
#   SEED              seed of the board's noise (default 1)
#   SOLVANE_BIN_DIR   where the programs are (default: build/bin)
#   PAGE_PORT         loopback port of the live status page (default 8123; 0: any)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
bin=${SOLVANE_BIN_DIR:-$repo/build/bin}
root=${SOLVANE_RUN_ROOT:-$repo/run/board}

for program in solvaned solvane-board spiWrite; do
  if [ ! -x "$bin/$program" ]; then
    echo "run-simulated: $bin/$program is missing; run \"make build\" first" >&2
    exit 1
  fi
done

# The daemon takes only roots of A-Z a-z 0-9 / . _ -; elsewhere use /tmp.
case "$root" in
  *[!A-Za-z0-9/._-]*) root=$(mktemp -d /tmp/solvane-board.XXXXXX) ;;
esac
mkdir -p "$(dirname "$root")"
"$bin/solvane-board" create "$root" --bin-dir "$bin" >/dev/null

board_args=(run "$root" --seed "${SEED:-1}")
if [ -n "${SCENARIO:-}" ]; then board_args+=(--scenario "$SCENARIO"); fi
"$bin/solvane-board" "${board_args[@]}" >"$root/board/board.out" 2>&1 &
board_pid=$!
daemon_pid=
watch_pid=
page_pid=

stop() {
  trap - INT TERM EXIT
  # The supervisor ignores SIGINT and SIGTERM: the whole group gets SIGKILL.
  if [ -n "$daemon_pid" ]; then kill -KILL -- "-$daemon_pid" 2>/dev/null || true; fi
  if [ -n "$watch_pid" ]; then kill "$watch_pid" 2>/dev/null || true; fi
  if [ -n "$page_pid" ]; then kill "$page_pid" 2>/dev/null || true; fi
  kill -TERM "$board_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  echo
  echo "stopped. The board root stays at $root"
  echo "  status files:   $root/ramcache/solvane/ (ntp_data.txt, snmp.txt, errorlog.log, graph files)"
  echo "  board log:      $root/board/log (every stand-in call)"
  echo "  board state:    $root/board/state"
  echo "  daemon output:  $root/board/daemon.out"
}
trap stop INT TERM EXIT

for _ in $(seq 100); do
  [ -S "$root/board/ctl" ] && break
  if ! kill -0 "$board_pid" 2>/dev/null; then
    cat "$root/board/board.out" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -S "$root/board/ctl" ]; then
  echo "run-simulated: the board did not come up; see $root/board/board.out" >&2
  exit 1
fi

# setsid makes the daemon the leader of a new process group (its pid is the
# group's id), so no terminal signal reaches it and one kill ends it all.
(cd "$root/usr/bin/Solvane" &&
  exec setsid env -i SOLVANE_ROOT="$root" PATH="$root/board/tools" TZ=UTC \
    "$bin/solvaned" >"$root/board/daemon.out" 2>&1) &
daemon_pid=$!

echo "daemon running on the simulated board at $root (Ctrl-C stops)"
"$bin/solvane-board" serve "$root" --page-dir "$repo/web" --port "${PAGE_PORT:-8123}" \
  >"$root/board/page.out" 2>&1 &
page_pid=$!
for _ in $(seq 50); do
  grep -q "status page at" "$root/board/page.out" 2>/dev/null && break
  kill -0 "$page_pid" 2>/dev/null || break
  sleep 0.1
done
if grep -q "status page at" "$root/board/page.out" 2>/dev/null; then
  cat "$root/board/page.out"
else
  echo "run-simulated: no status page: $(cat "$root/board/page.out")" >&2
fi
echo "change the board meanwhile with: $bin/solvane-board ctl $root <command>"
"$bin/solvane-board" watch "$root" &
watch_pid=$!
wait "$watch_pid" || true
