#!/usr/bin/env bash
# Peak resident memory of a year's statement over a large synthetic corpus,
# and of days whose transcripts hold giant lines:
#   - one 300 MB line (held once, no more);
#   - a 1 GiB transcript with one 600 KB line near its start (memory follows
#     the longest line, not the file);
#   - a 2 GiB sparse file, NUL bytes without a line feed, after good records
#     (skipped while streaming, never held);
#   - two files of one 200 MB prompt each, under a 4 GiB address-space limit
#     (ulimit -v): both sessions must count.
#
#   scripts/measure-memory.sh [tovik-binary]
#   scripts/measure-memory.sh --lines-only [tovik-binary]   the giant-line cases only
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

lines_only=0
if [ "${1:-}" = "--lines-only" ]; then
  lines_only=1
  shift
fi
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

report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0

if [ "$lines_only" = 0 ]; then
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
  if [ "$peak_mb" -gt "$limit_mb" ]; then
    echo "peak resident memory is above the limit" >&2
    status=1
  fi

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

# The peak resident set of one run over a home, in MB; the output goes to
# $home.out.
peak_mb() {
  local home="$1"; shift
  env -i PATH="$PATH" HOME="$home" TZ=UTC /usr/bin/time -v "$binary" "$@" > "$home.out" 2> "$report" || true
  local kb
  kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$report")
  echo $(( (kb + 1023) / 1024 ))
}
day=2026-12-15
prompt() {  # a prompt record at $1 (HH:MM:SS) saying $2
  printf '{"type":"user","message":{"role":"user","content":"%s"},"timestamp":"%sT%s.000Z"}\n' "$2" "$day" "$1"
}
check_sessions() {  # home, expected number of prompt lines in the receipt's projects
  local found
  found=$(grep -c '^  • ' "$1.out" || true)
  if [ "$found" -lt "$2" ]; then
    echo "  only $found of $2 receipt lines were printed:" >&2
    sed 's/^/    /' "$1.out" >&2
    grep -i 'tovik:' "$report" | sed 's/^/    /' >&2 || true
    status=1
  fi
}

# A 1 GiB transcript whose longest line (600 KB) is near its start.
long_home="$giant_home/long"
folder="$long_home/.claude/projects/-home-user-long"
mkdir -p "$folder"
{
  prompt 09:00:00 "Start the long session"
  printf '{"type":"user","message":{"role":"user","content":"Paste: %s"},"timestamp":"%sT09:01:00.000Z"}\n' \
    "$(head -c $((600 << 10)) /dev/zero | tr '\0' 'p')" "$day"
  filler=$(printf '{"type":"system","content":"%s","timestamp":"%sT09:02:00.000Z"}' "$(head -c 900 /dev/zero | tr '\0' 'f')" "$day")
  yes "$filler" | head -c $((1 << 30)) || true  # yes ends on a closed pipe
  echo
  prompt 17:00:00 "End the long session"
} > "$folder/s.jsonl"
long_mb=$(peak_mb "$long_home" --date=$day)
check_sessions "$long_home" 1
echo "1 GiB file, longest line 600 KB: peak RSS $long_mb MB (limit 64 MB)"
[ "$long_mb" -le 64 ] || { echo "memory follows the file, not its longest line" >&2; status=1; }
rm -rf "$long_home" "$long_home.out"

# A 2 GiB sparse file: NUL bytes without a line feed after good records.
sparse_home="$giant_home/sparse"
folder="$sparse_home/.claude/projects/-home-user-sparse"
mkdir -p "$folder"
{ prompt 09:00:00 "Before the hole"; prompt 17:00:00 "Still before the hole"; } > "$folder/s.jsonl"
truncate -s 2G "$folder/s.jsonl"
sparse_mb=$(peak_mb "$sparse_home" --date=$day)
check_sessions "$sparse_home" 1
echo "2 GiB sparse file without a line feed: peak RSS $sparse_mb MB (limit 64 MB)"
[ "$sparse_mb" -le 64 ] || { echo "the run of NUL bytes was held" >&2; status=1; }
rm -rf "$sparse_home" "$sparse_home.out"

# Two files of one 200 MB prompt each, read at the same time, under a 4 GiB
# address-space limit.
two_home="$giant_home/two"
for name in alpha beta; do
  folder="$two_home/.claude/projects/-home-user-$name"
  mkdir -p "$folder"
  # The giant prompt is the session's only one: when it is lost, so is the
  # session.
  {
    printf '{"type":"user","message":{"role":"user","content":"Review this %s dump: ' "$name"
    head -c $((200 << 20)) /dev/zero | tr '\0' 'd'
    printf '"},"timestamp":"%sT10:00:00.000Z"}\n' "$day"
  } > "$folder/s.jsonl"
done
two_mb=$( (ulimit -v 4194304; peak_mb "$two_home" --date=$day) )
check_sessions "$two_home" 2
if ! grep -qx 'home-user-alpha' "$two_home.out" || ! grep -qx 'home-user-beta' "$two_home.out"; then
  echo "a session with a 200 MB prompt was lost under the 4 GiB limit" >&2
  status=1
fi
if grep -q 'not enough memory' "$report"; then
  echo "a 200 MB prompt was not read under the 4 GiB limit" >&2
  status=1
fi
echo "two 200 MB prompts under ulimit -v 4 GiB: peak RSS $two_mb MB (limit 900 MB)"
[ "$two_mb" -le 900 ] || { echo "a 200 MB prompt costs too much to read" >&2; status=1; }
rm -rf "$two_home" "$two_home.out"

exit "$status"
