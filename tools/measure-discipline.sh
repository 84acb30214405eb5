#!/usr/bin/env bash
# Measures the discipline law on a simulated board: runs the board and the
# daemon in real time with one law, oscillator gain and seed, records the
# board's true phase at every pulse, and prints one line:
#
#   law gain seed qualified_at within50_s within30_s steady_rms_ns steady_mean_ns steady_peak_ns
#
# qualified_at: pulses until the daemon first qualified; within50_s and
# within30_s: seconds after qualification until the true phase stayed within
# +-50 ns and +-30 ns for good (to the end of the run); the steady figures
# are over the seconds from STEADY_FROM after qualification to the end.
#
#   tools/measure-discipline.sh <fixed|adaptive> <gain per DAC step> <seed> [seconds after qualification]
#
#   STEADY_FROM   start of the steady window, seconds after qualification (default 300)
#   SOLVANE_BIN_DIR  where the programs are (default: build/bin)
#   KEEP=1        keep the board root (its path goes to standard error)
set -euo pipefail

if [ $# -lt 3 ]; then
  sed -n '2,17p' "$0" >&2
  exit 2
fi
law=$1
gain=$2
seed=$3
after=${4:-600}
steady_from=${STEADY_FROM:-300}

repo=$(cd "$(dirname "$0")/.." && pwd)
bin=${SOLVANE_BIN_DIR:-$repo/build/bin}
root=$(mktemp -d /tmp/solvane-measure.XXXXXX)
"$bin/solvane-board" create "$root" --bin-dir "$bin" >/dev/null
printf '[ALARMCTRL]\noff\n[NMEA]\non\n[Emulator]\n0\n[DISCIPLINE]\n%s\n' "$law" >"$root/mnt/D/usr/bin/Solvane/boot.cfg"
printf '0 osc gain %s\n' "$gain" >"$root/board/scenario"

board_pid=
daemon_pid=
stop() {
  if [ -n "$daemon_pid" ]; then kill -KILL -- "-$daemon_pid" 2>/dev/null || true; fi
  if [ -n "$board_pid" ]; then kill -TERM "$board_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  if [ "${KEEP:-0}" = 1 ]; then echo "board root: $root" >&2; else rm -rf "$root"; fi
}
trap stop EXIT INT TERM

"$bin/solvane-board" run "$root" --seed "$seed" --scenario "$root/board/scenario" >"$root/board/board.out" 2>&1 &
board_pid=$!
for _ in $(seq 100); do
  [ -S "$root/board/ctl" ] && break
  sleep 0.1
done
(cd "$root/usr/bin/Solvane" &&
  exec setsid env -i SOLVANE_ROOT="$root" PATH="$root/board/tools" TZ=UTC \
    "$bin/solvaned" >"$root/board/daemon.out" 2>&1) &
daemon_pid=$!

# One line per pulse: pulse count, qualified, true phase. The state file is
# replaced whole, so a read sees one second's state.
trace="$root/board/trace"
last=-1
qualified_at=-1
while :; do
  state=$(cat "$root/board/state" 2>/dev/null || true)
  pulses=$(sed -n 's/^pulses=//p' <<<"$state")
  if [ -n "$pulses" ] && [ "$pulses" != "$last" ]; then
    last=$pulses
    qualified=$(sed -n 's/^qualified=//p' <<<"$state")
    phase=$(sed -n 's/^phase_ns=//p' <<<"$state")
    echo "$pulses $qualified $phase" >>"$trace"
    if [ "$qualified_at" -lt 0 ] && [ "$qualified" = 1 ]; then qualified_at=$pulses; fi
    if [ "$qualified_at" -ge 0 ] && [ "$pulses" -ge $((qualified_at + after)) ]; then break; fi
    if [ "$qualified_at" -lt 0 ] && [ "$pulses" -ge 600 ]; then
      echo "measure-discipline: not qualified after 600 pulses" >&2
      exit 1
    fi
  fi
  sleep 0.2
done

awk -v law="$law" -v gain="$gain" -v seed="$seed" -v q="$qualified_at" -v from="$steady_from" '
  { p[$1] = $3; if ($1 > last) last = $1 }
  END {
    out50 = q; out30 = q
    for (i = q; i <= last; i++) {
      if (!(i in p)) continue
      a = p[i] < 0 ? -p[i] : p[i]
      if (a > 50) out50 = i + 1
      if (a > 30) out30 = i + 1
      if (i >= q + from) { n++; sum += p[i]; squares += p[i] * p[i]; if (a > peak) peak = a }
    }
    printf "%s %s %s %d %d %d %.2f %.2f %.1f\n", law, gain, seed, q, out50 - q, out30 - q, sqrt(squares / n), sum / n, peak
  }' "$trace"
