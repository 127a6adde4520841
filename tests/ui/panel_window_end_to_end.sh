#!/usr/bin/env bash
# The receipt panel's window on real X11 desktops: what the window manager
# is told about it on every path that shows it, where it takes the pointer,
# and how it follows a compositor that starts or stops while it runs.
#
#   panel_window_end_to_end.sh <tovik executable> [screenshot folder]
#
# First on openbox with trayer (xcompmgr started and stopped under it), in
# the light and the dark palette; then on KWin, which composites and marks
# windows as asking for attention, in a private D-Bus session, with the
# dashboard opened from the menu and closed before the panel is shown again.
#
# Exits 77 (skipped) when Xvfb is not installed; every other missing tool
# is a failure, since scripts/install-deps.sh installs them all.
set -euo pipefail

tovik=$(readlink -f "$1")
shots=${2:-}
shot_with=(import -window root)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/e2e_common.sh"

if ! command -v Xvfb >/dev/null; then
  echo "SKIPPED: Xvfb is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
for tool in openbox trayer xcompmgr xsetroot kwin_x11 dbus-run-session xdotool xwininfo xprop xmessage import convert; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done
[ -e /usr/share/qt6ct/colors/darker.conf ] || { echo "FAILED: qt6ct is missing (scripts/install-deps.sh installs it)"; exit 1; }

work=$(mktemp -d)
trap 'stop_started; rm -rf "$work"' EXIT

unset WAYLAND_DISPLAY CLAUDE_CONFIG_DIR QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Qt must find no session bus, or its tray icon would go to the host's.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus

# A home of its own per run, with the first start's Open at Login note
# already given (its balloon would cover the panel).
new_home() {  # new_home <name>
  export HOME=$work/$1 XDG_CONFIG_HOME=$work/$1/.config XDG_DATA_HOME=$work/$1/.local/share
  mkdir -p "$XDG_CONFIG_HOME/tovik"
  printf '[General]\ntovik.loginItemOffered=true\n' >"$XDG_CONFIG_HOME/tovik/tovik.conf"
}

start_server() {  # start_server <name>: Xvfb on a free display
  Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$work/$1.display" >"$work/$1.xvfb.log" 2>&1 &
  pids+=($!)
  wait_for 10 test -s "$work/$1.display" || fail_now "Xvfb did not start: $(cat "$work/$1.xvfb.log")"
  export DISPLAY=:$(head -n1 "$work/$1.display")
}

panel=
start_tovik() {  # start_tovik [environment...]
  env "$@" "$tovik" >"$work/tovik.out" 2>&1 &
  tovik_pid=$!
  pids+=("$tovik_pid")
  wait_for 20 sh -c 'xdotool search --onlyvisible --name "^Tovik receipt" | grep -q .' ||
    fail_now "the panel did not appear: $(cat "$work/tovik.out")"
  panel=$(xdotool search --onlyvisible --name "^Tovik receipt" | head -n1)
}
stop_tovik() {
  kill -TERM "$tovik_pid" 2>/dev/null || true
  wait_for 10 sh -c "! kill -0 $tovik_pid" || true
}

# The states the window manager keeps for the panel: out of task bars and
# pagers, above other windows, on every desktop (sticky where the window
# manager says so with a state), and never asking for attention; the same
# native window as at the start.
supports() { xprop -root _NET_SUPPORTED | grep -q "$1"; }
hints_kept() {  # hints_kept <window the panel had at the start>
  local now state desktop
  now=$(xdotool search --onlyvisible --name "^Tovik receipt" | head -n1)
  [ "$now" = "$1" ] || { echo "  the panel's window is $now, not $1"; return 1; }
  state=$(xprop -id "$1" _NET_WM_STATE)
  desktop=$(xprop -id "$1" _NET_WM_DESKTOP)
  local wanted=(_NET_WM_STATE_SKIP_TASKBAR _NET_WM_STATE_SKIP_PAGER _NET_WM_STATE_ABOVE)
  supports _NET_WM_STATE_STICKY && wanted+=(_NET_WM_STATE_STICKY)
  for s in "${wanted[@]}"; do
    grep -q "$s" <<<"$state" || { echo "  missing $s: $state"; return 1; }
  done
  if grep -q DEMANDS_ATTENTION <<<"$state"; then echo "  asks for attention: $state"; return 1; fi
  grep -q 4294967295 <<<"$desktop" || { echo "  not on every desktop: $desktop"; return 1; }
}
# Waits a moment for the window manager, then checks (and says what it saw).
check_hints() {  # check_hints <path that showed it>
  wait_for 3 hints_kept "$first_window" >/dev/null 2>&1 || true
  check "shown by $1, the panel keeps its window properties" hints_kept "$first_window"
}

