#!/usr/bin/env bash
# The history store's fixed costs: opening this machine's store and every
# machine's library and listing what they hold, on a store of thousands of
# sources, as ratios to listing and stat-ing the same number of live files
# (what every run's change check pays anyway), measured in the same rounds.
# Also the time of the first run's one put of every source and the store's
# size against the raw blobs.
#
#   scripts/bench-history.sh                  synthetic transcript-like blobs
#   scripts/bench-history.sh --blobs DIR      the *.jsonl files under DIR as blobs (cycled)
#   scripts/bench-history.sh --sources 20000 --rounds 31
#
# Options:
#   --build DIR   the build folder (default build/bench-history)
#   anything else is passed to bench_history
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$repo/build/bench-history"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) args+=("$1"); shift ;;
  esac
done

if [ ! -x "$build/bin/bench_history" ]; then
  echo "Building into $build ..." >&2
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVIK_BUILD_BENCH=ON \
    -DTOVIK_WITH_QT=OFF -DTOVIK_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target bench_history >/dev/null
exec "$build/bin/bench_history" "${args[@]}"
