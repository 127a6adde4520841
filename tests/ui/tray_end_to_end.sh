#!/usr/bin/env bash
# The tray application on a real X server, driven as a person would: a
# window manager (openbox), a system tray (trayer), keys and mouse through
# XTEST (xdotool), the clipboard read back with xclip.
#
#   tray_end_to_end.sh <tovik executable> [screenshot folder]
#
# Exits 77 (skipped) when Xvfb is not installed; every other missing tool
# is a failure, since scripts/install-deps.sh installs them all.
set -euo pipefail

tovik=$1
shots=${2:-}

if ! command -v Xvfb >/dev/null; then
  echo "SKIPPED: Xvfb is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
for tool in openbox trayer xdotool xclip xwininfo xprop xmessage import convert; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done

. "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
shot_with=(import -window root)

work=$(mktemp -d)
cleanup() {
  stop_started
  rm -rf "$work"
}
trap cleanup EXIT

# --- Without a display: one line, status 1, no Qt abort. -------------------
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_RUNTIME_DIR=$work/run
# Qt must find no session bus, or its tray icon would go to the host's.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
unset WAYLAND_DISPLAY CLAUDE_CONFIG_DIR QT_QPA_PLATFORM
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
no_display_message="tovik: no display to show the tray application on; tovik --help lists the text commands"
for display in "" ":4093"; do
  set +e
  output=$(DISPLAY=$display "$tovik" 2>&1)
  status=$?
  set -e
  check "without a display ('$display') one line and status 1" \
    test "$status" -eq 1 -a "$output" = "$no_display_message"
done

# --- A desktop: Xvfb on a free display, openbox, trayer. -------------------
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 10 test -s "$work/display" || fail_now "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -n1 "$work/display")
echo "display $DISPLAY"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail_now "openbox did not start"
trayer --edge top --align right --widthtype request --height 24 --SetDockType true --SetPartialStrut true \
  --transparent false --tint 0x303030 >"$work/trayer.log" 2>&1 &
trayer_pid=$!
pids+=("$trayer_pid")
wait_for 10 sh -c 'xdotool search --class trayer | grep -q .' || fail_now "trayer did not start"
# The tray reserves its strip at the top; the panel's place is measured
# from the area below it.
wait_for 30 sh -c 'xprop -root _NET_WORKAREA | grep -q "= 0, 24,"' || fail_now "trayer reserved no strip at the top"
# Something to look at behind the panel.
if [ -x /usr/bin/convert ] && [ -x /usr/bin/display ]; then
  /usr/bin/convert -size 1440x900 gradient:'#5b7f9e'-'#c9d6df' "$work/desk.png" 2>/dev/null &&
    /usr/bin/display -window root "$work/desk.png" 2>/dev/null || true
fi

read -r work_x work_y work_w work_h < <(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | cut -d' ' -f1-4)
echo "work area $work_x $work_y $work_w $work_h"

find_visible() {  # find_visible <name pattern> -> the first visible window with that name
  xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1
}
# The program's windows named exactly "Tovik" (the tray icon, the dashboard).
named_tovik() {
  xdotool search --class tovik 2>/dev/null | while read -r w; do
    if [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "Tovik" ]; then echo "$w"; fi
  done
  true
}
start_tovik() {
  "$tovik" >"$work/tovik.out" 2>&1 &
  tovik_pid=$!
  started_at=$(date +%s)
  pids+=("$tovik_pid")
  wait_for 20 sh -c 'xdotool search --onlyvisible --name "^Tovik receipt" | grep -q .' ||
    fail_now "the panel did not appear: $(cat "$work/tovik.out")"
  panel=$(find_visible "^Tovik receipt")
}

# --- First start: the panel at its default place. --------------------------
start_tovik
sleep 0.5
read -r px py pw ph < <(geometry "$panel")
echo "panel $px $py $pw $ph"
check "first start: 24 points in from the right of the work area" test "$px" -eq $((work_x + work_w - pw - 24))
check "first start: 12 points below the top of the work area" test "$py" -eq $((work_y + 12))
check "the panel is on every desktop" sh -c "xprop -id $panel _NET_WM_DESKTOP | grep -q 4294967295"
check "the panel never takes the focus" sh -c "xprop -id $panel WM_HINTS | grep -q 'input focus: False'"
empty_height=$ph
shot panel-over-desktop

