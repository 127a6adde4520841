#!/usr/bin/env bash
# Runs Tovik side by side with floors and a peer over one transcript home and
# prints a table of ratios.
#
#   scripts/bench.sh                    the generated medium corpus (needs gen-corpus)
#   scripts/bench.sh --home ~           your own history: today, the last 7 and 90 days
#
# Each row runs its commands in interleaved rounds (bench_interleave) and
# reports the median of the per-round ratios with their interquartile range:
# shared machines drift by a factor of two for minutes, so only a ratio taken
# within one round holds up. The page cache is warmed first. Rows:
#   1. tovik --date=DAY            / rg -c '"type":"user"' over the files Tovik selects for DAY
#   2. tovik --from=WEEK --to=DAY  / the same floor over the files selected for the week
#   3. tovik --from=90D --to=DAY   / rg -c over every transcript
#   4. tovik --help                / a C program that prints one line
#   5. ccusage daily (when found)  / tovik --date=DAY: how many times longer the peer takes
#   6. the peak resident memory of the 90-day statement (median over its rounds)
#   7. tovik --json --date=DAY, --json over the week and over the 90 days /
#      the text command over the same range (the JSON reads the token and
#      hour records that the text leaves unread)
#   8. the history (rows 1 to 7 run with it on, its store warm, as a user's do):
#      a. the 90-day statement read through a warm store / rg -c over every transcript
#      b. 365 days from the store alone (no live transcript) / rg -c over the 90 days' files
#      c. --date=DAY with an empty store on a home of the day's transcripts
#         alone / the same with the history off (c': on the whole corpus,
#         where the first run also stores every other transcript)
#      d. a first full 90-day run, empty store / one plain 90-day read, history off
#      e. the store's size as a share of the raw transcripts (the ratio column)
#   9. tovik --from=365D --to=DAY with a 50 MB history.jsonl beside the
#      transcripts / the same statement without it: (a) a history of the
#      sessions the transcripts hold, (b) one whose first 275 days are in no
#      transcript (sessions with ids and lines without), so the statement
#      holds more
# The table is headed by the CPU model and the vector path the lexer took
# (TOVIK_VECTOR=avx2, sse2 or portable lowers it, to measure the other paths
# on a machine that has more).
# and the peak resident memory of each Tovik run. Rows 1 to 3 are followed by
# a reference row: bench_read_floor over the same files against the same rg,
# the reading and lexing that any exact reader of them does (every line is
# checked before it may count), with no parse and no extraction.
#
# Options:
#   --home DIR        the home to read (DIR/.claude/projects); default: the generated corpus
#   --corpus DIR      where to generate the corpus (default ${TMPDIR:-/tmp}/tovik-bench-corpus)
#   --day YYYY-MM-DD  the day of rows 1 and 5 (default 2026-12-15 on the corpus, else today)
#   --build DIR       the build folder holding bin/tovik and the bench tools (default build/bench)
#   --rounds N        rounds of the quick rows (default 21; row 3 takes half, row 5 a quarter)
#   --ccusage PATH    the ccusage executable (default: $CCUSAGE, else ccusage on PATH)
#   --tz ZONE         time zone of the runs (default UTC on the corpus, else $TZ or the system's)
#   --verbose         also print the median times in milliseconds
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
home=""
corpus="${TMPDIR:-/tmp}/tovik-bench-corpus"
day=""
build="$repo/build/bench"
rounds=21
ccusage="${CCUSAGE:-}"
tz=""
verbose=0

while [ $# -gt 0 ]; do
  case "$1" in
    --home) home="$2"; shift 2 ;;
    --corpus) corpus="$2"; shift 2 ;;
    --day) day="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --ccusage) ccusage="$2"; shift 2 ;;
    --tz) tz="$2"; shift 2 ;;
    --verbose) verbose=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done

for tool in rg find date; do
  command -v "$tool" >/dev/null || { echo "bench.sh: $tool is needed (apt-get install ripgrep)" >&2; exit 2; }
done

# The build: an optimised one with the two helper programs, brought up to
# date on every run (a build left from an older tree would be measured
# instead of this one).
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "Configuring $build ..." >&2
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVIK_BUILD_BENCH=ON \
    -DTOVIK_WITH_QT=OFF -DTOVIK_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target tovik bench_interleave bench_hello bench_read_floor >/dev/null
