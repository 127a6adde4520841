#!/usr/bin/env bash
# Following the transcripts as they are written, and Claude Code's status
# line, each against a floor measured in the same run.
#
#   scripts/bench-live.sh [BUILD]     BUILD holds bin/tovik and bin/bench_interleave
#                                     (default build/bench: cmake --preset bench)
#
# The home is the generated medium corpus ending today (needs gen-corpus
# beside the repository, in ../shared/tools), kept in build/bench-live-corpus.
#
# Rows:
#   the tray application showing today while a transcript is written at
#   Claude Code's pace (bench/live_probe.c: realistic lines from the corpus,
#   paced to BYTES in SECONDS, default 20 MB in 60 s, and a new title each
#   time the one before is on the receipt): its CPU time over that minute as a share of one core (target
#   at most 5 %), and how far behind the receipt was (at most 3 s); then its
#   CPU time over IDLE seconds (default 60) with nothing written (0).
#   tovik --status-line against tovik --today on the same home, interleaved
#   rounds (ratio target 1.2); both read standard input from /dev/null.
#   ten tovik --status-line started at once: how many read transcripts
#   (strace), once without a last line kept and once with one (target 2).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
tovik=$(readlink -f "$build/bin/tovik")
interleave=$build/bin/bench_interleave
seconds=${SECONDS_WRITTEN:-60}
bytes=${BYTES:-20000000}
idle=${IDLE:-60}
rounds=${ROUNDS:-15}
[ -x "$tovik" ] || { echo "no $build/bin/tovik: build first" >&2; exit 1; }
[ -x "$interleave" ] || { echo "no $interleave: build first" >&2; exit 1; }
for tool in Xvfb xdotool gcc pkg-config strace; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

corpus=${CORPUS:-$root/build/bench-live-corpus}
today=$(date +%F)
generator=$root/../shared/tools/gen-corpus
recipe="medium seed 1 end $today"
if [ "$(cat "$corpus/.tovik-bench-corpus" 2>/dev/null)" != "$recipe" ]; then
  [ -x "$generator" ] || { echo "bench-live.sh: no gen-corpus at $generator" >&2; exit 2; }
  echo "generating the medium corpus ending $today in $corpus" >&2
  "$generator" --out "$corpus" --scale medium --seed 1 --end "$today" --force >/dev/null
  echo "$recipe" >"$corpus/.tovik-bench-corpus"
fi

work=$(mktemp -d)
live=$corpus/.claude/projects/-home-user-code-live-bench
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work" "$live"
}
trap cleanup EXIT

export HOME=$corpus XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
unset WAYLAND_DISPLAY CLAUDE_CONFIG_DIR QT_QPA_PLATFORM
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/tovik" && chmod 700 "$XDG_RUNTIME_DIR"
# Neither the login item nor the print-out.
printf '[General]\ntovik.loginItemOffered=true\ntovik.lastPrintedDay=%s\n' "$today" >"$XDG_CONFIG_HOME/tovik/tovik.conf"
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# --- The application following a transcript ---------------------------------
gcc -O2 -std=c11 "$root/bench/live_probe.c" -o "$work/live_probe" $(pkg-config --cflags --libs xcb)
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/display")

# The session being written: one prompt of today, titled "Step 0". The
# source of its lines is the corpus's largest transcript.
mkdir -p "$live"
# Its many prompts keep its project first on the receipt, where its line
# stays in one place.
now=$(date -u +%Y-%m-%dT%H:%M:%S.000Z)
{
  printf '{"type":"ai-title","aiTitle":"Step 0"}\n'
  for i in $(seq 1 3000); do
    printf '{"type":"user","message":{"role":"user","content":"Follow the live bench, prompt %d"},"timestamp":"%s"}\n' "$i" "$now"
  done
} >"$live/session.jsonl"
source=$(find "$corpus/.claude/projects" -name '*.jsonl' -size +1M -printf '%s %p\n' | sort -n | tail -n1 | cut -d' ' -f2-)