# --- Tooltips on the panel, which is never the active window by itself. ---
tooltip_shown() {
  local w
  for w in $(xdotool search --onlyvisible --class tovik 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP && return 0
  done
  return 1
}
# The hide button: the cross at the top right of the paper.
xdotool mousemove $((px + pw - 22)) $((py + 26))
check "hovering the hide button shows its tooltip" wait_for 5 tooltip_shown
shot tooltip-on-hide-button
xdotool mousemove $((px - 100)) $((py + 300))

# --- A click makes the panel the key window; showing it never does. -------
# The first start's note that Open at Login is on, a balloon by the tray,
# covers the panel's header from 1.5 s after the start for 15 s; the clicks
# and the drag below aim at the header, so they wait for it to go.
while [ "$(date +%s)" -lt $((started_at + 18)) ]; do sleep 0.5; done
xmessage -geometry +60+400 "another program" >/dev/null 2>&1 &
xmessage_pid=$!
pids+=("$xmessage_pid")
wait_for 10 sh -c 'xdotool search --onlyvisible --class Xmessage | grep -q .' || fail_now "xmessage did not start"
other=$(xdotool search --onlyvisible --class Xmessage | head -n1)
active_is() { test "$(xdotool getactivewindow 2>/dev/null)" = "$1"; }
xdotool windowactivate --sync "$other" >/dev/null 2>&1 || true
check "another program has the focus" wait_for 5 active_is "$other"
# On the paper's title, which is no button.
xdotool mousemove $((px + 30)) $((py + 24)) click 1
check "a click into the panel makes it the key window" wait_for 5 active_is "$panel"
printf 'nothing yet' | xclip -selection clipboard
xdotool key super+shift+c
copied_day() { xclip -o -selection clipboard 2>/dev/null | head -n1 | grep -qF "$(LC_ALL=C date +'%a, %b %-d %Y')"; }
check "then the panel's copy key puts the day on the clipboard" wait_for 5 copied_day
xdotool windowactivate --sync "$other" >/dev/null 2>&1 || true
wait_for 5 active_is "$other" || true
xdotool key ctrl+alt+super+c
wait_for 5 unmapped "$panel" || true
xdotool key ctrl+alt+super+c
wait_for 5 viewable "$panel" || true
sleep 0.5
check "shown by the hot key, the panel leaves the focus with the other program" active_is "$other"
check "and tells the window manager again that it takes none" \
  sh -c "xprop -id $panel WM_HINTS | grep -q 'input focus: False'"
kill "$xmessage_pid" 2>/dev/null || true
read -r px py pw ph < <(geometry "$panel")

# --- The hot key hides and shows it. ---------------------------------------
xdotool key ctrl+alt+super+c
check "Control-Alt-Super-C hides the panel" wait_for 5 unmapped "$panel"
xdotool key ctrl+alt+super+shift+c
sleep 0.3
check "with Shift the key does nothing" unmapped "$panel"
xdotool key ctrl+alt+super+c
check "Control-Alt-Super-C shows it again" wait_for 5 viewable "$panel"
check "shown again at the same place" test "$(geometry "$panel")" = "$px $py $pw $ph"

# --- Dragging by the background. -------------------------------------------
grab_x=$((px + 30)) grab_y=$((py + 24))
xdotool mousemove "$grab_x" "$grab_y" mousedown 1
for step in 1 2 3 4 5; do
  xdotool mousemove $((grab_x - step * 40)) $((grab_y + step * 30))
  sleep 0.05
done
xdotool mouseup 1
moved() { test "$(geometry "$panel")" = "$((px - 200)) $((py + 150)) $pw $ph"; }
check "dragging moves the panel 200 left and 150 down" wait_for 5 moved
read -r px py pw ph < <(geometry "$panel")

# --- The tray menu, with the mouse and the keyboard. -----------------------
icon=$(named_tovik | while read -r w; do
  read -r _ _ w_w w_h < <(geometry "$w")
  if [ "$w_w" -le 64 ] && [ "$w_h" -le 64 ]; then echo "$w"; fi
done | head -n1 || true)
[ -n "$icon" ] || fail_now "no tray icon"
read -r ix iy iw ih < <(geometry "$icon")
choose() {  # choose <item number, 1 to 10>
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
  sleep 0.4
  local keys=()
  for ((k = 0; k < $1; k++)); do keys+=(Down); done
  xdotool key "${keys[@]}" Return
}
menu_shot() {
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
  sleep 0.4
  shot tray-menu
  xdotool key Escape
}
menu_shot
# A click opens the menu at the icon: below it, from a tray at the top.
# Qt's menus: windows of their own that the window manager leaves alone,
# and neither tooltips nor the tray's icon (which is one too).
menu_windows() { xdotool search --onlyvisible --class tovik 2>/dev/null | while read -r w; do
  xwininfo -id "$w" 2>/dev/null | grep -q "Override Redirect State: yes" || continue
  xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q TOOLTIP && continue
  read -r _ _ w_w w_h < <(geometry "$w")
  [ "$w_w" -gt 64 ] && [ "$w_h" -gt 64 ] && echo "$w"; done; true; }
menu_at_icon() {
  local menu mx my mw mh
  menu=$(menu_windows | head -n1)
  [ -n "$menu" ] || return 1
  read -r mx my mw mh < <(geometry "$menu")
  echo "menu at $mx $my, $mw x $mh; icon at $ix $iy, $iw x $ih"
  [ "$my" -ge $((iy + ih)) ] && [ "$my" -le $((iy + ih + 8)) ] && [ "$mx" -le $((ix + iw)) ] && [ $((mx + mw)) -ge "$ix" ]
}
# From elsewhere: the pointer's last place must not decide where it opens.
xdotool mousemove 200 600
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
check "a click on the tray icon opens the menu just below the icon" wait_for 5 menu_at_icon
xdotool key Escape
# The keys the menu shows work while it is open: the hot key beside
# "Show receipt" hides the panel and closes the menu.
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
menu_open() { test -n "$(menu_windows)"; }
wait_for 5 menu_open || true
xdotool key ctrl+alt+super+c
check "the key shown for Show receipt works while the menu is open" wait_for 5 unmapped "$panel"
menu_closed() { test -z "$(menu_windows)"; }
check "and the menu closes" wait_for 5 menu_closed
xdotool key ctrl+alt+super+c
wait_for 5 viewable "$panel" || true

# Today's work appears only now, so the copy must read it afresh.
project=$HOME/.claude/projects/-srv-ledger-app
mkdir -p "$project"
stamp() { date -u -d "$1" +%Y-%m-%dT%H:%M:%S.000Z; }
{
  printf '{"type":"user","message":{"role":"user","content":"Fix the rounding in the invoice totals"},"timestamp":"%s"}\n' "$(stamp '-3 min')"
  printf '{"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","name":"Edit","input":{"file_path":"/srv/ledger-app/totals.go"}}]},"timestamp":"%s"}\n' "$(stamp '-2 min')"
} >"$project/session.jsonl"

clipboard() { xclip -o -selection clipboard 2>/dev/null; }
choose 3
copied() { clipboard | grep -q "totals.go"; }
check "Copy today puts today's receipt on the clipboard" wait_for 10 copied
check "the copied receipt starts with today's date" \
  test "$(clipboard | head -n1)" = "$(LC_ALL=C date +'%a, %b %-d %Y')"
choose 4
copied_markdown() { clipboard | grep -q "^## $(LC_ALL=C date +'%a, %b %-d %Y')"; }
check "Copy today as Markdown puts the Markdown receipt there" wait_for 10 copied_markdown
sleep 0.5
shot panel-with-today

# --- A long project name's toast stays on the paper. ----------------------
# Yesterday has one project only, with a long name; its copy button is at
# the right end of the first heading.
long_project=$HOME/.claude/projects/-srv-code-an-extraordinarily-long-project-name-that-goes-on-and-on-and-on
mkdir -p "$long_project"
{
  printf '{"type":"user","message":{"role":"user","content":"Tidy the release notes"},"timestamp":"%s"}\n' "$(stamp 'yesterday 10:00')"
  printf '{"type":"user","message":{"role":"user","content":"Bump the version"},"timestamp":"%s"}\n' "$(stamp 'yesterday 10:05')"
} >"$long_project/session.jsonl"
touch -d 'yesterday 10:06' "$long_project/session.jsonl"
read -r px py pw ph < <(geometry "$panel")
xdotool mousemove $((px + pw - 92)) $((py + 52)) click 1
sleep 1.5
read -r px py pw ph < <(geometry "$panel")
shot long-name-receipt
xdotool mousemove $((px + pw - 28)) $((py + 98)) click 1
sleep 0.4
toast_on_paper() {
  import -window root "$work/toast.png" || return 1
  if [ -n "$shots" ]; then mkdir -p "$shots" && cp "$work/toast.png" "$shots/long-name-toast.png"; fi
  # The toast's row, above "Copy all": the pill's dark ink in the middle,
  # paper at both edges.
  local row=$((py + ph - 45)) x lum
  for x in $((px + 6)) $((px + pw - 7)); do
    lum=$(convert "$work/toast.png" -crop "1x1+$x+$row" -colorspace Gray -format '%[fx:int(255*u)]' info:)
    [ "$lum" -gt 128 ] || return 1
  done
  lum=$(convert "$work/toast.png" -crop "1x1+$((px + pw / 2))+$row" -colorspace Gray -format '%[fx:int(255*u)]' info:)
  [ "$lum" -lt 128 ]
}
check "a long project name's toast stays inside the paper" toast_on_paper
check "and the project went to the clipboard" sh -c 'xclip -o -selection clipboard | head -n1 | grep -q "code-an-extraordinarily-long"'
# Back to today.
xdotool mousemove $((px + pw - 60)) $((py + 52)) click 1
sleep 1.5

# Dashboard: made once, shown again after closing.
dashboard_windows() {
  named_tovik | while read -r w; do
    read -r _ _ w_w w_h < <(geometry "$w")
    if [ "$w_w" -eq 460 ] && [ "$w_h" -eq 580 ]; then echo "$w"; fi
  done
  true
}
choose 2
has_dashboard() { test -n "$(dashboard_windows)"; }
wait_for 10 has_dashboard || true
dashboard=$(dashboard_windows | head -n1)
check "Dashboard… opens a 460 × 580 window titled Tovik" test -n "$dashboard"
if [ -n "$dashboard" ]; then
  check "the dashboard is on screen" wait_for 5 viewable "$dashboard"
  # Stacked above the always-on-top panel: later in the stacking order.
  above_panel() {
    xprop -root _NET_CLIENT_LIST_STACKING | tr -d ',' | tr ' ' '\n' | grep -E '^0x' |
      awk -v p="$(printf '0x%x' "$panel")" -v d="$(printf '0x%x' "$dashboard")" \
        '$1 == p {pi = NR} $1 == d {di = NR} END {exit !(pi && di && di > pi)}'
  }
  check "the dashboard opens above the panel" wait_for 5 above_panel
  shot dashboard
  closed_at=$(geometry "$dashboard")
  xdotool windowactivate --sync "$dashboard" key --clearmodifiers alt+F4 || true
  gone() { ! xwininfo -id "$dashboard" 2>/dev/null | grep -q "IsViewable"; }
  check "closing the dashboard hides it" wait_for 5 gone
  # Closed by the window manager, Qt lets the X window go; the program
  # keeps the dashboard and shows it again in a new one.
  choose 2
  shown_again() {
    local windows
    windows=$(dashboard_windows)
    [ "$(echo "$windows" | grep -c .)" -eq 1 ] && viewable "$windows" && [ "$(geometry "$windows")" = "$closed_at" ]
  }
  check "Dashboard… again shows one dashboard where it was closed" wait_for 5 shown_again
fi

# --- Live: the receipt follows a transcript as it is written. ---------------
# A new project folder joins the watch; each prompt appended to its
# transcript adds a line (a shell command's description), and the panel
# grows by it within 3 s, in the same place. Loads are seen through strace:
# every load lists the transcript root.
live_section() {
  local live=$HOME/.claude/projects/-srv-live-shop
  local root=$HOME/.claude/projects
  mkdir -p "$live"
  sleep 0.5
  read -r lx ly lw lh < <(geometry "$panel")
  local n desc before
  for n in 1 2 3 4; do
    desc="Run the cart tests, round $n"
    read -r _ _ _ before < <(geometry "$panel")
    {
      printf '{"type":"user","message":{"role":"user","content":"Check the cart again (%d)"},"timestamp":"%s"}\n' "$n" "$(stamp 'now')"
      printf '{"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","name":"Bash","input":{"command":"go test ./cart/...","description":"%s"}}]},"timestamp":"%s"}\n' "$desc" "$(stamp 'now')"
    } >>"$live/session.jsonl"
    grew() { read -r _ _ _ h < <(geometry "$panel"); test "$h" -gt "$before"; }
    check "live: prompt $n appended, the panel shows its new line within 3 s" wait_for 3 grew
  done
  sleep 0.3
  read -r nx ny _ _ < <(geometry "$panel")
  check "live: the panel stayed where it was" test "$nx $ny" = "$lx $ly"
  shot panel-live-updated

  if ! command -v strace >/dev/null; then
    check "strace is installed (scripts/install-deps.sh installs it)" false
    return
  fi
  # Settled: the last live load is over.
  sleep 2.5
  local trace=$work/live-strace.log
  strace -f -qq -e trace=openat -o "$trace" -p "$tovik_pid" 2>/dev/null &
  local strace_pid=$!
  sleep 1
  local mark
  # Another day's transcript arrives (moved in whole, last written three
  # days ago): no load.
  mkdir -p "$work/staging"
  printf '{"type":"user","message":{"role":"user","content":"An old session"},"timestamp":"%s"}\n' "$(stamp '3 days ago')" >"$work/staging/old.jsonl"
  touch -d '3 days ago' "$work/staging/old.jsonl"
  mv "$work/staging/old.jsonl" "$live/old.jsonl"
  sleep 3
  check "live: another day's transcript arriving causes no load" \
    sh -c "! grep -F '$root' '$trace' | grep -q ."
  # Yesterday on the panel: today's transcript written causes no load.
  read -r px py pw ph < <(geometry "$panel")
  xdotool mousemove $((px + pw - 92)) $((py + 52)) click 1
  sleep 2.5
  mark=$(wc -l <"$trace")
  printf '{"type":"user","message":{"role":"user","content":"Not for yesterday"},"timestamp":"%s"}\n' "$(stamp 'now')" >>"$live/session.jsonl"
  sleep 3
  check "live: with yesterday shown, today's transcript written causes no load" \
    sh -c "! tail -n +$((mark + 1)) '$trace' | grep -F '$root' | grep -q ."
  # Back to today; then a write is followed, and the trace shows it.
  read -r px py pw ph < <(geometry "$panel")
  xdotool mousemove $((px + pw - 60)) $((py + 52)) click 1
  sleep 2.5
  mark=$(wc -l <"$trace")
  printf '{"type":"user","message":{"role":"user","content":"For today"},"timestamp":"%s"}\n' "$(stamp 'now')" >>"$live/session.jsonl"
  sleep 3
  check "live: with today shown, the same write is read (and only the changed transcript)" \
    sh -c "tail -n +$((mark + 1)) '$trace' | grep -F '$live/session.jsonl' | grep -q . &&
           ! tail -n +$((mark + 1)) '$trace' | grep -F 'ledger-app/session.jsonl' | grep -q ."
  kill "$strace_pid" 2>/dev/null || true
  wait "$strace_pid" 2>/dev/null || true
}
live_section

# Open at Login: switched on at the first start, then by the menu.
entry=$XDG_CONFIG_HOME/autostart/tovik.desktop
check "the first start switched Open at Login on" test -f "$entry"
choose 8
check "Open at Login off removes the autostart entry" wait_for 5 test ! -e "$entry"
choose 8
check "Open at Login on writes it again" wait_for 5 test -f "$entry"
check "the entry starts this executable" grep -qx "Exec=\"$(readlink -f "$tovik")\"" "$entry"

# Keep History: on at first, switched by the menu, kept in the settings file
# where the command line reads it.
conf=$XDG_CONFIG_HOME/tovik/tovik.conf
choose 9
check "Keep History off is written to the settings" wait_for 5 grep -qx 'tovik.keepHistory=false' "$conf"
choose 9
check "Keep History on again" wait_for 5 grep -qx 'tovik.keepHistory=true' "$conf"

# The tray goes away: the menu moves onto the receipt, and back onto the
# tray's icon when a tray runs again.
if kill -0 "$trayer_pid" 2>/dev/null; then
  kill "$trayer_pid"
  wait_for 10 sh -c "! kill -0 $trayer_pid" || true
  tray_gone() { grep -q "tovik: the system tray has gone; the menu is on the receipt (right-click)" "$work/tovik.out"; }
  check "without the tray Tovik says the menu is on the receipt" wait_for 10 tray_gone
  read -r px py pw ph < <(geometry "$panel")
  xdotool mousemove $((px + pw / 2)) $((py + ph / 2)) click 3
  check "and a right-click on the receipt opens it" wait_for 5 menu_open
  shot no-tray-receipt-menu
  xdotool key Escape
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true --SetPartialStrut true \
    --transparent false --tint 0x303030 >"$work/trayer.log" 2>&1 &
  pids+=($!)
  icon_back() { test -n "$(named_tovik | while read -r w; do read -r _ _ w_w w_h < <(geometry "$w"); [ "$w_w" -le 64 ] && viewable "$w" && echo "$w"; done)"; }
  check "a tray started again gets the icon back" wait_for 15 icon_back
  xdotool mousemove $((px + pw / 2)) $((py + ph / 2)) click 3
  sleep 0.5
  check "and the receipt no longer carries the menu" test -z "$(menu_windows)"
  xdotool key Escape
  icon=$(named_tovik | while read -r w; do read -r _ _ w_w w_h < <(geometry "$w"); [ "$w_w" -le 64 ] && echo "$w"; done | head -n1)
  read -r ix iy iw ih < <(geometry "$icon")
else
  check "trayer runs" false
fi

# Quit from the menu: the panel's top-left corner is stored.
read -r px py pw ph < <(geometry "$panel")
choose 10
quit_ok() { ! kill -0 "$tovik_pid" 2>/dev/null; }
check "Quit Tovik ends the program" wait_for 10 quit_ok
set +e
wait "$tovik_pid"
status=$?
set -e
check "with status 0" test "$status" -eq 0
conf=$XDG_CONFIG_HOME/tovik/tovik.conf
check "the top-left corner is stored bottom-up as {x, y}" grep -qx "tovik.panel.topLeft=\"{$px, $((900 - py))}\"" "$conf"

# --- Second start: the top-left corner where it was. ----------------------
# Placed while the receipt is still empty, the panel keeps its top edge
# when today is read and the receipt grows.
start_tovik
near() { local d=$(($1 - $2)); test "${d#-}" -le 1; }
top_left_kept() {
  read -r qx qy qw qh < <(geometry "$panel")
  near "$qx" "$px" && near "$qy" "$py"
}
check "the next start puts the panel's top-left corner where it was (within a pixel)" top_left_kept
grown() { read -r _ _ _ qh < <(geometry "$panel"); test "$qh" -eq "$ph"; }
check "today is read and the receipt has its size again" wait_for 10 grown
check "still with its top-left corner where it was" top_left_kept
shot panel-second-start

# Ended by the system (logging out sends SIGTERM): the place is kept too.
read -r px py pw ph < <(geometry "$panel")
xdotool mousemove $((px + 30)) $((py + 24)) mousedown 1 mousemove $((px + 10)) $((py + 44)) \
  mousemove $((px - 70)) $((py + 124)) mouseup 1
moved_again() { read -r mx my _ _ < <(geometry "$panel"); test "$mx" -eq $((px - 100)) -a "$my" -eq $((py + 100)); }
check "dragged once more" wait_for 5 moved_again
kill -TERM "$tovik_pid"
check "SIGTERM ends the program" wait_for 10 quit_ok
set +e
wait "$tovik_pid"
status=$?
set -e
check "with status 0" test "$status" -eq 0
check "and stores the new top-left corner" \
  grep -qx "tovik.panel.topLeft=\"{$((px - 100)), $((900 - py - 100))}\"" "$conf"

# --- The day changes while the panel is hidden, and over a sleep. ----------
# libfaketime moves the program's wall clock (and only it: its monotonic
# clock runs on, as over a real sleep). The day starts 20 seconds before
# midnight with a receipt taller than the scrolling limit; hidden, the new
# empty day comes; shown again, the panel has the empty receipt's size. Then
# the clock jumps two days, as over a sleep, and showing the panel shows that
# day, not the old one read again.
faketime_lib=
for candidate in /usr/lib/*/faketime/libfaketimeMT.so.1 /usr/lib/faketime/libfaketimeMT.so.1; do
  [ -e "$candidate" ] && faketime_lib=$candidate && break
done
faked_home=$work/faked-home
if [ -z "$faketime_lib" ]; then
  check "libfaketime is installed (scripts/install-deps.sh installs it)" false
else
  export TZ=UTC
  today=$(date +%F)
  mkdir -p "$faked_home/.config/tovik"
  printf '[General]\ntovik.loginItemOffered=true\n' >"$faked_home/.config/tovik/tovik.conf"
  # 3 projects, 10 sessions each, today.
  for p in 1 2 3; do
    folder=$faked_home/.claude/projects/-srv-busy-project-$p
    mkdir -p "$folder"
    for s in $(seq 1 10); do
      {
        printf '{"type":"user","message":{"role":"user","content":"Session %d of project %d: tidy the handlers"},"timestamp":"%sT1%d:0%d:00.000Z"}\n' "$s" "$p" "$today" "$((s % 10))" "$p"
        printf '{"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","name":"Edit","input":{"file_path":"/srv/busy-project-%d/handler%d.go"}}]},"timestamp":"%sT1%d:0%d:30.000Z"}\n' "$p" "$s" "$today" "$((s % 10))" "$p"
      } >"$folder/session-$s.jsonl"
    done
  done
  # One session three days on, in a file modified then.
  later=$(date -d "$today + 3 days" +%F)
  folder=$faked_home/.claude/projects/-srv-after-the-sleep
  mkdir -p "$folder"
  printf '{"type":"user","message":{"role":"user","content":"Pick up where I left off"},"timestamp":"%sT12:00:00.000Z"}\n' "$later" >"$folder/session.jsonl"
  touch -d "$later 12:00:30 UTC" "$folder/session.jsonl"

  # A sanitizer build wants its runtime first among preloaded libraries.
  preload=$faketime_lib
  asan_runtime=$(ldd "$tovik" | awk '/libasan/{print $3}')
  [ -n "$asan_runtime" ] && preload="$asan_runtime $faketime_lib"
  clock=$work/faked-clock
  offset=$(($(date -d "$today 23:59:40 UTC" +%s) - $(date +%s)))
  echo "+$offset" >"$clock"
  HOME=$faked_home XDG_CONFIG_HOME=$faked_home/.config XDG_DATA_HOME=$faked_home/.local/share \
    LD_PRELOAD=$preload FAKETIME_TIMESTAMP_FILE=$clock FAKETIME_CACHE_DURATION=1 \
    FAKETIME_DONT_FAKE_MONOTONIC=1 NO_FAKE_STAT=1 "$tovik" >"$work/faked.out" 2>&1 &
  faked_pid=$!
  pids+=("$faked_pid")
  wait_for 20 sh -c 'xdotool search --onlyvisible --name "^Tovik receipt" | grep -q .' ||
    fail_now "the panel did not appear under libfaketime: $(cat "$work/faked.out")"
  panel=$(find_visible "^Tovik receipt")
  tall() { read -r _ _ _ h < <(geometry "$panel"); test "$h" -gt $((empty_height + 200)); }
  check "before midnight: the busy day's receipt is tall" wait_for 15 tall
  read -r _ _ _ tall_height < <(geometry "$panel")
  shot panel-busy-day-before-midnight
  xdotool key ctrl+alt+super+c
  check "hidden before midnight" wait_for 5 unmapped "$panel"
  # Midnight comes 20 s after the start, plus the 5 s the new day waits.
  while [ "$(($(date +%s) + offset))" -lt "$(date -d "$today 23:59:40 UTC + 30 seconds" +%s)" ]; do sleep 0.5; done
  xdotool key ctrl+alt+super+c
  check "shown after midnight" wait_for 5 viewable "$panel"
  sleep 1
  read -r _ _ _ new_height < <(geometry "$panel")
  echo "panel height: busy day $tall_height, new day $new_height, empty receipt $empty_height"
  check "the panel fits the new empty day it shows (height $new_height, empty receipt $empty_height)" \
    test "$new_height" -eq "$empty_height"
  shot panel-new-day-after-hidden-change

  # Two days later, as after a sleep: only the wall clock moves.
  xdotool key ctrl+alt+super+c
  wait_for 5 unmapped "$panel" || true
  echo "+$((offset + 2 * 86400))" >"$clock"
  sleep 2
  xdotool key ctrl+alt+super+c
  check "shown after the sleep" wait_for 5 viewable "$panel"
  # One line and no stamp: neither the empty receipt nor the busy one.
  later_day() { read -r _ _ _ h < <(geometry "$panel"); test "$h" -ne "$empty_height" -a "$h" -lt "$tall_height"; }
  check "showing the panel after the sleep shows the day the clock says, with its session" wait_for 10 later_day
  shot panel-after-the-sleep
  kill -TERM "$faked_pid"
  faked_quit() { ! kill -0 "$faked_pid" 2>/dev/null; }
  check "under libfaketime SIGTERM ends the program" wait_for 10 faked_quit
  unset TZ
fi

# --- Quitting while a day loads. --------------------------------------------
# 300 transcripts of a megabyte each for today: the load is still reading
# when the quit comes. The program stops the load and ends at once, with
# status 0 (and, in the sanitizer build, without a leak report).
loaded_home=$work/loaded-home
mkdir -p "$loaded_home/.config/tovik" "$loaded_home/.claude/projects/-srv-heavy"
printf '[General]\ntovik.loginItemOffered=true\n' >"$loaded_home/.config/tovik/tovik.conf"
line=$(printf '{"type":"user","message":{"role":"user","content":"Read the whole log again and again %0900d"},"timestamp":"%s"}' 0 "$(date -u +%Y-%m-%dT%H:%M:%S.000Z)")
for i in $(seq 1 1000); do echo "$line"; done >"$loaded_home/.claude/projects/-srv-heavy/t-0.jsonl"
for i in $(seq 1 299); do cp "$loaded_home/.claude/projects/-srv-heavy/t-0.jsonl" "$loaded_home/.claude/projects/-srv-heavy/t-$i.jsonl"; done
HOME=$loaded_home XDG_CONFIG_HOME=$loaded_home/.config XDG_DATA_HOME=$loaded_home/.local/share \
  "$tovik" >"$work/loaded.out" 2>&1 &
loaded_pid=$!
pids+=("$loaded_pid")
wait_for 20 sh -c 'xdotool search --onlyvisible --name "^Tovik receipt" | grep -q .' ||
  fail_now "the panel did not appear: $(cat "$work/loaded.out")"
kill -TERM "$loaded_pid"
loaded_quit() { ! kill -0 "$loaded_pid" 2>/dev/null; }
check "quitting during a load ends the program within 10 s" wait_for 10 loaded_quit
set +e
wait "$loaded_pid"
status=$?
set -e
check "with status 0 (output: $(tr '\n' ' ' <"$work/loaded.out" | cut -c1-300))" test "$status" -eq 0

# --- The X server goes away. ------------------------------------------------
# On a second X server of its own, the panel is moved and the server killed:
# Qt ends the program at once, and the panel's last place is stored as on a
# quit.
gone_home=$work/gone-home
mkdir -p "$gone_home/.config/tovik"
printf '[General]\ntovik.loginItemOffered=true\n' >"$gone_home/.config/tovik/tovik.conf"
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$work/display-gone" >"$work/xvfb-gone.log" 2>&1 &
gone_server=$!
pids+=("$gone_server")
if wait_for 10 test -s "$work/display-gone"; then
  gone_display=:$(head -n1 "$work/display-gone")
  DISPLAY=$gone_display HOME=$gone_home XDG_CONFIG_HOME=$gone_home/.config XDG_DATA_HOME=$gone_home/.local/share \
    "$tovik" >"$work/gone.out" 2>&1 &
  gone_pid=$!
  pids+=("$gone_pid")
  gone_panel() { DISPLAY=$gone_display xdotool search --onlyvisible --name "^Tovik receipt" 2>/dev/null | head -n1; }
  wait_for 20 sh -c "DISPLAY=$gone_display xdotool search --onlyvisible --name '^Tovik receipt' | grep -q ." ||
    fail_now "the panel did not appear on the second server: $(cat "$work/gone.out")"
  sleep 1
  gpanel=$(gone_panel)
  # No window manager there: the move is the panel's own.
  DISPLAY=$gone_display xdotool windowmove "$gpanel" 300 200
  sleep 0.5
  read -r gx gy gw gh < <(DISPLAY=$gone_display geometry "$gpanel")
  echo "panel on the second server at $gx $gy ($gw x $gh)"
  kill -KILL "$gone_server"
  gone_quit() { ! kill -0 "$gone_pid" 2>/dev/null; }
  check "without its X server the program ends" wait_for 10 gone_quit
  check "and the panel's last place is stored" \
    grep -qx "tovik.panel.topLeft=\"{$gx, $((900 - gy))}\"" "$gone_home/.config/tovik/tovik.conf"
else
  check "a second X server starts" false
fi

summary
