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

hits=$(find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' | sort | while read -r file; do
  case "$file" in
    platform/* | board/* | sim/* | soak/* | testing/*) continue ;;
  esac
  # Comments say what a line does; only code counts.
  sed 's|//.*$||' "$file" | grep -noE "$calls" | while IFS= read -r hit; do
    call=$(printf '%s' "$hit" | cut -d: -f2- | sed 's/($//; s/^[^A-Za-z_:#]*//')
    printf '%s: %s\n' "$file" "$call"
  done
done | sort -u)

# Says each line of the list $1 that the list $2 lacks, with the printf
# format $3; fails when there is one.
lines_missing() {
  missing=0
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    printf '%s\n' "$2" | grep -qxF "$line" && continue
    printf "$3\n" "$line"
    missing=1
  done <<EOF
$1
EOF
  return $missing
}

status=0
lines_missing "$hits" "$exceptions" "%s reaches the file system past the platform's Files" || status=1
lines_missing "$exceptions" "$hits" "exception no longer needed, remove it: %s" || status=1
exit $status
