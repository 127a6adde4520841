#!/usr/bin/env bash
# Speed and resources of the tray application against a floor: a plain Qt
# program with one tray icon and one frameless 404-point window that grabs
# the same hot key (bench/tray_floor.cpp), built here. Both run in turns on
# one Xvfb with a tray (trayer) and no window manager, so the X server
# reports every map of a top-level window (bench/map_probe.c).
#
#   scripts/bench-tray.sh [BUILD]     BUILD holds bin/tovik (default build/default)
#   COMPARE=OTHER_BUILD scripts/bench-tray.sh [BUILD]
#                                     also measures OTHER_BUILD's tovik in every
#                                     round (before or after BUILD's, in turns)
#
# Rows, each the median of ROUNDS rounds (default 7) and the median of the
# per-round ratios:
#   start to panel mapped          tovik with today busy / the floor (and /
#                                  the floor showing a line of text)
#   hot key to panel mapped        xdotool key to the map / the floor
#   resident memory, busy day      VmRSS once today is shown / the floor
#   tovik --toggle to panel mapped the command / tovik's own hot key
# then the CPU time each uses over IDLE seconds (default 60) of idling.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
tovik=$(readlink -f "$build/bin/tovik")
rounds=${ROUNDS:-7}
idle=${IDLE:-60}
[ -x "$tovik" ] || { echo "no $build/bin/tovik: build first" >&2; exit 1; }
other=
if [ -n "${COMPARE:-}" ]; then
  other=$(readlink -f "$COMPARE/bin/tovik")
  [ -x "$other" ] || { echo "no $COMPARE/bin/tovik: build it first" >&2; exit 1; }
fi
for tool in Xvfb trayer xdotool g++ gcc pkg-config; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "building the floor and the probe"
g++ -O2 -std=c++17 -fPIC "$root/bench/tray_floor.cpp" -o "$work/tray_floor" \
  $(pkg-config --cflags --libs Qt6Widgets xcb)
gcc -O2 -std=c11 "$root/bench/map_probe.c" -o "$work/map_probe" $(pkg-config --cflags --libs xcb)

Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/display")
trayer --edge top --align right --widthtype request --height 24 --transparent false >/dev/null 2>&1 &
pids+=($!)
sleep 1

# A busy today: 24 projects, 6 sessions each, a dozen edits and commands a session.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
unset WAYLAND_DISPLAY CLAUDE_CONFIG_DIR QT_QPA_PLATFORM
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/tovik" && chmod 700 "$XDG_RUNTIME_DIR"
today=$(date +%F)
# Neither the login item nor the print-out: the same work every round.
printf '[General]\ntovik.loginItemOffered=true\ntovik.lastPrintedDay=%s\n' "$today" >"$XDG_CONFIG_HOME/tovik/tovik.conf"
stamp=$(date -u -d '-30 min' +%Y-%m-%dT%H:%M)
for p in $(seq 1 24); do
  folder=$HOME/.claude/projects/-srv-project-$p
  mkdir -p "$folder"
  for s in $(seq 1 6); do
    {
      for i in $(seq 1 12); do
        printf '{"type":"user","message":{"role":"user","content":"Change number %d of session %d in project %d"},"timestamp":"%s:%02d.000Z"}\n' "$i" "$s" "$p" "$stamp" "$i"
        printf '{"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","name":"Edit","input":{"file_path":"/srv/project-%d/src/file%d.go"}},{"type":"tool_use","name":"Bash","input":{"command":"go test ./...","description":"Run the tests %d"}}]},"timestamp":"%s:%02d.500Z"}\n' "$p" "$i" "$i" "$stamp" "$i"
      done
    } >"$folder/session-$s.jsonl"
  done
done
"$tovik" --today | tail -n 3