tovik="$build/bin/tovik"
interleave="$build/bin/bench_interleave"
hello="$build/bin/bench_hello"
floor="$build/bin/bench_read_floor"

# The home: given, or the deterministic medium corpus (534 files, 1.4 GB,
# 90 days ending 2026-12-15, 8 projects).
if [ -z "$home" ]; then
  generator="$repo/../shared/tools/gen-corpus"
  [ -x "$generator" ] || { echo "bench.sh: no --home given and no gen-corpus at $generator" >&2; exit 2; }
  stamp="$corpus/.tovik-bench-corpus"
  recipe="medium seed 1 end 2026-12-15"
  if [ "$(cat "$stamp" 2>/dev/null)" != "$recipe" ]; then
    echo "Generating the corpus in $corpus ..." >&2
    "$generator" --out "$corpus" --scale medium --seed 1 --end 2026-12-15 --force >/dev/null
    echo "$recipe" > "$stamp"
  fi
  home="$corpus"
  day="${day:-2026-12-15}"
  tz="${tz:-UTC}"
fi
home="$(cd "$home" && pwd)"
root="$home/.claude/projects"
[ -d "$root" ] || { echo "bench.sh: no transcripts at $root" >&2; exit 2; }

if [ -n "$tz" ]; then export TZ="$tz"; fi
day="${day:-$(date +%F)}"
week_start="$(date -d "$day -6 days" +%F)"
quarter_start="$(date -d "$day -89 days" +%F)"

# Tovik reads exactly this root; its own folder (hidden projects) lies in the
# same home.
export HOME="$home" CLAUDE_CONFIG_DIR="$home/.claude"
unset XDG_CONFIG_HOME XDG_DATA_HOME
if [ -s "$home/.local/share/Tovik/exclude.txt" ]; then
  echo "note: $home/.local/share/Tovik/exclude.txt hides projects from Tovik but not from the floors" >&2
fi

# The files Tovik selects for a window that starts at the local midnight of
# $1: direct children *.jsonl of the project folders, hidden names skipped,
# modified at or after that instant.
selected() {
  local start
  start="$(date -d "$1 00:00" +%s)"
  find -L "$root" -mindepth 2 -maxdepth 2 -type f -name '*.jsonl' ! -name '.*' ! -path "$root/.*" \
    -newermt "@$((start - 1)).999999999" | LC_ALL=C sort
}

mapfile -t day_files < <(selected "$day")
mapfile -t week_files < <(selected "$week_start")
pattern='"type":"user"'

# Warm the page cache with everything the rows read.
rg -c "$pattern" "$root" >/dev/null 2>&1 || true

# One row: interleaved rounds of two commands. Prints the median of the
# per-round ratio of the second command's time to the first's, its
# interquartile range, both peak RSS (MB) and both median times (ms).
measure() {
  local n="$1"; shift
  "$interleave" -r "$n" -w 2 -- "$@" | awk -F'\t' '
    $1 == 0 { t0 = $2; m0 = $8 }
    $1 == 1 { printf "%.2f\t%.2f-%.2f\t%.1f\t%.1f\t%.1f\t%.1f\n", $5, $6, $7, m0 / 1024, $8 / 1024, t0 * 1000, $2 * 1000 }'
}

rows=()
add_row() {  # name, fields from measure, target, which command is Tovik (1 or 2, 0 for none)
  local name="$1" target="$3" which="$4" ratio spread rss0 rss1 ms0 ms1
  IFS=$'\t' read -r ratio spread rss0 rss1 ms0 ms1 <<<"$2"
  local rss="$rss1"
  [ "$which" = 1 ] && rss="$rss0"
  [ "$which" = 0 ] && rss="-"
  rows+=("$name"$'\t'"$ratio"$'\t'"$spread"$'\t'"$rss"$'\t'"$target"$'\t'"$ms0 / $ms1")
}

if [ "${#day_files[@]}" -gt 0 ]; then
  r="$(measure "$rounds" rg -c "$pattern" "${day_files[@]}" --- "$tovik" --date="$day")"
  add_row "1. --date=$day (${#day_files[@]} files) / rg -c over the same files" "$r" "<= 2" 2
  r="$(measure "$rounds" rg -c "$pattern" "${day_files[@]}" --- "$floor" "${day_files[@]}")"
  add_row "1r. (reference) read and lex only, the same files / rg -c" "$r" "-" 0
