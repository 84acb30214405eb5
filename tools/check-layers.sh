#!/bin/sh
# Fails when a file of src/ includes a file of a layer above its own.
#
# The daemon's layers, lowest first (docs/architecture.md):
#   platform < process < hw < settings = storage < timing < status
#   < telemetry = reference < panel < daemon
# Beside them: board (the simulated board; platform only). Above them all:
# sim, soak and testing, which may include any layer. No daemon layer
# includes board, sim, soak or testing.
#
# Usage: tools/check-layers.sh [SRC_DIR]   (default: src/ beside tools/)
set -eu

src=${1:-$(dirname "$0")/../src}
cd "$src"

# Upward includes that stand for now, each with its reason beside it. A
# line is "including-file included-file". None stands today.
exceptions='
'

find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' | sort | while read -r file; do
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" | while read -r target; do
    printf '%s %s\n' "$file" "$target"
  done
done | awk -v exceptions="$exceptions" '
  function rank(folder) {
    if (folder == "platform") return 0
    if (folder == "process") return 1
    if (folder == "hw") return 2
    if (folder == "settings" || folder == "storage") return 3
    if (folder == "timing") return 4
    if (folder == "status") return 5
    if (folder == "telemetry" || folder == "reference") return 6
    if (folder == "panel") return 7
    if (folder == "daemon") return 8
    if (folder == "board") return 100    # beside the daemon: a stack of its own
    if (folder == "sim" || folder == "soak" || folder == "testing") return 200
    return -1
  }
  BEGIN {
    n = split(exceptions, lines, "\n")
    for (i = 1; i <= n; ++i) if (lines[i] != "") allowed[lines[i]] = 1
    bad = 0
  }
  {
    from = $1; to = $2
    split(from, a, "/"); split(to, b, "/")
    if (b[2] == "") next                  # a header of no layer folder
    fr = rank(a[1]); tr = rank(b[1])
    if (tr < 0) next                      # not a file of src/
    if (fr < 0) { printf "%s: folder %s has no layer\n", from, a[1]; bad = 1; next }
    if (fr == 200) next                   # sim, soak, testing stand above all
    upward = 0
    if (fr == 100) upward = (tr != 100 && tr != 0)   # the board: itself and platform
    else upward = (tr > fr)
    if (!upward) next
    if ((from " " to) in allowed) { used[from " " to] = 1; next }
    printf "%s includes %s: layer %s is above layer %s\n", from, to, b[1], a[1]
    bad = 1
  }
  END {
    for (e in allowed) if (!(e in used)) {
      printf "exception no longer needed, remove it: %s\n", e
      bad = 1
    }
    exit bad
  }'
