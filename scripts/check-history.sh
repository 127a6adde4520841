#!/usr/bin/env bash
# Checks that days read through Tovik's history print byte for byte as days
# read from the live transcripts, on a generated corpus in several time zones:
# for the whole range, every active day and every 7-day window, in text,
# Markdown and JSON, when read
#   (a) through an empty store (the first run stores everything),
#   (c) with every other session's transcript deleted,
#   (b) with every transcript deleted (the store alone),
#   (d) from a store made in another time zone, the transcripts deleted.
# The quick part of this runs in ctest (tests/core/history_test.cpp); this
# script runs the long loops.
#
#   scripts/check-history.sh [--scale small|medium] [--home DIR] [--zones "UTC Asia/Kolkata"]
#                            [--build DIR] [--last N]
#
# --home DIR   check DIR/.claude/projects (copied first; the copy is changed)
#              instead of a generated corpus
# --last N     only the windows that end in the last N active days (the
#              medium corpus's 90 days make some 500 runs per zone and way)
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
scale=small
source_home=""
zones="UTC America/New_York Asia/Kolkata"
build="$repo/build/default"
last=0
while [ $# -gt 0 ]; do
  case "$1" in
    --scale) scale="$2"; shift 2 ;;
    --home) source_home="$2"; shift 2 ;;
    --zones) zones="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --last) last="$2"; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "check-history.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
tovik="$build/bin/tovik"
[ -x "$tovik" ] || { echo "check-history.sh: no $tovik (build first)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/tovik-check-history-XXXXXX")"
trap 'rm -rf "$work"' EXIT
corpus="$work/corpus"
if [ -n "$source_home" ]; then
  mkdir -p "$corpus/.claude"
  cp -r "$source_home/.claude/projects" "$corpus/.claude/"
else
  generator="$repo/../shared/tools/gen-corpus"
  [ -x "$generator" ] || { echo "check-history.sh: no gen-corpus at $generator" >&2; exit 2; }
  "$generator" --out "$corpus" --scale "$scale" --seed 3 --end 2026-12-15 --force >/dev/null
fi

home="$work/home"
mkdir -p "$home/off/tovik"
printf '[General]\ntovik.keepHistory=false\n' > "$home/off/tovik/tovik.conf"
run_tovik() {  # run_tovik HISTORY_DIR|off ARGS...
  local store="$1"; shift
  if [ "$store" = off ]; then
    env HOME="$home" CLAUDE_CONFIG_DIR="$home/.claude" XDG_CONFIG_HOME="$home/off" "$tovik" "$@" 2>/dev/null
  else
    env HOME="$home" CLAUDE_CONFIG_DIR="$home/.claude" XDG_CONFIG_HOME="$home/on" TOVIK_HISTORY_DIR="$store" \
      "$tovik" "$@" 2>/dev/null
  fi
}
fresh_copy() {
  rm -rf "$home/.claude"
  mkdir -p "$home/.claude"
  cp -a "$corpus/.claude/projects" "$home/.claude/"
}

# The windows: the whole range, every active day, every 7-day window that
# ends on a day of the range.
fresh_copy
days=($(TZ=UTC run_tovik off --json --from=2000-01-01 --to=2100-12-31 | grep -o '"date":"[0-9-]*"' | cut -d'"' -f4 | sort -u))
[ "${#days[@]}" -gt 0 ] || { echo "check-history.sh: the corpus has no active day" >&2; exit 1; }
first="${days[0]}"
final="${days[${#days[@]}-1]}"
windows=("$(date -d "$first -1 day" +%F) $(date -d "$final +1 day" +%F)")
start=0
[ "$last" -gt 0 ] && [ "${#days[@]}" -gt "$last" ] && start=$(( ${#days[@]} - last ))
for ((i = start; i < ${#days[@]}; i++)); do
  windows+=("${days[i]} ${days[i]}" "$(date -d "${days[i]} -6 days" +%F) ${days[i]}")
done
echo "corpus: $(du -sh "$corpus/.claude/projects" | cut -f1), ${#days[@]} active days, ${#windows[@]} windows," \
     "3 forms, zones: $zones"

outputs() {  # outputs STORE OUT_FILE: every window in every form, one after the other
  local store="$1" out="$2" w from to
  : > "$out"
  for w in "${windows[@]}"; do
    from="${w% *}"; to="${w#* }"
    for form in "" --markdown --json; do
      printf '=== %s %s %s\n' "$from" "$to" "$form" >> "$out"
      if [ "$from" = "$to" ]; then
        run_tovik "$store" ${form:+"$form"} --date="$from" >> "$out"
      else
        run_tovik "$store" ${form:+"$form"} --from="$from" --to="$to" >> "$out"
      fi
    done
  done
}

failures=0
compare() {  # compare NAME EXPECTED GOT
  if cmp -s "$2" "$3"; then
    echo "  ok    $1 ($(grep -c '^===' "$3") outputs, $(wc -c < "$3") bytes)"
  else
    echo "  FAIL  $1: $(diff "$2" "$3" | head -5 | tr '\n' ' ')"
    failures=$((failures + 1))
  fi
}

other_zone() { [ "$1" = UTC ] && echo Pacific/Chatham || echo UTC; }

for zone in $zones; do
  export TZ="$zone"
  echo "$zone:"
  fresh_copy
  outputs off "$work/expected"
  store="$work/store-$RANDOM"
  outputs "$store" "$work/a"
  compare "(a) empty store, then warm" "$work/expected" "$work/a"
  mapfile -t sessions < <(find "$home/.claude/projects" -mindepth 2 -maxdepth 2 -name '*.jsonl' | LC_ALL=C sort)
  for ((i = 0; i < ${#sessions[@]}; i += 2)); do rm -f "${sessions[i]}"; done
  outputs "$store" "$work/c"
  compare "(c) half of ${#sessions[@]} transcripts deleted" "$work/expected" "$work/c"
  rm -rf "$home/.claude/projects"; mkdir -p "$home/.claude/projects"
  outputs "$store" "$work/b"
  compare "(b) every transcript deleted" "$work/expected" "$work/b"
  # (d): stored in another zone.
  fresh_copy
  store="$work/store-$RANDOM"
  TZ="$(other_zone "$zone")" run_tovik "$store" --today >/dev/null
  rm -rf "$home/.claude/projects"; mkdir -p "$home/.claude/projects"
  outputs "$store" "$work/d"
  compare "(d) stored in $(other_zone "$zone"), read here" "$work/expected" "$work/d"
done
[ "$failures" = 0 ] && echo "all equal" || { echo "$failures comparisons differ"; exit 1; }
