#!/usr/bin/env bash
# Peak resident memory of a year's statement over a large synthetic corpus,
# and of a day whose transcript is one 300 MB line.
#
#   scripts/measure-memory.sh [tovik-binary]
#
# Generates (once) a year of transcripts with the corpus generator that sits
# beside the repository in shared/tools, runs `tovik --from=… --to=…` over
# the whole year under /usr/bin/time -v, and prints the peak resident set
# size. Exits 1 when it is above TOVIK_MAX_RSS_MB (default 128), the bound
# the README states, or when the giant line is held more than once.
#
# Settings (environment): TOVIK_GEN_CORPUS (the generator), TOVIK_CORPUS_DIR
# (where the corpus goes, default build/memory-corpus: about 6.3 GB),
# CORPUS_SCALE (medium), CORPUS_DAYS (365), CORPUS_END (2026-12-15),
# TOVIK_MAX_RSS_MB (128).
set -euo pipefail
cd "$(dirname "$0")/.."

binary=${1:-build/default/bin/tovik}
generator=${TOVIK_GEN_CORPUS:-../shared/tools/gen-corpus}
corpus=${TOVIK_CORPUS_DIR:-build/memory-corpus}
scale=${CORPUS_SCALE:-medium}
days=${CORPUS_DAYS:-365}
end=${CORPUS_END:-2026-12-15}
limit_mb=${TOVIK_MAX_RSS_MB:-128}

if [ ! -x "$binary" ]; then
  echo "no executable at $binary: build first (cmake --preset default && cmake --build --preset default)" >&2
  exit 2
fi
if [ ! -x /usr/bin/time ]; then
  echo "/usr/bin/time is missing (apt-get install time)" >&2
  exit 2
fi

options="--scale $scale --days $days --seed 1 --end $end"
stamp="$corpus/.options"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$options" ]; then
  if [ ! -x "$generator" ]; then
    echo "no corpus generator at $generator (set TOVIK_GEN_CORPUS)" >&2
    exit 2
  fi
  echo "generating the corpus ($options) in $corpus ..."
  # shellcheck disable=SC2086
  "$generator" --out "$corpus" $options --force --jobs 1
  echo "$options" > "$stamp"
fi

from=$(date -u -d "$end - $((days - 1)) days" +%F)
bytes=$(du -sb "$corpus/.claude/projects" | cut -f1)
files=$(find "$corpus/.claude/projects" -name '*.jsonl' | wc -l)
largest=$(find "$corpus/.claude/projects" -name '*.jsonl' -printf '%s\n' | sort -n | tail -1)

report=$(mktemp)
trap 'rm -f "$report"' EXIT
# The corpus is the whole home: nothing of the real user's is read.
env -i PATH="$PATH" HOME="$(cd "$corpus" && pwd)" TZ=UTC \
  /usr/bin/time -v "$binary" "--from=$from" "--to=$end" > /dev/null 2> "$report"

peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$report")
elapsed=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$report")
peak_mb=$(( (peak_kb + 1023) / 1024 ))
echo "corpus:    $files files, $((bytes / 1000000)) MB, largest file $((largest / 1000000)) MB"
echo "statement: $from to $end"
echo "elapsed:   $elapsed"
echo "peak RSS:  $peak_mb MB (limit $limit_mb MB)"
status=0
if [ "$peak_mb" -gt "$limit_mb" ]; then
  echo "peak resident memory is above the limit" >&2
  status=1
fi

# One line as long as a file can be: it has to be held while it is read,
# but only once.
giant_home=$(mktemp -d)
trap 'rm -f "$report"; rm -rf "$giant_home"' EXIT
mkdir -p "$giant_home/.claude/projects/-home-user-giant"
head -c $((300 << 20)) /dev/zero | tr '\0' 'x' > "$giant_home/.claude/projects/-home-user-giant/s.jsonl"
env -i PATH="$PATH" HOME="$giant_home" TZ=UTC \
  /usr/bin/time -v "$binary" --today > /dev/null 2> "$report"
giant_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$report")
giant_mb=$(( (giant_kb + 1023) / 1024 ))
echo "one 300 MB line: peak RSS $giant_mb MB (limit 400 MB)"
if [ "$giant_mb" -gt 400 ]; then
  echo "the giant line is held more than once" >&2
  status=1
fi
exit "$status"
