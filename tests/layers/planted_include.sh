#!/bin/sh
# The layer check must fail, naming the file, when a low layer includes a
# high one: plant such an include in a copy of src/ and run the check on it.
set -eu
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$top/src" "$work/src"
printf '#include "daemon/startup.h"\n' >> "$work/src/platform/clock.h"
if sh "$top/tools/check-layers.sh" "$work/src" > "$work/out" 2>&1; then
  echo "the check passed with platform/clock.h including daemon/startup.h"
  exit 1
fi
grep -q 'platform/clock.h' "$work/out" || { cat "$work/out"; echo "the check did not name the file"; exit 1; }
echo "the planted include was caught"