rss_kb() { awk '/^VmRSS/{print $2}' "/proc/$1/status"; }
# The programs are the probe's children, not this shell's, so `wait` cannot
# wait for them: a program told to end is waited for until it has gone, so
# that the next one does not start while it still holds the hot key's grab
# (the X server refuses a second grab, and the next key press goes nowhere).
gone() { [ ! -e "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]; }
stop_program() {  # stop_program <pid>
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 250); do gone "$1" && return 0; sleep 0.02; done
  echo "  pid $1 did not end within 5 s of SIGTERM: killed" >&2
  kill -KILL "$1" 2>/dev/null || true
  for _ in $(seq 100); do gone "$1" && return 0; sleep 0.02; done
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

declare -a start_floor start_tovik key_floor key_tovik rss_floor rss_tovik start_other key_other rss_other
declare -a start_text rss_text
# A wait of the probe that ends without the map (the probe says why on
# standard error) fails the round, which is left out of the figures.
export MAP_PROBE_TIMEOUT_MS=${MAP_PROBE_TIMEOUT_MS:-10000}
measure() {  # measure <name> <window name> <program> [argument]: "ms key rss", or "failed"
  local result ms pid
  result=$("$work/map_probe" start "$2" "$3" ${4:+"$4"}) || { echo failed; return; }
  read -r ms pid <<<"$result"
  pids+=("$pid")
  sleep 2.5
  local rss
  rss=$(rss_kb "$pid")
  local key
  key=$("$work/map_probe" key "$2") || key=failed
  stop_program "$pid"
  if [ "$key" = failed ]; then echo failed; else echo "$ms $key $rss"; fi
}
echo "rounds: $rounds"
failed_rounds=0
for r in $(seq 1 "$rounds"); do
  read -r a b c < <(measure floor "Floor panel" "$work/tray_floor")
  read -r j _ k < <(measure text "Floor panel" "$work/tray_floor" --text)
  g=none
  if [ -n "$other" ] && [ $((r % 2)) -eq 1 ]; then read -r g h i < <(measure other "Tovik receipt" "$other"); fi
  read -r d e f < <(measure tovik "Tovik receipt" "$tovik")
  if [ -n "$other" ] && [ $((r % 2)) -eq 0 ]; then read -r g h i < <(measure other "Tovik receipt" "$other"); fi
  if [ "$a" = failed ] || [ "$j" = failed ] || [ "$d" = failed ] || [ "$g" = failed ]; then
    failed_rounds=$((failed_rounds + 1))
    echo "  round $r: FAILED (a window did not map or unmap in time, as the probe said; left out)"
    continue
  fi
  start_floor+=("$a") key_floor+=("$b") rss_floor+=("$c")
  start_text+=("$j") rss_text+=("$k")
  start_tovik+=("$d") key_tovik+=("$e") rss_tovik+=("$f")
  echo "  round $r: start $d ms (floor $a, with text $j), hot key $e ms (floor $b), rss $f kB (floor $c, with text $k)"
  if [ -n "$other" ]; then
    start_other+=("$g") key_other+=("$h") rss_other+=("$i")
    echo "           $COMPARE: start $g ms, hot key $h ms, rss $i kB"
  fi
done
[ "${#start_tovik[@]}" -gt 0 ] || { echo "every round failed" >&2; exit 1; }

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
ratios() {  # ratios <name of tovik array> <name of floor array>
  local -n t=$1 f=$2
  local out=()
  for i in "${!t[@]}"; do out+=("$(awk -v a="${t[i]}" -v b="${f[i]}" 'BEGIN{printf "%.3f", a/b}')"); done
  median "${out[@]}"
}

echo
echo "| measure | floor | tovik | ratio | target |"
echo "|---|---|---|---|---|"
echo "| start to panel mapped (ms) | $(median "${start_floor[@]}") | $(median "${start_tovik[@]}") | $(ratios start_tovik start_floor) | 1.3 |"
echo "| hot key to panel mapped (ms) | $(median "${key_floor[@]}") | $(median "${key_tovik[@]}") | $(ratios key_tovik key_floor) | 1.5 |"
echo "| resident memory, busy day (kB) | $(median "${rss_floor[@]}") | $(median "${rss_tovik[@]}") | $(ratios rss_tovik rss_floor) | 1.5 |"
# The same against a floor that shows one line of text: the font database
# that any text costs (much on a machine with many fonts) is in both.
echo "| start to panel mapped, against the floor with text (ms) | $(median "${start_text[@]}") | $(median "${start_tovik[@]}") | $(ratios start_tovik start_text) | |"
echo "| resident memory, against the floor with text (kB) | $(median "${rss_text[@]}") | $(median "${rss_tovik[@]}") | $(ratios rss_tovik rss_text) | |"
if [ -n "$other" ]; then
  echo "| start to panel mapped, $COMPARE (ms) | $(median "${start_floor[@]}") | $(median "${start_other[@]}") | $(ratios start_other start_floor) | |"
  echo "| hot key to panel mapped, $COMPARE (ms) | $(median "${key_floor[@]}") | $(median "${key_other[@]}") | $(ratios key_other key_floor) | |"
  echo "| resident memory, busy day, $COMPARE (kB) | $(median "${rss_floor[@]}") | $(median "${rss_other[@]}") | $(ratios rss_other rss_floor) | |"
  echo "| start, this build / $COMPARE | | | $(ratios start_tovik start_other) | |"
  echo "| resident memory, this build / $COMPARE | | | $(ratios rss_tovik rss_other) | |"
fi
[ "$failed_rounds" -eq 0 ] || echo "($failed_rounds of $rounds rounds failed and are left out)"

# The command a desktop's key binding runs, against the hot key: one running
# tovik; each round takes the hot key's figure, then hides the panel and
# times `tovik --toggle` from its start to the panel's map.
read -r _ toggle_pid < <("$work/map_probe" start "Tovik receipt" "$tovik")
pids+=("$toggle_pid")
sleep 2.5
declare -a key_running toggle_running
for r in $(seq 1 "$rounds"); do
  key=$("$work/map_probe" key "Tovik receipt") || { echo "  round $r: FAILED (the hot key; left out)"; continue; }
  "$tovik" --hide
  sleep 0.3
  result=$("$work/map_probe" start "Tovik receipt" "$tovik" --toggle) ||
    { echo "  round $r: FAILED (tovik --toggle; left out)"; "$tovik" --show || true; sleep 0.3; continue; }
  read -r ms _ <<<"$result"
  key_running+=("$key")
  toggle_running+=("$ms")
  echo "  round $r: tovik --toggle $ms ms, hot key $key ms"
done
stop_program "$toggle_pid"
[ "${#toggle_running[@]}" -gt 0 ] || { echo "every --toggle round failed" >&2; exit 1; }
echo "| tovik --toggle to panel mapped, against the hot key (ms) | $(median "${key_running[@]}") | $(median "${toggle_running[@]}") | $(ratios toggle_running key_running) | 1.5 |"

# Idle: both at once, after they settle.
read -r _ floor_pid < <("$work/map_probe" start "Floor panel" "$work/tray_floor")
pids+=("$floor_pid")
read -r _ tovik_pid < <("$work/map_probe" start "Tovik receipt" "$tovik")
pids+=("$tovik_pid")
sleep 5
hz=$(getconf CLK_TCK)
f0=$(cpu_ticks "$floor_pid") t0=$(cpu_ticks "$tovik_pid")
sleep "$idle"
f1=$(cpu_ticks "$floor_pid") t1=$(cpu_ticks "$tovik_pid")
echo "| CPU time while idle for ${idle} s (ms) | $(((f1 - f0) * 1000 / hz)) | $(((t1 - t0) * 1000 / hz)) | | 0 |"

# Twelve hot-key presses in a minute (a show every ten seconds) on a home of
# 100,000 transcripts, all changed today, so each load of today reads them
# all. Each show asks for today again; a load of a date that is still loading
# is not started over, and one whose result is no longer wanted stops. The
# floor is one load: the CPU time the application takes to start and read
# today once. Peak memory (VmHWM) against the peak of that start. Target: the
# minute costs at most two loads. TRANSCRIPTS and PRESSES change the sizes.
transcripts=${TRANSCRIPTS:-100000}
presses=${PRESSES:-12}
big=$work/big-home
echo
echo "writing a home of $transcripts transcripts"
"$root/scripts/gen-listing-home.sh" --out "$big" --day "$today" --old "$transcripts" --new 8 >/dev/null
find "$big/.claude/projects" -name '*.jsonl' -print0 | xargs -0 touch
mkdir -p "$big/.config/tovik"
cp "$XDG_CONFIG_HOME/tovik/tovik.conf" "$big/.config/tovik/tovik.conf"
wait_idle() {  # wait_idle <pid>: until a whole second passes without CPU time
  local before after
  for _ in $(seq 300); do
    before=$(cpu_ticks "$1")
    sleep 1
    after=$(cpu_ticks "$1")
    [ "$before" = "$after" ] && return 0
  done
  return 1
}
stop_program "$floor_pid"
stop_program "$tovik_pid"
read -r _ big_pid < <(HOME=$big XDG_CONFIG_HOME=$big/.config "$work/map_probe" start "Tovik receipt" "$tovik")
pids+=("$big_pid")
wait_idle "$big_pid"
one_load=$(cpu_ticks "$big_pid")
one_peak=$(awk '/^VmHWM/{print $2}' "/proc/$big_pid/status")
for _ in $(seq "$presses"); do
  xdotool key ctrl+alt+super+c
  sleep $((60 / presses))
done
wait_idle "$big_pid"
pressed=$(($(cpu_ticks "$big_pid") - one_load))
peak=$(awk '/^VmHWM/{print $2}' "/proc/$big_pid/status")
stop_program "$big_pid"
awk -v p="$presses" -v t="$transcripts" -v a="$pressed" -v b="$one_load" -v hz="$hz" -v m="$peak" -v f="$one_peak" 'BEGIN {
  printf "| CPU time of %d hot-key presses in a minute, %d transcripts (s) | %.2f (one load) | %.2f | %.2f | 2 |\n", p, t, b / hz, a / hz, a / b
  printf "| peak memory with those presses (MB) | %.0f (one load) | %.0f | %.2f | 1 |\n", f / 1024, m / 1024, m / f
}'