else
  echo "note: no transcript was modified since $day; row 1 skipped" >&2
fi
if [ "${#week_files[@]}" -gt 0 ]; then
  r="$(measure "$rounds" rg -c "$pattern" "${week_files[@]}" --- "$tovik" --from="$week_start" --to="$day")"
  add_row "2. --from=$week_start --to=$day (${#week_files[@]} files) / rg -c over the same files" "$r" "<= 2" 2
  r="$(measure "$rounds" rg -c "$pattern" "${week_files[@]}" --- "$floor" "${week_files[@]}")"
  add_row "2r. (reference) read and lex only, the same files / rg -c" "$r" "-" 0
fi
r="$(measure $(( (rounds + 1) / 2 )) rg -c "$pattern" "$root" --- "$tovik" --from="$quarter_start" --to="$day")"
add_row "3. --from=$quarter_start --to=$day / rg -c over every transcript" "$r" "<= 2.5" 2
quarter_rss="$(cut -f4 <<<"$r")"
mapfile -t quarter_files < <(selected "$quarter_start")
if [ "${#quarter_files[@]}" -gt 0 ]; then
  r="$(measure $(( (rounds + 1) / 2 )) rg -c "$pattern" "$root" --- "$floor" "${quarter_files[@]}")"
  add_row "3r. (reference) read and lex only, the files of the 90 days / rg -c" "$r" "-" 0
fi
r="$(measure "$rounds" "$hello" --- "$tovik" --help)"
add_row "4. --help / C hello-world" "$r" "<= 3" 2

if [ -z "$ccusage" ] && command -v ccusage >/dev/null; then ccusage="$(command -v ccusage)"; fi
if [ -n "$ccusage" ]; then
  empty="$(mktemp -d)"
  compact="${day//-/}"
  r="$(measure $(( (rounds + 3) / 4 )) "$tovik" --date="$day" --- \
        env HOME="$empty" "$ccusage" daily --since "$compact" --until "$compact" --offline)"
  # The peer is the second command here, so the ratio is Tovik's speed-up.
  add_row "5. ccusage daily --since $compact --until $compact --offline / --date=$day" "$r" ">= 100" 1
else
  echo "note: ccusage not found (npm install ccusage@20.0.24, then --ccusage PATH); row 5 skipped" >&2
fi

# The JSON document against the text of the same range.
r="$(measure "$rounds" "$tovik" --date="$day" --- "$tovik" --json --date="$day")"
add_row "7a. --json --date=$day / --date=$day" "$r" "<= 1.5" 2
r="$(measure "$rounds" "$tovik" --from="$week_start" --to="$day" --- "$tovik" --json --from="$week_start" --to="$day")"
add_row "7b. --json --from=$week_start --to=$day / the same statement as text" "$r" "<= 1.5" 2
r="$(measure $(( (rounds + 1) / 2 )) "$tovik" --from="$quarter_start" --to="$day" --- \
      "$tovik" --json --from="$quarter_start" --to="$day")"
add_row "7c. --json --from=$quarter_start --to=$day / the same statement as text" "$r" "<= 1.5" 2

# The history. Rows 1 to 7 ran with it on (the default), in $home's own
# history folder, which their warm-up rounds filled. A history switched off
# is a settings file that says so; a history alone is a home without
# transcripts whose history folder is the warm one.
history="$home/.local/share/Tovik/history"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch" ${empty:+"$empty"}' EXIT
mkdir -p "$scratch/off/tovik" "$scratch/alone/.claude/projects" "$scratch/first"
printf '[General]\ntovik.keepHistory=false\n' > "$scratch/off/tovik/tovik.conf"
off=(env XDG_CONFIG_HOME="$scratch/off")
"$tovik" --from="$quarter_start" --to="$day" >/dev/null 2>&1  # the store holds everything
r="$(measure $(( (rounds + 1) / 2 )) rg -c "$pattern" "$root" --- "$tovik" --from="$quarter_start" --to="$day")"
add_row "8a. --from=$quarter_start --to=$day, warm store / rg -c over every transcript" "$r" "<= 0.5" 2
year_start="$(date -d "$day -364 days" +%F)"
if [ "${#quarter_files[@]}" -gt 0 ]; then
  r="$(measure $(( (rounds + 1) / 2 )) rg -c "$pattern" "${quarter_files[@]}" --- \
        env HOME="$scratch/alone" CLAUDE_CONFIG_DIR="$scratch/alone/.claude" TOVIK_HISTORY_DIR="$history" \
        "$tovik" --from="$year_start" --to="$day")"
  add_row "8b. --from=$year_start --to=$day from the store alone / rg -c over the 90 days' files" "$r" "<= 1" 2
