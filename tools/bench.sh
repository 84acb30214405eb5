#!/usr/bin/env bash
# The per-second cost of the daemon on the simulated board, side by side:
# build/bin/solvaned (as built) and build/bin/solvaned-baseline (the same
# daemon with line 19 opened and read twice per poll and the register pipes
# run as the program of its own). Each runs on a fresh board for
# BENCH_SECONDS after BENCH_WARMUP seconds of start-up; the figures are per
# handled second (a pulse whose control word was written).
#
#   BENCH_SECONDS    measured seconds per daemon (default 120)
#   BENCH_WARMUP     seconds of start-up left out (default 10)
#   SOLVANE_BIN_DIR  where the programs are (default: build/bin)
#
# Processes are counted in a PID namespace of their own (unshare, without
# privileges where the kernel allows it); elsewhere that row shows n/a.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
bin=${SOLVANE_BIN_DIR:-$repo/build/bin}
seconds=${BENCH_SECONDS:-120}
warmup=${BENCH_WARMUP:-10}

if [ -z "${SOLVANE_BENCH_NS:-}" ] && unshare -Urpf --mount-proc true 2>/dev/null; then
  exec env SOLVANE_BENCH_NS=1 unshare -Urpf --mount-proc "$0" "$@"
fi

for program in solvaned solvaned-baseline solvane-board spiWrite; do
  if [ ! -x "$bin/$program" ]; then
    echo "bench: $bin/$program is missing; run \"make bench\"" >&2
    exit 1
  fi
done