# The paper's rectangle on screen: the window less the clear margin that
# a compositor gets for the shadow.
paper() {  # paper <margin> -> "x y w h"
  read -r x y w h < <(geometry "$panel")
  echo "$((x + $1)) $((y + $1)) $((w - 2 * $1)) $((h - 2 * $1))"
}
shaped() { xwininfo -shape -id "$panel" | grep -q "Window shape extents"; }
luminance() {  # luminance <png> <x> <y>
  convert "$1" -crop "1x1+$2+$3" -colorspace Gray -format '%[fx:int(255*u)]' info:
}

tray_icon() {
  xdotool search --class tovik 2>/dev/null | while read -r w; do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "Tovik" ] || continue
    read -r _ _ w_w w_h < <(geometry "$w")
    if [ "$w_w" -le 64 ] && [ "$w_h" -le 64 ]; then echo "$w"; fi
  done | head -n1
}
choose() {  # choose <item number>: from the tray icon's menu
  local icon ix iy iw ih keys=()
  icon=$(tray_icon)
  read -r ix iy iw ih < <(geometry "$icon")
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
  sleep 0.4
  for ((k = 0; k < $1; k++)); do keys+=(Down); done
  xdotool key "${keys[@]}" Return
}

# --- openbox and trayer --------------------------------------------------
new_home openbox-home
start_server openbox
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail_now "openbox did not start"
trayer --edge top --align right --widthtype request --height 24 --SetDockType true --SetPartialStrut true \
  --transparent false --tint 0x303030 >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_for 30 sh -c 'xprop -root _NET_WORKAREA | grep -q "= 0, 24,"' || fail_now "trayer reserved no strip at the top"
# A desktop colour to tell from black (set once the window manager runs).
xsetroot -solid '#7896ae'

start_tovik
first_window=$panel
check_hints "the start"

# The hot key.
xdotool key ctrl+alt+super+c
wait_for 5 unmapped "$panel" || true
xdotool key ctrl+alt+super+c
wait_for 5 viewable "$panel" || true
check_hints "the hot key"

# tovik --show, and a second start that hands over to the running one.
"$tovik" --hide && wait_for 5 unmapped "$panel" || true
"$tovik" --show && wait_for 5 viewable "$panel" || true
check_hints "tovik --show"
"$tovik" --hide && wait_for 5 unmapped "$panel" || true
"$tovik" && wait_for 5 viewable "$panel" || true
check_hints "a second start"