fi
# An empty store for every round: the removal runs on both sides.
first=(env TOVIK_HISTORY_DIR="$scratch/first")
# 8c: what keeping the day's transcripts costs in the same pass, on a home
# that holds just them (links to the files --date=DAY reads); 8c': the same
# run on the whole corpus, where an empty store also takes in every other
# transcript (the first run's backfill).
if [ "${#day_files[@]}" -gt 0 ]; then
  for file in "${day_files[@]}"; do
    folder="$scratch/today/.claude/projects/$(basename "$(dirname "$file")")"
    mkdir -p "$folder"
    ln -s "$file" "$folder/$(basename "$file")"
  done
  today=(env CLAUDE_CONFIG_DIR="$scratch/today/.claude")
  r="$(measure "$rounds" sh -c 'rm -rf "$1"; shift; exec "$@"' - "$scratch/first" "${today[@]}" "${off[@]}" "$tovik" --date="$day" --- \
        sh -c 'rm -rf "$1"; shift; exec "$@"' - "$scratch/first" "${today[@]}" "${first[@]}" "$tovik" --date="$day")"
  add_row "8c. --date=$day, empty store, the day's ${#day_files[@]} transcripts / the same, history off" "$r" "<= 1.3" 2
fi
r="$(measure $(( (rounds + 3) / 4 )) sh -c 'rm -rf "$1"; shift; exec "$@"' - "$scratch/first" "${off[@]}" "$tovik" --date="$day" --- \
      sh -c 'rm -rf "$1"; shift; exec "$@"' - "$scratch/first" "${first[@]}" "$tovik" --date="$day")"
add_row "8c'. --date=$day, empty store, every transcript stored on the way / the same, history off" "$r" "-" 2
r="$(measure $(( (rounds + 3) / 4 )) sh -c 'rm -rf "$1"; shift; exec "$@"' - "$scratch/first" "${off[@]}" "$tovik" --from="$quarter_start" --to="$day" --- \
      sh -c 'rm -rf "$1"; shift; exec "$@"' - "$scratch/first" "${first[@]}" "$tovik" --from="$quarter_start" --to="$day")"
add_row "8d. first 90-day run, empty store / the same, history off" "$r" "<= 3" 2
raw_bytes="$(du -sb "$root" | cut -f1)"
store_bytes="$(du -sb "$history" | cut -f1)"
share="$(awk -v s="$store_bytes" -v r="$raw_bytes" 'BEGIN { printf "%.4f", s / r }')"
rows+=("8e. store size / raw transcripts ($((store_bytes / 1000000)) MB / $((raw_bytes / 1000000)) MB)"$'\t'"$share"$'\t'"-"$'\t'"-"$'\t'"<= 0.05"$'\t'"-")

# The prompt history: the same transcripts read through two Claude folders,
# one with a generated 50 MB history.jsonl.
# The store is off here: it would keep these two Claude folders' copies
# of the transcripts anew.
prompt_history="$scratch/prompt-history"
mkdir -p "$prompt_history/plain" "$prompt_history/with"
ln -s "$root" "$prompt_history/plain/projects"
ln -s "$root" "$prompt_history/with/projects"
find -L "$root" -mindepth 2 -maxdepth 2 -type f -name '*.jsonl' -printf '%f\n' | sed 's/\.jsonl$//' \
  > "$prompt_history/stems"