work=$(mktemp -d /tmp/solvane-bench.XXXXXX)
board_pid=
daemon_pid=
cleanup() {
  if [ -n "$daemon_pid" ]; then kill -KILL -- "-$daemon_pid" 2>/dev/null || true; fi
  if [ -n "$board_pid" ]; then kill -TERM "$board_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Fields 14-17 of /proc/<pid>/stat: utime stime cutime cstime, in ticks.
cpu_ticks() {
  local stat
  read -r stat <"/proc/$1/stat"
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo "${12} ${13} ${14} ${15}"
}

last_pid() {
  if [ -r /proc/sys/kernel/ns_last_pid ] && [ -n "${SOLVANE_BENCH_NS:-}" ]; then
    local pid
    read -r pid </proc/sys/kernel/ns_last_pid
    echo "$pid"
  else
    echo -1
  fi
}

# One daemon on a fresh board; leaves its figures in $work/<name>.*
measure() {
  local name=$1 root=$work/$1
  "$bin/solvane-board" create "$root" --bin-dir "$bin" >/dev/null
  "$bin/solvane-board" run "$root" --latency-log "$root/board/latency" >"$root/board/board.out" 2>&1 &
  board_pid=$!
  for _ in $(seq 100); do
    [ -S "$root/board/ctl" ] && break
    sleep 0.1
  done
  (cd "$root/usr/bin/Solvane" &&
    exec setsid env -i SOLVANE_ROOT="$root" PATH="$root/board/tools" TZ=UTC \
      "$bin/$name" >"$root/board/daemon.out" 2>&1) &
  daemon_pid=$!
  sleep "$warmup"
  local worker
  read -r worker _ <"/proc/$daemon_pid/task/$daemon_pid/children" || true

  # The bench's own processes in the window: the command substitutions of
  # pid0 (counted by pid1's read), w0 and b0, the sleep, and pid1's.
  local own_forks=4
  local pid0 pid1 t0 t1 w0 w1 b0 b1 edges
  edges=$(wc -l <"$root/board/latency")
  pid0=$(last_pid)
  t0=$EPOCHREALTIME
  w0=$(cpu_ticks "$worker")
  b0=$(cpu_ticks "$board_pid")
  sleep "$seconds"
  pid1=$(last_pid)
  t1=$EPOCHREALTIME
  w1=$(cpu_ticks "$worker")
  b1=$(cpu_ticks "$board_pid")
  # RSS first, then the peak (the status file lists the peak first).
  awk '$1 == "VmRSS:" { rss = $2 } $1 == "VmHWM:" { hwm = $2 } END { print rss, hwm }' \
    "/proc/$worker/status" >"$work/$name.rss"

  kill -KILL -- "-$daemon_pid" 2>/dev/null || true
  wait "$daemon_pid" 2>/dev/null || true
  daemon_pid=
  kill -TERM "$board_pid" 2>/dev/null || true
  wait "$board_pid" 2>/dev/null || true
  board_pid=

  # Pulses of the window whose control word was written.
  tail -n +"$((edges + 1))" "$root/board/latency" | awk -v end="${t1/./}" '$1 / 1000 <= end' >"$work/$name.latency"
  local handled
  handled=$(awk '$4 >= 0' "$work/$name.latency" | wc -l)
  local calls
  calls=$(awk -v from="$t0" -v to="$t1" '$1 >= from && $1 < to' "$root/board/log" | wc -l)
  if [ "$pid0" -ge 0 ]; then pid1=$((pid1 - own_forks)); fi
  echo "$t0 $t1 $w0 $w1 $b0 $b1 $pid0 $pid1 $handled $calls" >"$work/$name.raw"
}

# The CPU one call of a stand-in costs, from 20 calls of ntptime.
stand_in_cost() {
  local root=$work/solvaned
  times >"$work/times0"
  for _ in $(seq 20); do PATH="$root/board/tools" SOLVANE_ROOT="$root" ntptime >/dev/null 2>&1 || true; done
  times >"$work/times1"
  { tail -n 1 "$work/times0"; tail -n 1 "$work/times1"; } | awk '
    function s(t,    p) { split(t, p, "m"); return p[1] * 60 + p[2] }
    NF == 2 { total[++n] = s($1) + s($2) }
    END { printf "%.2f", (total[2] - total[1]) * 1000 / 20 }'
}

echo "bench: ${seconds} s per daemon after ${warmup} s of start-up, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
measure solvaned
measure solvaned-baseline
cost=$(stand_in_cost)

tick=$(getconf CLK_TCK)
report() {
  local name
  for name in solvaned solvaned-baseline; do
    read -r t0 t1 w0u w0s w0cu w0cs w1u w1s w1cu w1cs b0u b0s _ _ b1u b1s _ _ p0 p1 handled calls <"$work/$name.raw"
    read -r rss hwm <"$work/$name.rss"
    local lat=$work/$name.latency
    local first loaded control loaded90
    first=$(awk '$2 >= 0 {print ($2 - $1) / 1e6}' "$lat" | sort -n | awk '{v[NR]=$1} END {if (NR) printf "%.2f", v[int((NR+1)/2)]; else print "n/a"}')
    loaded=$(awk '$3 >= 0 {print ($3 - $1) / 1e6}' "$lat" | sort -n | awk '{v[NR]=$1} END {if (NR) printf "%.2f", v[int((NR+1)/2)]; else print "n/a"}')
    loaded90=$(awk '$3 >= 0 {print ($3 - $1) / 1e6}' "$lat" | sort -n | awk '{v[NR]=$1} END {if (NR) printf "%.2f", v[int(NR*0.9+0.999)]; else print "n/a"}')
    control=$(awk '$4 >= 0 {print ($4 - $1) / 1e6}' "$lat" | sort -n | awk '{v[NR]=$1} END {if (NR) printf "%.2f", v[int((NR+1)/2)]; else print "n/a"}')
    awk -v name="$name" -v t0="$t0" -v t1="$t1" -v tick="$tick" -v h="$handled" \
      -v own=$((w1u + w1s - w0u - w0s)) -v kids=$((w1cu + w1cs - w0cu - w0cs)) \
      -v board=$((b1u + b1s - b0u - b0s)) -v p0="$p0" -v p1="$p1" -v calls="$calls" \
      -v first="$first" -v loaded="$loaded" -v loaded90="$loaded90" -v control="$control" \
      -v rss="$rss" -v hwm="$hwm" 'BEGIN {
        if (h < 1) h = 1
        printf "%s", name
        printf " %d %.3f %.3f %.3f", h, own / tick * 100 / h, kids / tick * 100 / h, board / tick * 100 / h
        if (p0 < 0) printf " n/a"; else printf " %.2f", (p1 - p0) / h
        printf " %.2f %s %s %s %s %d %d\n", calls / h, first, loaded, loaded90, control, rss, hwm
      }'
  done >"$work/rows"

  awk -v cost="$cost" '
    { for (i = 1; i <= NF; i++) v[NR, i] = $i }
    function row(label, i, unit,    a, b) {
      a = v[1, i]; b = v[2, i]
      printf "%-44s %12s %12s", label, a, b
      if (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && b + 0 > 0) printf " %8.2f", a / b; else printf " %8s", "-"
      printf "  %s\n", unit
    }
    END {
      printf "%-44s %12s %12s %8s\n", "per handled second", "solvaned", "baseline", "ratio"
      row("handled seconds measured", 2, "")
      row("worker CPU, own", 3, "% of a core")
      row("worker CPU, children (sh, stand-ins)", 4, "% of a core")
      row("board process CPU", 5, "% of a core")
      row("processes started", 6, "")
      row("stand-in calls", 7, "")
      row("edge -> first register access, median", 8, "ms")
      row("edge -> time loaded (reg 11), median", 9, "ms")
      row("edge -> time loaded (reg 11), 90th pct", 10, "ms")
      row("edge -> control word written, median", 11, "ms")
      row("worker RSS at the end", 12, "KiB")
      row("worker peak RSS", 13, "KiB")
      printf "one stand-in call (ntptime): %s ms CPU\n", cost
    }' "$work/rows"
}
report