# The dashboard: the panel steps down below it while it has the keyboard,
# floats above everything again once it is closed, and keeps its window.
dashboard_window() {
  xdotool search --onlyvisible --name '^Tovik$' 2>/dev/null | while read -r w; do
    read -r _ _ w_w w_h < <(geometry "$w")
    if [ "$w_w" -eq 460 ] && [ "$w_h" -eq 580 ]; then echo "$w"; fi
  done | head -n1
}
choose 2
wait_for 10 sh -c "[ -n \"\$(xdotool search --onlyvisible --name '^Tovik\$' | while read -r w; do xwininfo -id \$w | grep -q 'Width: 460' && echo \$w; done)\" ]" || true
dashboard=$(dashboard_window)
check "Dashboard… opens the dashboard" test -n "$dashboard"
# The program's own: the stamp in its ink colour, not the tray's
# one-colour glyph that Qt would lend it otherwise. Counts the opaque
# pixels of every size whose red exceeds their blue by a third.
coloured_icon() {
  xprop -id "$dashboard" -notype -f _NET_WM_ICON 32c _NET_WM_ICON | sed 's/^[^=]*= //' | tr -d ' ' | tr ',' '\n' |
    awk 'BEGIN { left = 0; n = 0 }
      left == 0 && w == "" { w = $1; next }
      left == 0 && h == "" { h = $1; left = w * h; next }
      { a = int($1 / 16777216); r = int($1 / 65536) % 256; b = $1 % 256
        if (a > 200 && r - b > 85) n++
        if (--left == 0) { w = ""; h = "" } }
      END { exit !(n > 20) }'
}
check "the dashboard has the program's own window icon" coloured_icon
# X11 docks match a window to its menu entry by the class.
check "and the class of the desktop file, so docks find the program" \
  sh -c "xprop -id '$dashboard' WM_CLASS | grep -q '= \"tovik\", \"tovik\"'"
not_above() { ! xprop -id "$panel" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }
check "the panel steps down while the dashboard has the keyboard" wait_for 5 not_above
if [ -n "$dashboard" ]; then
  xdotool windowactivate --sync "$dashboard" key --clearmodifiers alt+F4 || true
  wait_for 5 unmapped "$dashboard" || true
fi
above() { xprop -id "$panel" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }
check "closed, the panel floats above other windows again" wait_for 5 above
"$tovik" --hide && wait_for 5 unmapped "$panel" || true
"$tovik" --show && wait_for 5 viewable "$panel" || true
check_hints "tovik --show after the dashboard"
xdotool key ctrl+alt+super+c
wait_for 5 unmapped "$panel" || true
xdotool key ctrl+alt+super+c
wait_for 5 viewable "$panel" || true
check_hints "the hot key after the dashboard"
sleep 0.5
shot panel-openbox-light

# --- A compositor starts and stops while the panel is shown. ---------------
margin=38
read -r px py pw ph < <(paper 0)
xcompmgr -n >"$work/xcompmgr.log" 2>&1 &
compositor=$!
pids+=("$compositor")
clear_margin() { read -r _ _ w _ < <(geometry "$panel"); test "$w" -eq $((pw + 2 * margin)); }
check "when a compositor starts, the window gets its clear margin for the shadow" wait_for 5 clear_margin
check "and the paper stays where it was" test "$(paper $margin)" = "$px $py $pw $ph"
check "and the window is no longer cut to the paper" sh -c "! xwininfo -shape -id $panel | grep -q 'Window shape extents'"
sleep 0.5
shot panel-xcompmgr-light
import -window root "$work/composited.png"
# Between two teeth at the bottom edge, 2 px above the paper's end: the
# shadow on the desktop, not paper (a flat band where the window was cut).
tooth_gap=$(luminance "$work/composited.png" $((px + 5)) $((py + ph - 2)))
paper_ink=$(luminance "$work/composited.png" $((px + 8)) $((py + ph / 2)))
echo "bottom edge between teeth $tooth_gap, paper $paper_ink"
check "the teeth show the desktop between them, not a band of paper" test "$tooth_gap" -lt $((paper_ink - 30))

check_hints "the compositor's start"

kill "$compositor"
no_margin() { read -r _ _ w _ < <(geometry "$panel"); test "$w" -eq "$pw"; }
check "when the compositor stops, the window is the paper again" wait_for 5 no_margin
check "at the same place" test "$(paper 0)" = "$px $py $pw $ph"
check "and cut to its torn outline" wait_for 5 shaped
sleep 0.5
shot panel-compositor-stopped-light
stop_tovik

# --- The dark palette; started under the compositor, which then stops. ------
mkdir -p "$XDG_CONFIG_HOME/qt6ct"
printf '[Appearance]\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\ncustom_palette=true\nstyle=Fusion\n' \
  >"$XDG_CONFIG_HOME/qt6ct/qt6ct.conf"
