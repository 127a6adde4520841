#!/usr/bin/env bash
# Speed of the receipt, as ratios against floors measured in the same run:
#   1. painting one frame of the receipt of the busiest day of a transcript
#      home, against plain QPainter::drawText of the same texts into an image
#      of the same size (target: at most 3)
#   2. `tovik --shot --demo` as a whole command, against a plain Qt program
#      that renders one 404-point widget to two PNG files (target: at most 1.5)
#
#   scripts/bench-receipt.sh                 the generated medium corpus (needs gen-corpus)
#   scripts/bench-receipt.sh --home ~        your own history
#
# Options:
#   --home DIR        the home to read (DIR/.claude/projects); default: the generated corpus
#   --corpus DIR      where to generate the corpus (default ${TMPDIR:-/tmp}/tovik-bench-corpus)
#   --date YYYY-MM-DD the day to paint (default: the busiest of the home's last 30 days)
#   --build DIR       an optimised build with the Qt module (default build/bench-receipt)
#   --rounds N        rounds of each row (default 21)
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
home=""
corpus="${TMPDIR:-/tmp}/tovik-bench-corpus"
date=""
build="$repo/build/bench-receipt"
rounds=21

while [ $# -gt 0 ]; do
  case "$1" in
    --home) home="$2"; shift 2 ;;
    --corpus) corpus="$2"; shift 2 ;;
    --date) date="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench-receipt.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done

targets=(tovik tovik_ui bench_interleave bench_receipt_paint bench_shot_floor)
if [ ! -x "$build/bin/bench_receipt_paint" ] || [ ! -x "$build/bin/bench_shot_floor" ] ||
   [ ! -x "$build/bin/tovik" ] || [ ! -x "$build/bin/bench_interleave" ]; then
  echo "Building into $build ..." >&2
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVIK_BUILD_BENCH=ON \
    -DTOVIK_WITH_QT=ON -DTOVIK_BUILD_TESTS=OFF -DTOVIK_WARNINGS_AS_ERRORS=OFF >/dev/null
fi
cmake --build "$build" --target "${targets[@]}" >/dev/null

if [ -z "$home" ]; then
  generator="$repo/../shared/tools/gen-corpus"
  [ -x "$generator" ] || { echo "bench-receipt.sh: no --home given and no gen-corpus at $generator" >&2; exit 2; }
  stamp="$corpus/.tovik-bench-corpus"
  recipe="medium seed 1 end 2026-12-15"
  if [ "$(cat "$stamp" 2>/dev/null)" != "$recipe" ]; then
    echo "Generating the corpus in $corpus ..." >&2
    "$generator" --out "$corpus" --scale medium --seed 1 --end 2026-12-15 --force >/dev/null
    echo "$recipe" > "$stamp"
  fi
  home="$corpus"
  export TZ=UTC
  last="2026-12-15"
else
  last="$(date +%F)"
fi
export CLAUDE_CONFIG_DIR="$home/.claude"

# The busiest day: the most receipt lines among the last 30 days.
if [ -z "$date" ]; then
  best=-1
  for i in $(seq 0 29); do
    day="$(date -d "$last - $i day" +%F)"
    lines="$("$build/bin/tovik" --date="$day" | grep -c '^  ' || true)"
    if [ "$lines" -gt "$best" ]; then best="$lines"; date="$day"; fi
  done
fi

echo "1. One frame of the receipt of $date against drawText of its texts"
"$build/bin/bench_receipt_paint" --date="$date" --rounds="$rounds" | sed 's/^/   /'

echo "2. tovik --shot --demo against a plain Qt program writing one widget to two PNGs"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bin/bench_interleave" -r "$rounds" -w 2 -- \
  "$build/bin/bench_shot_floor" "$work" --- \
  "$build/bin/tovik" --shot --demo --out="$work" |
  awk -F'\t' '{ name = ($1 == 0) ? "floor          " : "tovik --shot   ";
                printf "   %s %7.1f ms   ratio %.2f (IQR %.2f-%.2f)%s\n", name, $2 * 1000, $5, $6, $7,
                       ($1 == 0) ? "" : "   (target <= 1.5)" }'
