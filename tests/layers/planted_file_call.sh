#!/bin/sh
# The file-call check must fail, naming the file, when daemon code above the
# platform opens a file itself: plant such calls in a copy of src/ and run
# the check on it, one kind at a time.
set -eu
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for call in 'int planted() { return ::open("x", 0); }' \
            'void planted() { std::fopen("x", "r"); }' \
            'void planted() { ::unlink("x"); }' \
            'void planted() { opendir("x"); }' \
            '#include <fstream>'; do
  rm -rf "$work/src"
  cp -R "$top/src" "$work/src"
  printf '%s\n' "$call" >> "$work/src/status/status_files.cpp"
  if sh "$top/tools/check-files.sh" "$work/src" > "$work/out" 2>&1; then
    echo "the check passed with status/status_files.cpp holding: $call"
    exit 1
  fi
  grep -q 'status/status_files.cpp' "$work/out" || { cat "$work/out"; echo "the check did not name the file"; exit 1; }
done
# The same call in the platform stands.
rm -rf "$work/src"
cp -R "$top/src" "$work/src"
printf 'void planted() { ::unlink("x"); }\n' >> "$work/src/platform/files.cpp"
sh "$top/tools/check-files.sh" "$work/src" || { echo "the check refused a call inside the platform"; exit 1; }
echo "every planted file call was caught"