xcompmgr -n >"$work/xcompmgr.log" 2>&1 &
compositor=$!
pids+=("$compositor")
# It owns the compositor's selection through the window it names so.
composited() { xwininfo -root -children | grep -q '"xcompmgr"'; }
wait_for 5 composited || fail_now "xcompmgr did not start: $(cat "$work/xcompmgr.log")"
start_tovik QT_QPA_PLATFORMTHEME=qt6ct
check "started under a compositor, the window has the clear margin" clear_margin
sleep 1
shot panel-xcompmgr-dark
read -r px py pw ph < <(paper $margin)
import -window root "$work/dark.png"
dark_paper=$(luminance "$work/dark.png" $((px + 8)) $((py + ph / 2)))
check "the dark palette gives dark paper ($dark_paper)" test "$dark_paper" -lt 100
# The margin lets presses through: a window behind it gets them; the
# panel does not move when dragged there.
xmessage -geometry 200x200+$((px - 150))+$((py + 50)) "behind the panel" >/dev/null 2>&1 &
behind_pid=$!
pids+=("$behind_pid")
wait_for 10 sh -c 'xdotool search --onlyvisible --class Xmessage | grep -q .' || fail_now "xmessage did not start"
behind=$(xdotool search --onlyvisible --class Xmessage | head -n1)
xdotool windowactivate --sync "$panel" >/dev/null 2>&1 || true
xdotool mousemove $((px - 10)) $((py + 120)) click 1
active_is() { test "$(xdotool getactivewindow 2>/dev/null)" = "$1"; }
check "a click 10 px left of the paper goes to the window behind" wait_for 5 active_is "$behind"
xdotool mousemove $((px - 10)) $((py + 140)) mousedown 1 mousemove $((px - 60)) $((py + 190)) mouseup 1
sleep 0.3
check "a drag there does not move the panel" test "$(paper $margin)" = "$px $py $pw $ph"
xdotool mousemove $((px + 30)) $((py + 24)) mousedown 1 mousemove $((px + 10)) $((py + 44)) \
  mousemove $((px - 10)) $((py + 64)) mouseup 1
dragged() { test "$(paper $margin)" = "$((px - 40)) $((py + 40)) $pw $ph"; }
check "a drag on the paper still moves it" wait_for 5 dragged
read -r px py pw ph < <(paper $margin)
kill "$behind_pid" 2>/dev/null || true
kill "$compositor"
check "when the compositor stops, the dark window is the paper again" wait_for 5 no_margin
check "at the same place" test "$(paper 0)" = "$px $py $pw $ph"
sleep 0.5
shot panel-openbox-dark
import -window root "$work/stopped.png"
# Where the shadow's margin was: the desktop, not a black frame.
outside=$(luminance "$work/stopped.png" $((px - 10)) $((py + 120)))
echo "10 px left of the paper: $outside"
check "no black frame where the margin was" test "$outside" -gt 60
stop_tovik

# --- The tray at the bottom: the first start opens in the corner nearest it.
new_home bottom-home
start_server bottom
openbox --sm-disable >"$work/openbox-bottom.log" 2>&1 &
pids+=($!)
wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail_now "openbox did not start"
trayer --edge bottom --align right --widthtype request --height 24 --SetDockType true --SetPartialStrut true \
  --transparent false --tint 0x303030 >"$work/trayer-bottom.log" 2>&1 &
pids+=($!)
wait_for 30 sh -c 'xprop -root _NET_WORKAREA | grep -q "= 0, 0, 1440, 876"' || fail_now "trayer reserved no strip at the bottom"
start_tovik
near_bottom_tray() {
  read -r x y w h < <(geometry "$panel")
  test "$x" -eq $((1440 - w - 24)) -a $((y + h)) -eq $((876 - 12))
}
check "with the tray at the bottom, the first start opens at the bottom right" wait_for 5 near_bottom_tray
echo "panel at $(geometry "$panel")"
shot panel-near-bottom-tray
stop_tovik

