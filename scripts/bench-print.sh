#!/usr/bin/env bash
# The receipt's print-out, frame by frame, on Xvfb: the largest and the
# 95th-percentile gap between frames while the paper comes out, against a
# floor drawn in the same run (a band growing along the same curve), and
# against the target of no gap over two frames at 60 Hz (33.3 ms).
#
#   scripts/bench-print.sh [BUILD]     an optimised build with the benchmarks (default
#                                      build/bench-receipt, shared with bench-receipt.sh;
#                                      made when missing)
#
# ROUNDS (default 7) and LOAD_MS (how long reading the new day takes,
# default 220) are passed on. Run it on a quiet machine: the figures are
# times, and two programs sharing a core show in them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench-receipt}
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "Building into $build ..." >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVIK_BUILD_BENCH=ON \
    -DTOVIK_WITH_QT=ON -DTOVIK_BUILD_TESTS=OFF -DTOVIK_WARNINGS_AS_ERRORS=OFF >/dev/null
fi
cmake --build "$build" --target bench_print_frames >/dev/null
bench=$build/bin/bench_print_frames
[ -x "$bench" ] || bench=$build/bench/bench_print_frames
[ -x "$bench" ] || { echo "no bench_print_frames in $build" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb is missing (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/display")
export HOME=$work/home XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=xcb
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

"$bench" --rounds="${ROUNDS:-7}" --load-ms="${LOAD_MS:-220}"