"$tovik" >"$work/tovik.out" 2>&1 &
tovik_pid=$!
pids+=("$tovik_pid")
for _ in $(seq 200); do
  panel=$(xdotool search --onlyvisible --name '^Tovik receipt' 2>/dev/null | head -n1 || true)
  [ -n "$panel" ] && break
  sleep 0.05
done
[ -n "$panel" ] || { echo "the panel did not appear: $(cat "$work/tovik.out")" >&2; exit 1; }
sleep 3
echo "writing $bytes bytes in $seconds s to a transcript of today, from $(basename "$source")"
before=$(cpu_ticks "$tovik_pid")
started=$(date +%s.%N)
probe=$("$work/live_probe" "$panel" "$live/session.jsonl" "$source" "$seconds" "$bytes") || {
  echo "live_probe failed: $probe" >&2
  exit 1
}
ended=$(date +%s.%N)
after=$(cpu_ticks "$tovik_pid")
echo "  $probe"
echo "  transcript now $(stat -c %s "$live/session.jsonl") bytes"
read -r behind_max behind_median < <(awk '{for (i = 1; i < NF; i++) { if ($i == "behind_max_s") m = $(i + 1); if ($i == "behind_median_s") d = $(i + 1) } } END {print m, d}' <<<"$probe")

# Idle: nothing written.
sleep 5
idle_before=$(cpu_ticks "$tovik_pid")
sleep "$idle"
idle_after=$(cpu_ticks "$tovik_pid")
kill "$tovik_pid"
wait "$tovik_pid" 2>/dev/null || true

echo
echo "| measure | floor | tovik | ratio | target |"
echo "|---|---|---|---|---|"
awk -v t=$((after - before)) -v hz="$hz" -v a="$started" -v b="$ended" 'BEGIN {
  cpu = t / hz; wall = b - a
  printf "| app CPU while a transcript is written (s, against the wall time) | %.1f | %.2f | %.3f | 0.05 |\n", wall, cpu, cpu / wall
}'
echo "| receipt behind the transcript (s, at most; median $behind_median) | | $behind_max | | 3 |"
echo "| app CPU while idle for $idle s (ms) | | $(((idle_after - idle_before) * 1000 / hz)) | | 0 |"

# --- The status line ----------------------------------------------------------
rm -rf "$live"
"$interleave" -r "$rounds" -w 2 -- "$tovik" --today --- "$tovik" --status-line </dev/null | awk -F'\t' '
  $1 == 0 { t0 = $2 }
  $1 == 1 { printf "| tovik --status-line against tovik --today (ms) | %.1f | %.1f | %.2f (%.2f-%.2f) | 1.2 |\n", t0 * 1000, $2 * 1000, $5, $6, $7 }'

# Ten at once: strace shows which of them read the transcripts.
ten_at_once() {
  local i
  rm -f "$work"/sl.*
  for i in $(seq 10); do
    strace -f -qq -e trace=openat -o "$work/sl.$i" "$tovik" --status-line </dev/null >"$work/line.$i" 2>&1 &
  done
  wait
  local readers=0 lines
  # A reading lists the transcript root (through the history too, which
  # answers unchanged transcripts without opening them); a status line that
  # prints the kept line does not.
  for i in $(seq 10); do grep -qF "\"$corpus/.claude/projects\"" "$work/sl.$i" && readers=$((readers + 1)); done
  lines=$(cat "$work"/line.* | sort -u | tr '\n' '|')
  echo "$readers $lines"
}
rm -f "$XDG_RUNTIME_DIR/tovik/status-line.last"
read -r fresh fresh_lines < <(ten_at_once)
read -r kept kept_lines < <(ten_at_once)
echo "| ten tovik --status-line at once, none kept: how many read transcripts | | $fresh | | 2 |"
echo "| ten tovik --status-line at once, a line kept: how many read transcripts | | $kept | | 2 |"
echo "lines printed: ${fresh_lines} ${kept_lines}"