# --- KWin (X11): composites, and marks windows shown without the focus as
# --- asking for attention. --------------------------------------------------
new_home kwin-home
start_server kwin
cat >"$work/kwin-session.sh" <<EOF
export DISPLAY=$DISPLAY
LIBGL_ALWAYS_SOFTWARE=1 kwin_x11 >"$work/kwin.log" 2>&1 &
kwin=\$!
for i in \$(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
# Tovik reaches its tray item through no bus; KWin needs this one.
DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus "$tovik" >"$work/tovik.out" 2>&1 &
echo \$! >"$work/kwin-tovik.pid"
# Runs until the test ends the session.
while [ ! -e "$work/kwin-done" ]; do sleep 0.2; done
kill "\$(cat "$work/kwin-tovik.pid")" \$kwin 2>/dev/null
wait
EOF
dbus-run-session -- bash "$work/kwin-session.sh" >"$work/kwin-session.log" 2>&1 &
kwin_session=$!
# The session ends itself (and its bus with it) when told.
kwin_cleanup() {
  touch "$work/kwin-done"
  wait_for 10 sh -c "! kill -0 $kwin_session" || kill "$kwin_session" 2>/dev/null || true
}
trap 'kwin_cleanup; stop_started; rm -rf "$work"' EXIT
wait_for 30 sh -c 'xdotool search --onlyvisible --name "^Tovik receipt" | grep -q .' ||
  fail_now "the panel did not appear on KWin: $(cat "$work/tovik.out"; tail -n 5 "$work/kwin.log")"
panel=$(xdotool search --onlyvisible --name "^Tovik receipt" | head -n1)
tovik_pid=$(cat "$work/kwin-tovik.pid")
first_window=$panel
check_hints "the start on KWin"
"$tovik" --hide && wait_for 5 unmapped "$panel" || true
"$tovik" --show && wait_for 5 viewable "$panel" || true
check_hints "tovik --show on KWin"
sleep 1
shot panel-kwin-light

# The dashboard on KWin, from the menu (on the receipt: no tray runs here),
# closed as the user closes it; then the panel is hidden and shown again.
kwin_menu() { xdotool search --onlyvisible --class tovik 2>/dev/null | while read -r w; do
  xwininfo -id "$w" | grep -q "Override Redirect State: yes" && echo "$w"; done | head -n1; }
read -r px py pw ph < <(geometry "$panel")
xdotool mousemove $((px + pw / 2)) $((py + ph / 2)) click 3
menu_open() { [ -n "$(kwin_menu)" ]; }
check "a right-click on the receipt opens the menu on KWin" wait_for 5 menu_open
xdotool key Down Down Return
dashboard_up() { dashboard=$(dashboard_window); [ -n "$dashboard" ]; }
check "Dashboard… opens the dashboard on KWin" wait_for 10 dashboard_up
check "the panel steps down while the dashboard has the keyboard on KWin" wait_for 5 not_above
shot panel-kwin-dashboard
if [ -n "$dashboard" ]; then
  xdotool windowactivate --sync "$dashboard" key --clearmodifiers alt+F4 || true
  wait_for 5 unmapped "$dashboard" || true
fi
check "closed on KWin" unmapped "$dashboard"
check "closed, the panel floats above other windows again on KWin" wait_for 5 above
"$tovik" --hide && wait_for 5 unmapped "$panel" || true
"$tovik" --show && wait_for 5 viewable "$panel" || true
check_hints "tovik --show after the dashboard on KWin"
xdotool key ctrl+alt+super+c
wait_for 5 unmapped "$panel" || true
xdotool key ctrl+alt+super+c
wait_for 5 viewable "$panel" || true
check_hints "the hot key after the dashboard on KWin"
echo "the panel's state on KWin after the dashboard: $(xprop -id "$panel" _NET_WM_STATE)"
sleep 0.5
shot panel-kwin-after-dashboard

summary
