#!/bin/sh
# Fails when a file of src/ outside the platform reaches the file system
# itself: above the platform every file is opened, read, written, renamed,
# listed and measured through the platform's Files (src/platform/files.h),
# so the simulation can keep the board root in memory. The simulated board
# (board), the simulation (sim), the soak runner (soak) and the test helpers
# (testing) are not the daemon and may use the host's files.
#
# Usage: tools/check-files.sh [SRC_DIR]   (default: src/ beside tools/)
set -eu

src=${1:-$(dirname "$0")/../src}
cd "$src"

# Calls that stand, each with its reason beside it. A line is
# "file: call". None but these.
exceptions='
hw/gpio.cpp: ::open
hw/gpio.cpp: ::close
'
# (hw/gpio.cpp: GpioFdOpen and GpioFdClose give a descriptor to poll; the
# daemon watches its input lines through the platform's LineOpener.)

# The system's and the C library's file calls, written as this code base
# writes them (with a leading :: or std::; a member such as Pipe::read or
# the algorithm std::remove is no file call), and the C++ library's file
# streams.
calls='(^|[^A-Za-z0-9_])::(open|openat|creat|close|read|write|pread|pwrite|stat|lstat|fstat|fstatat|statvfs|fstatvfs|access|faccessat|truncate|ftruncate|chmod|fchmod|chown|fchown|unlink|unlinkat|rename|renameat|remove|mkdir|mkdirat|rmdir|link|symlink|readlink|realpath|opendir|fdopendir|readdir|closedir|fsync|fdatasync|mkstemp|mkostemp|fdopen|fopen|freopen|utimes|futimens)\(|std::(fopen|freopen|rename|tmpfile|ifstream|ofstream|fstream|filesystem)\b|(^|[^A-Za-z0-9_.>:])(fopen|freopen|opendir|mkstemp|mkostemp|fdopen|statvfs|open_file)\(|#[[:space:]]*include[[:space:]]*<(fstream|filesystem|dirent\.h|sys/statvfs\.h)>'

find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' | sort | while read -r file; do
  case "$file" in
    platform/* | board/* | sim/* | soak/* | testing/*) continue ;;
  esac
  # Comments say what a line does; only code counts.
  sed 's|//.*$||' "$file" | grep -noE "$calls" | while IFS= read -r hit; do
    call=$(printf '%s' "$hit" | cut -d: -f2- | sed 's/($//; s/^[^A-Za-z_:#]*//')
    printf '%s %s\n' "$file" "$call"
  done
done | awk -v exceptions="$exceptions" '
  BEGIN {
    n = split(exceptions, lines, "\n")
    for (i = 1; i <= n; ++i) if (lines[i] != "") allowed[lines[i]] = 1
    bad = 0
  }
  {
    file = $1; call = $2
    if ((file ": " call) in allowed) { used[file ": " call] = 1; next }
    printf "%s: %s reaches the file system past the platform'"'"'s Files\n", file, call
    bad = 1
  }
  END {
    for (e in allowed) if (!(e in used)) {
      printf "exception no longer needed, remove it: %s\n", e
      bad = 1
    }
    exit bad
  }'
