#!/usr/bin/env bash
# How fast the tray application ends on SIGTERM, on Xvfb: while it reads
# today out of a home of many transcripts (scripts/gen-listing-home.sh),
# and idle with that day on screen, against a floor measured in the same
# run: the same program on an empty home, ended after the same wait.
#
#   scripts/bench-quit.sh [BUILD]     BUILD holds bin/tovik (default build/default)
#
# OLD (default 100000) transcripts of earlier days and NEW (default 400) of
# today; ROUNDS (default 7) rounds of each row, each ended after WAITS
# (seconds, default "0.2 0.4 0.6" while loading, 3 when idle). Prints the
# median time to exit, the floor's and their ratio; the target is under
# 0.5 s in every row.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
tovik=$(readlink -f "$build/bin/tovik")
rounds=${ROUNDS:-7}
waits=${WAITS:-0.2 0.4 0.6}
[ -x "$tovik" ] || { echo "no $build/bin/tovik: build first" >&2; exit 1; }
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
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY CLAUDE_CONFIG_DIR XDG_CACHE_HOME

today=$(date +%F)
echo "writing ${OLD:-100000} old and ${NEW:-400} new transcripts"
"$root/scripts/gen-listing-home.sh" --out "$work/busy" --day "$today" --old "${OLD:-100000}" \
  --projects 200 --new "${NEW:-400}" >/dev/null
mkdir -p "$work/empty/.claude/projects"
for home in busy empty; do
  mkdir -p "$work/$home/.config/tovik" "$work/$home/run" && chmod 700 "$work/$home/run"
  # No first start: the same work every round.
  printf '[General]\ntovik.loginItemOffered=true\ntovik.lastPrintedDay=%s\n' "$today" \
    >"$work/$home/.config/tovik/tovik.conf"
done
start=$(date +%s%N)
HOME=$work/busy "$tovik" --today >/dev/null
echo "tovik --today on that home: $((($(date +%s%N) - start) / 1000000)) ms"

# Milliseconds from SIGTERM to the end of the process, started on a home
# and ended after a wait.
quit_ms() {
  local home=$work/$1 wait=$2 pid start end
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home/run "$tovik" >/dev/null 2>"$work/err" &
  pid=$!
  sleep "$wait"
  start=$(date +%s%N)
  if ! kill -TERM "$pid" 2>/dev/null; then
    echo "tovik ended before the signal:" >&2
    cat "$work/err" >&2
    exit 1
  fi
  wait "$pid" || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-22s %10s %10s %8s\n' "ended after" "tovik ms" "floor ms" "ratio"
for wait in $waits 3; do
  busy=() floor=()
  for _ in $(seq "$rounds"); do
    busy+=("$(quit_ms busy "$wait")")
    floor+=("$(quit_ms empty "$wait")")
  done
  b=$(printf '%s\n' "${busy[@]}" | median)
  f=$(printf '%s\n' "${floor[@]}" | median)
  label="${wait} s"
  [ "$wait" = 3 ] && label="3 s (idle)"
  printf '%-22s %10s %10s %8s\n' "$label" "$b" "$f" "$(awk -v b="$b" -v f="$f" 'BEGIN { printf "%.2f", b / (f > 0 ? f : 1) }')"
done
echo "target: every row under 500 ms"