# Sessions of 20 prompts three minutes apart, every fourth prompt with a
# pasted text of 2.5 KB, spread over the 365 days in nine folders: 50 MB.
# The sessions from the instant $1 (ms) on are the corpus's own (the history
# repeats what the transcripts hold); of those before, one in six has no
# session id, as older versions wrote, and the rest are sessions whose
# transcripts are gone.
write_history() {
  awk -v start="$(( $(date -d "$year_start 00:00" +%s) * 1000 ))" -v end="$(( $(date -d "$day 23:59" +%s) * 1000 ))" \
      -v recent="$1" -v bytes=$(( 50 << 20 )) '
    { stems[n++] = $0 }
    END {
      paste = ""
      for (k = 0; k < 40; k++) paste = paste "line " k " of a stack trace or a log the user pasted here\\n"
      sessions = int(bytes / 840 / 20); gap = int((end - start) / sessions); written = 0
      for (k = 0; written < bytes; k++) {
        first = start + k * gap
        project = "/home/user/code/service-" (k % 9)
        if (first >= recent && n > 0) session = stems[k % n]
        else if (k % 6 == 0) session = ""
        else session = "swept-" k
        for (j = 0; j < 20 && written < bytes; j++) {
          display = "Prompt " j " of session " k ": change the handler, run the tests and explain what failed"
          pasted = "{}"
          if (j % 4 == 3) {
            display = display " [Pasted text #1 +40 lines]"
            pasted = "{\"1\":{\"id\":1,\"type\":\"text\",\"content\":\"" paste "\"}}"
          }
          line = "{\"display\":\"" display "\",\"pastedContents\":" pasted ",\"timestamp\":" \
                 sprintf("%.0f", first + j * 180000) ",\"project\":\"" project "\"" \
                 (session == "" ? "" : ",\"sessionId\":\"" session "\"") "}"
          print line
          written += length(line) + 1
        }
      }
    }' "$prompt_history/stems"
}
history_rows() {  # row name, the instant from which the sessions are the corpus's
  write_history "$2" > "$prompt_history/with/history.jsonl"
  local r
  r="$(measure $(( (rounds + 1) / 2 )) "${off[@]}" CLAUDE_CONFIG_DIR="$prompt_history/plain" "$tovik" --from="$year_start" --to="$day" --- \
        "${off[@]}" CLAUDE_CONFIG_DIR="$prompt_history/with" "$tovik" --from="$year_start" --to="$day")"
  add_row "$1. --from=$year_start --to=$day with a $(( $(stat -c %s "$prompt_history/with/history.jsonl") >> 20 )) MB history.jsonl / without it$3" "$r" "${4:-<= 1.3}" 2
}
# 9a: every session of the history is one the transcripts hold: what
# reading the file costs. 9b: the days before the corpus's 90 come from the
# history alone, which adds their sessions to the statement.
history_rows 9a "$(( $(date -d "$year_start 00:00" +%s) * 1000 ))" " (all its sessions in transcripts)"
history_rows 9b "$(( $(date -d "$quarter_start 00:00" +%s) * 1000 ))" " (275 of its days in no transcript)" "-"

# Peak resident memory of the 90-day statement as a row of its own (its
# figure stands in the ratio column).
rows+=("6. peak resident memory of the 90-day statement (MB, median of rounds)"$'\t'"$quarter_rss"$'\t'"-"$'\t'"$quarter_rss"$'\t'"< 150"$'\t'"-")

echo
cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -1)"
echo "$tovik on $home, TZ=${TZ:-system}, $(date -u +%FT%TZ)"
echo "CPU: ${cpu:-unknown} ($(nproc) cores); vector path: $("$floor" --vector-path 2>/dev/null || echo unknown)${TOVIK_VECTOR:+ (TOVIK_VECTOR=$TOVIK_VECTOR)}"
echo "Ratios are medians over interleaved rounds; IQR is their interquartile range."
echo
if [ "$verbose" = 1 ]; then
  echo "| Row | Ratio | IQR | Tovik peak RSS, MB | Target | Median ms (1st / 2nd) |"
  echo "|---|---:|---:|---:|---|---:|"
else
  echo "| Row | Ratio | IQR | Tovik peak RSS, MB | Target |"
  echo "|---|---:|---:|---:|---|"
fi
for row in "${rows[@]}"; do
  IFS=$'\t' read -r name ratio spread rss target ms <<<"$row"
  if [ "$verbose" = 1 ]; then
    echo "| $name | $ratio | $spread | $rss | $target | $ms |"
  else
    echo "| $name | $ratio | $spread | $rss | $target |"
  fi
done
