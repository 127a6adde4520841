#!/usr/bin/env bash
# Writes a transcript home whose cost is the listing, not the reading: many
# transcripts last changed long before the day, spread over the projects,
# beside a few small transcripts of the day itself. Each project folder also
# holds a folder per old session and a stray non-transcript file, as real
# ones do.
#
#   scripts/gen-listing-home.sh --out DIR [--day YYYY-MM-DD] [--old N] [--projects P] [--new M]
#
#   --out DIR         the home to write (DIR/.claude/projects); replaced if it exists
#   --day YYYY-MM-DD  the day of the new transcripts (default 2026-12-15)
#   --old N           transcripts changed 30 days before the day (default 5000)
#   --projects P      project folders (default 20)
#   --new M           transcripts of the day, one per project while they last (default 8)
#
# Then, for example:
#   HOME=DIR CLAUDE_CONFIG_DIR=DIR/.claude TZ=UTC build/bench/bin/tovik --date=2026-12-15
set -euo pipefail

out=""
day="2026-12-15"
old=5000
projects=20
new=8

while [ $# -gt 0 ]; do
  case "$1" in
    --out) out="$2"; shift 2 ;;
    --day) day="$2"; shift 2 ;;
    --old) old="$2"; shift 2 ;;
    --projects) projects="$2"; shift 2 ;;
    --new) new="$2"; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "gen-listing-home.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done
[ -n "$out" ] || { echo "gen-listing-home.sh: --out DIR is needed" >&2; exit 2; }
[ "$projects" -gt 0 ] || { echo "gen-listing-home.sh: --projects must be positive" >&2; exit 2; }
date -d "$day" +%F >/dev/null 2>&1 || { echo "gen-listing-home.sh: bad --day $day" >&2; exit 2; }

rm -rf "$out"
root="$out/.claude/projects"
mkdir -p "$root"
old_stamp="$(date -u -d "$day -30 days 12:00" +%Y%m%d%H%M.%S)"
old_day="$(date -u -d "$day -30 days" +%F)"

# One user prompt and one assistant answer at the given UTC time.
lines() {  # session, day, hh:mm
  local id="$1" when="$2T$3:00.000Z"
  printf '{"type":"user","sessionId":"%s","cwd":"/home/user/code","message":{"role":"user","content":"Tidy the parser module in %s"},"uuid":"u-%s-%s","timestamp":"%s"}\n' \
    "$id" "$id" "$id" "$3" "$when"
  printf '{"type":"assistant","sessionId":"%s","message":{"role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"text","text":"Done."}],"usage":{"input_tokens":10,"output_tokens":120}},"uuid":"a-%s-%s","timestamp":"%s"}\n' \
    "$id" "$id" "$3" "$when"
}

for ((p = 0; p < projects; p++)); do
  printf -v folder '%s/-home-user-code-project-%02d' "$root" "$p"
  mkdir -p "$folder"
  printf 'not a transcript\n' > "$folder/notes.txt"
done

# The old transcripts, round-robin over the projects; every tenth one with a
# session folder beside it.
old_files=()
old_dirs=()
for ((i = 0; i < old; i++)); do
  printf -v folder '%s/-home-user-code-project-%02d' "$root" "$((i % projects))"
  printf -v id 'old-%06d' "$i"
  lines "$id" "$old_day" "09:30" > "$folder/$id.jsonl"
  old_files+=("$folder/$id.jsonl")
  if ((i % 10 == 0)); then
    old_dirs+=("$folder/$id/subagents")
    old_files+=("$folder/$id")
  fi
done
old_files+=("$root"/*/notes.txt)
if [ "${#old_dirs[@]}" -gt 0 ]; then
  printf '%s\0' "${old_dirs[@]}" | xargs -0 mkdir -p
fi
if [ "${#old_files[@]}" -gt 0 ]; then
  printf '%s\0' "${old_files[@]}" | xargs -0 touch -t "$old_stamp"
fi

# The day's transcripts: a short morning of prompts each.
for ((i = 0; i < new; i++)); do
  printf -v folder '%s/-home-user-code-project-%02d' "$root" "$((i % projects))"
  printf -v id 'new-%04d' "$i"
  {
    for ((h = 9; h < 12; h++)); do
      for m in 05 25 45; do lines "$id" "$day" "$h:$m"; done
    done
  } > "$folder/$id.jsonl"
  touch -d "$day 12:00 UTC" "$folder/$id.jsonl"
done

echo "wrote $out: $old old and $new new transcripts in $projects projects"
