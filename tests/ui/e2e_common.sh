# What the end-to-end scripts share: counting checks, waiting, the
# processes they started, window states and screenshots. Sourced, not run:
#
#   . "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
#
# The sourcing script sets `shots` (the screenshot folder, or empty for
# none) and `shot_with` (the command that writes a PNG of the whole screen
# to the path given as its last argument).

failures=0
checks=0
pids=()

check() {  # check <description> <command...>
  local what=$1
  shift
  checks=$((checks + 1))
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

# Ends the test at once with this failure.
fail_now() {
  echo "FAILED: $*"
  echo "$((checks - failures)) passed, $((failures + 1)) failed"
  exit 1
}

# The closing line; the status says whether every check passed.
summary() {
  echo "$((checks - failures)) passed, $failures failed"
  [ "$failures" -eq 0 ]
}

wait_for() {  # wait_for <seconds> <command...>: until the command succeeds
  # By the clock, so that a slow command does not stretch the wait.
  local deadline=$((${EPOCHREALTIME/[.,]/} + $1 * 1000000))
  shift
  while true; do
    if "$@" 2>/dev/null; then return 0; fi
    [ "${EPOCHREALTIME/[.,]/}" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# Ends what the test started (recorded in `pids`), the last first.
stop_started() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}

# X windows, through the X server the test talks to (DISPLAY).
geometry() {  # geometry <window> -> "x y w h"
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
}
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }
unmapped() { ! viewable "$1"; }

shot() {  # shot <name>: the whole screen as <shots>/<name>.png
  [ -n "${shots:-}" ] || return 0
  mkdir -p "$shots"
  if "${shot_with[@]}" "$shots/$1.png"; then
    echo "screenshot $shots/$1.png"
  else
    echo "note: no screenshot $1"
  fi
}

# Calls on the session bus, for the tests that run a desktop session of
# their own.
bus() {  # bus <service> <path> <interface.method> [arguments...]
  local service=$1 path=$2 method=$3
  shift 3
  gdbus call --session --dest "$service" --object-path "$path" --method "$method" "$@"
}
property() {  # property <service> <path> <interface> <name>
  bus "$1" "$2" org.freedesktop.DBus.Properties.Get "$3" "$4"
}
has_owner() { bus org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "$1" | grep -q true; }
