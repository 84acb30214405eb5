#!/bin/bash
# Installs the Debian packages a make target needs and this machine lacks,
# only those. Used by the Makefile's targets (each names its profile) and by
# .ci/run (profile "ci", everything CI runs).
#
#   tools/setup.sh [--dry-run] PROFILE...
#
# Profiles: build (= run, bench, soak: compiler, CMake, GoogleTest, the
# JSON library, the time zone database for the simulation's --tz), test and
# sim (+ gnuplot, for the simulation's pictures), page (+ Chromium), sanitize,
# fuzz (+ clang
# and libFuzzer), deb (+ dpkg-dev, lintian), cross (+ the ARM cross
# compilers, qemu-user, GoogleTest's sources), prom (+ Prometheus and the node
# exporter), ci (every package .ci/run's steps use).
#
# A package counts as present when the file or program it is needed for is
# there (a probe per package below), so tools installed another way are
# used as they are. With nothing missing it prints nothing. As root with
# apt-get it runs "apt-get update" and "apt-get install" for the missing
# packages; otherwise it stops with one line naming the install command.
# --dry-run prints that command instead of running it.
#
# SOLVANE_SETUP_ROOT, when set, is put in front of every probed file (the
# script's own test looks at a fake machine through it and a fake PATH).
# Only shell builtins and the programs "id" and "apt-get" are used, both
# found along PATH.
set -euo pipefail

# package:probe. A probe is a program name or an absolute file pattern.
readonly -a BUILD=(
  "cmake:cmake" "make:make" "g++:g++"
  "libgtest-dev:/usr/include/gtest/gtest.h" "libgmock-dev:/usr/include/gmock/gmock.h"
  "nlohmann-json3-dev:/usr/include/nlohmann/json.hpp"
  "tzdata:/usr/share/zoneinfo/Europe/Berlin"
)
readonly -a PLOT=("gnuplot-nox:gnuplot")
readonly -a PAGE=("chromium:/usr/bin/chromium")
readonly -a FUZZ=(
  "clang:clang++"
  "libclang-rt-14-dev:/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a"
)
readonly -a DEB=("dpkg-dev:dpkg-shlibdeps" "lintian:lintian")
readonly -a CROSS=(
  "g++-arm-linux-gnueabihf:arm-linux-gnueabihf-g++" "g++-aarch64-linux-gnu:aarch64-linux-gnu-g++"
  "qemu-user:qemu-arm" "googletest:/usr/src/googletest/CMakeLists.txt"
)
readonly -a PROM=("prometheus:promtool" "prometheus-node-exporter:prometheus-node-exporter")

say() { printf 'setup: %s\n' "$*" >&2; }

# The package:probe entries of one profile.
entries_of() {
  case "$1" in
    build | run | bench | soak | sanitize) printf '%s\n' "${BUILD[@]}" ;;
    test | sim) printf '%s\n' "${BUILD[@]}" "${PLOT[@]}" ;;
    page) printf '%s\n' "${BUILD[@]}" "${PAGE[@]}" ;;
    fuzz) printf '%s\n' "${BUILD[@]}" "${FUZZ[@]}" ;;
    deb) printf '%s\n' "${BUILD[@]}" "${DEB[@]}" ;;
    cross) printf '%s\n' "${BUILD[@]}" "${DEB[@]}" "${CROSS[@]}" ;;
    prom) printf '%s\n' "${PROM[@]}" ;;
    ci) printf '%s\n' "${BUILD[@]}" "${PLOT[@]}" "${PAGE[@]}" "${FUZZ[@]}" "${DEB[@]}" "${CROSS[@]}" "${PROM[@]}" ;;
    *) return 1 ;;
  esac
}

present() {
  local probe=$1
  if [[ $probe == /* ]]; then
    compgen -G "${SOLVANE_SETUP_ROOT:-}$probe" >/dev/null
  else
    command -v "$probe" >/dev/null
  fi
}

dry_run=0
profiles=()
for word in "$@"; do
  case "$word" in
    --dry-run) dry_run=1 ;;
    -*) say "unknown option $word"; exit 2 ;;
    *) profiles+=("$word") ;;
  esac
done
if [ ${#profiles[@]} -eq 0 ]; then
  say "usage: tools/setup.sh [--dry-run] PROFILE... (build run test sim bench soak sanitize page fuzz deb cross prom ci)"
  exit 2
fi

missing=()
for profile in "${profiles[@]}"; do
  if ! entries=$(entries_of "$profile"); then
    say "unknown profile \"$profile\""
    exit 2
  fi
  while IFS=: read -r package probe; do
    if ! present "$probe" && [[ " ${missing[*]} " != *" $package "* ]]; then missing+=("$package"); fi
  done <<<"$entries"
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi

install="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$dry_run" = 1 ]; then
  say "would run: apt-get update && $install"
  exit 0
fi
if ! command -v apt-get >/dev/null; then
  say "missing ${missing[*]} and no apt-get here; on Debian run as root: apt-get update && $install"
  exit 1
fi
if [ "$(id -u)" != 0 ]; then
  say "missing ${missing[*]}; run as root: apt-get update && $install"
  exit 1
fi

say "installing ${missing[*]} (for ${profiles[*]})"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"

# A probe that still fails would install again at every run: say so now.
still=()
for profile in "${profiles[@]}"; do
  while IFS=: read -r package probe; do
    if ! present "$probe" && [[ " ${still[*]} " != *" $package "* ]]; then still+=("$package"); fi
  done <<<"$(entries_of "$profile")"
done
if [ ${#still[@]} -gt 0 ]; then
  say "installed, but still not found: ${still[*]}"
  exit 1
fi
