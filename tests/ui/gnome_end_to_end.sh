#!/usr/bin/env bash
# The tray application on GNOME Shell from Debian, as a GNOME user meets it:
# the shell headless on a virtual monitor with XWayland, in a private D-Bus
# session and a private system bus, the AppIndicator extension enabled for
# the test's user, GNOME's media-keys daemon running the custom shortcuts,
# and one custom shortcut bound to `tovik --toggle` as the README says.
# Keys and clicks go in through mutter's remote desktop, as the shell's own
# input; the tray item is read back from the extension's watcher, its menu
# over dbusmenu; the extension is switched off and on while Tovik runs.
#
#   gnome_end_to_end.sh <tovik executable> <gnome_probe> [screenshot folder]
#
# Exits 77 (skipped) when gnome-shell is not installed; every other missing
# piece is a failure, since scripts/install-deps.sh installs them all.
set -euo pipefail

if [ -n "${TOVIK_GNOME_SESSION:-}" ]; then
  IFS='|' read -r tovik probe shots <<<"$TOVIK_GNOME_ARGS"
else
  tovik=$1
  probe=$2
  shots=${3:-}
fi

if ! command -v gnome-shell >/dev/null; then
  echo "SKIPPED: gnome-shell is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
extension=ubuntu-appindicators@ubuntu.com
media_keys=/usr/libexec/gsd-media-keys
for tool in dbus-run-session dbus-daemon dbus-update-activation-environment gdbus gsettings gnome-extensions dbus-monitor xdotool xwininfo xprop convert compare; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done
[ -d "/usr/share/gnome-shell/extensions/$extension" ] ||
  { echo "FAILED: the AppIndicator extension is missing (gnome-shell-extension-appindicator)"; exit 1; }
[ -x "$media_keys" ] || { echo "FAILED: $media_keys is missing (gnome-settings-daemon)"; exit 1; }

# --- Outside: a private home, a private system bus, and a session bus whose
# --- session is this script again.
if [ -z "${TOVIK_GNOME_SESSION:-}" ]; then
  work=$(mktemp -d)
  system_bus=
  cleanup() {
    [ -z "$system_bus" ] || kill "$system_bus" 2>/dev/null || true
    # The document portal, started with the desktop portal, mounts itself
    # in the runtime folder.
    if mountpoint -q "$work/run/doc" 2>/dev/null; then fusermount3 -u "$work/run/doc" 2>/dev/null || fusermount -u "$work/run/doc" 2>/dev/null || true; fi
    [ -n "${TOVIK_KEEP_WORK:-}" ] || rm -rf "$work"
  }
  trap cleanup EXIT
  # Everything the bus starts on demand (dconf, the portal) gets these too:
  # they are set before the bus starts.
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
  export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/bin" "$work/portals" && chmod 700 "$XDG_RUNTIME_DIR"
  unset DISPLAY WAYLAND_DISPLAY XAUTHORITY QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME CLAUDE_CONFIG_DIR
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
  # The desktop portal with GNOME's backends only (GNOME 43's have no
  # global shortcuts): the KDE one installed for the Plasma test must not
  # stand in for them here.
  for backend in gtk gnome gnome-shell; do
    [ ! -f "/usr/share/xdg-desktop-portal/portals/$backend.portal" ] ||
      ln -s "/usr/share/xdg-desktop-portal/portals/$backend.portal" "$work/portals/"
  done
  export XDG_DESKTOP_PORTAL_DIR=$work/portals
  # The shortcut's command is the README's, `tovik --toggle`, found on PATH.
  ln -s "$(readlink -f "$tovik")" "$work/bin/tovik"
  export PATH=$work/bin:$PATH
  # GNOME Shell asks the system bus for logind, accounts, NetworkManager and
  # more; a bus of its own where none of them answers is enough.
  cat >"$work/system.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
  system_bus=$(dbus-daemon --config-file="$work/system.conf" --fork --print-pid) ||
    { echo "FAILED: the private system bus did not start"; exit 1; }
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/system_bus_socket
  export TOVIK_GNOME_SESSION=$work
  export TOVIK_GNOME_ARGS="$(readlink -f "$tovik")|$(readlink -f "$probe")|$shots"
  set +e
  timeout 110 dbus-run-session -- bash "$(readlink -f "$0")" >"$work/session.log" 2>&1
  set -e
  if [ ! -s "$work/result" ]; then
    echo "FAILED: the session did not finish:"
    tail -n 30 "$work/session.log"
    [ ! -f "$work/report" ] || tail -n 30 "$work/report"
    exit 1
  fi
  cat "$work/report"
  exit "$(cat "$work/result")"
fi

# --- Inside the session bus. -------------------------------------------------
work=$TOVIK_GNOME_SESSION
exec >"$work/report" 2>&1
. "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
probe_shot() { "$probe" screenshot "$1" >/dev/null; }
shot_with=(probe_shot)
trap 'stop_started; [ -s "$work/result" ] || echo 1 >"$work/result"' EXIT

not() { ! "$@"; }

# The user's settings, as GNOME Settings would write them: the extension
# on, no hot corner (the pointer passes the top-left corner on its way), no
# animations (the test looks at what has settled), and the custom shortcut.
gsettings set org.gnome.shell enabled-extensions "['$extension']"
gsettings set org.gnome.desktop.interface enable-hot-corners false
gsettings set org.gnome.desktop.interface enable-animations false
custom=/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/
gsettings set org.gnome.settings-daemon.plugins.media-keys custom-keybindings "['$custom']"
for pair in "name|Tovik" "command|tovik --toggle" "binding|<Control><Alt><Super>c"; do
  gsettings set "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:$custom" "${pair%%|*}" "${pair#*|}"
done

# The shell warns once that without GDM there is no screen lock; that
# warning was shown before, as on a second login.
mkdir -p "$XDG_DATA_HOME/gnome-shell" && touch "$XDG_DATA_HOME/gnome-shell/lock-warning-shown"

gnome-shell --headless --wayland --virtual-monitor 1440x900 >"$work/shell.log" 2>&1 &
pids+=($!)
extension_state() {  # 1 enabled, 2 disabled
  bus org.gnome.Shell /org/gnome/Shell org.gnome.Shell.Extensions.GetExtensionInfo "$extension" |
    grep -o "'state': <[0-9.]*>" | grep -o '[0-9]' | head -n1
}
extension_is() { [ "$(extension_state)" = "$1" ]; }
wait_for 30 extension_is 1 || fail_now "GNOME Shell did not start with the extension: $(tail -n 20 "$work/shell.log")"
wait_for 10 has_owner org.kde.StatusNotifierWatcher || fail_now "the extension serves no StatusNotifierWatcher"
echo "GNOME Shell $(property org.gnome.Shell /org/gnome/Shell org.gnome.Shell ShellVersion | cut -d"'" -f2)"
# The XWayland display the shell started, and its key.
display_line=$(grep -o "Using public X11 display :[0-9]*" "$work/shell.log" | head -n1)
[ -n "$display_line" ] || fail_now "GNOME Shell started no XWayland: $(tail -n 20 "$work/shell.log")"
export DISPLAY=${display_line##* } WAYLAND_DISPLAY=wayland-0
XAUTHORITY=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -n1)
export XAUTHORITY
echo "XWayland $DISPLAY"
# What a GNOME login gives the programs the bus starts (the portal's).
dbus-update-activation-environment DISPLAY WAYLAND_DISPLAY XAUTHORITY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE
# Out of the overview the shell opens with.
bus org.gnome.Shell /org/gnome/Shell org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' >/dev/null
overview_off() { property org.gnome.Shell /org/gnome/Shell org.gnome.Shell OverviewActive | grep -q false; }
wait_for 5 overview_off || true
# GNOME's daemon that grabs the custom shortcuts through the shell and runs
# their commands.
"$media_keys" >"$work/media-keys.log" 2>&1 &
pids+=($!)
wait_for 15 has_owner org.gnome.SettingsDaemon.MediaKeys || fail_now "gsd-media-keys did not start: $(tail -n 5 "$work/media-keys.log")"

# The top bar's right third, where the extension puts the items (the
# clock, in the middle, changes by itself).
bar_h=32
strip_x=960
bar_strip() {  # bar_strip <name>: the strip as <work>/<name>.png
  probe_shot "$work/$1-whole.png" && convert "$work/$1-whole.png" -crop "$((1440 - strip_x))x${bar_h}+${strip_x}+0" +repage "$work/$1.png"
}
bar_strip bar-without-tovik || fail_now "no screenshot through org.gnome.Shell.Screenshot"

# --- Tovik starts; its item is registered with the extension's watcher. ------
watcher() { property org.kde.StatusNotifierWatcher /StatusNotifierWatcher org.kde.StatusNotifierWatcher "$1"; }
items() { watcher RegisteredStatusNotifierItems; }
panel_window() { xdotool search --name "^Tovik receipt" 2>/dev/null | head -n1; }
tovik >"$work/tovik.out" 2>"$work/tovik.err" &
tovik_pid=$!
pids+=("$tovik_pid")
wait_for 20 sh -c '[ -n "$(xdotool search --onlyvisible --name "^Tovik receipt" 2>/dev/null)" ]' ||
  fail_now "the panel did not appear: $(cat "$work/tovik.err")"
panel=$(panel_window)
registered() { grep -q "'" <<<"$(items)"; }
wait_for 10 registered || fail_now "no item was registered with the extension's watcher: $(cat "$work/tovik.err")"
entry=$(items | grep -o "'[^']*'" | head -n1 | tr -d "'")
# The extension names an item by its bus name, or by its connection and
# path as <name>@<path>.
item_service=${entry%%@*}
item_path=${entry#*@}
[ "$item_path" = "$entry" ] && item_path=/StatusNotifierItem
echo "item $entry"
check "exactly one item is registered" test "$(items | grep -o "'[^']*'" | wc -l)" -eq 1
sni() { property "$item_service" "$item_path" org.kde.StatusNotifierItem "$1"; }
check "the item says it is a menu (ItemIsMenu)" grep -q "<true>" <<<"$(sni ItemIsMenu)"
menu_path=$(sni Menu | grep -o "objectpath '[^']*'" | cut -d"'" -f2)
[ -n "$menu_path" ] || fail_now "the item names no menu"
check "its menu is exported over dbusmenu" sh -c "gdbus introspect --session --dest '$item_service' \
  --object-path '$menu_path' | grep -q com.canonical.dbusmenu"
check "the icon is given by name: tovik-symbolic" grep -q "'tovik-symbolic'" <<<"$(sni IconName)"

# The receipt where GNOME shows it: on screen, below the top bar, in the
# top-right corner (there is no tray geometry to go by).
read -r px py pw ph < <(geometry "$panel")
echo "panel at $px $py, $pw x $ph"
check "the receipt is on the screen, below the top bar" \
  test "$px" -ge 0 -a "$py" -ge "$bar_h" -a $((px + pw)) -le 1440 -a $((py + ph)) -le 900
check "in the right half" test $((px + pw / 2)) -gt 720
check "it took no keyboard focus from the desktop" sh -c "[ \"\$(xdotool getwindowfocus 2>/dev/null)\" != '$panel' ]"

# No global shortcut service on GNOME 43: Tovik binds none, starts none, and
# its menu says how to bind one.
layout() { bus "$item_service" "$menu_path" com.canonical.dbusmenu.GetLayout 0 -- -1 '@as []'; }
# gdbus quotes a text with an apostrophe in double quotes.
labels() { layout | grep -oE "'label': <('[^']*'|\"[^\"]*\")>" | sed -E "s/^'label': <.(.*).>\$/\1/"; }
first_label() { labels | head -n1; }
echo "menu: $(labels | paste -sd'|')"
echo "tovik said: $(cat "$work/tovik.err")"
check "Tovik started no KDE shortcut daemon on GNOME" not has_owner org.kde.kglobalaccel
check "the menu's first line says to bind tovik --toggle" grep -q "^No hot key: bind" <<<"$(first_label)"
check "the tooltip says there is no hot key" grep -q "(no hot key)" <<<"$(sni ToolTip)"
shot gnome-light-receipt
# How light the paper is, from a screenshot: the mean of its inner part.
paper_lightness() {
  probe_shot "$work/paper.png" || return 1
  read -r px py pw ph < <(geometry "$panel")
  convert "$work/paper.png" -crop "$((pw - 100))x$((ph - 120))+$((px + 50))+$((py + 60))" +repage \
    -colorspace gray -format '%[fx:int(100*mean)]' info:
}
paper_is() {  # paper_is light|dark
  local lightness
  lightness=$(paper_lightness) || return 1
  paper_seen=$lightness
  if [ "$1" = light ]; then [ "$lightness" -ge 60 ]; else [ "$lightness" -le 35 ]; fi
}
check "the receipt is light under GNOME's default style" paper_is light

# The icon in the top bar: where the strip differs from the one without
# Tovik (the items left of it only move left). Its picture is kept to find it
# again.
icon_x=
find_icon_by_difference() {
  bar_strip bar-with-tovik || return 1
  local box
  box=$(convert "$work/bar-without-tovik.png" "$work/bar-with-tovik.png" -compose difference -composite \
    -colorspace gray -threshold 8% -format '%@' info: 2>/dev/null)
  [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || return 1
  [ "${BASH_REMATCH[1]}" -le 40 ] || return 1
  icon_x=$((strip_x + BASH_REMATCH[3] + BASH_REMATCH[1] / 2))
  convert "$work/bar-with-tovik.png" -crop "24x24+$((icon_x - strip_x - 12))+4" +repage "$work/icon.png"
}
wait_for 10 find_icon_by_difference || true
check "Tovik's icon is drawn in the top bar" test -n "$icon_x"
echo "icon at x $icon_x"
# How bright the icon is beside the shell's own (the system menu's, at the
# far right), both drawn in the bar's text colour.
brightest() { convert "$work/bar-with-tovik.png" -crop "$1" +repage -colorspace gray -format '%[fx:int(255*maxima)]' info:; }
echo "brightest pixel: Tovik's icon $(brightest "24x24+$((icon_x - strip_x - 12))+4"), the system menu's $(brightest "40x24+$((1440 - strip_x - 40))+4")"

# --- Input as the shell's own: one remote-desktop session from here on. ------
# The shell shows its screen-sharing indicator while it lasts, left of the
# system menu, which moves the icon left: it is found again by its picture.
mkfifo "$work/input"
"$probe" serve <"$work/input" >"$work/input.out" 2>&1 &
pids+=($!)
exec 7>"$work/input"
wait_for 10 grep -q '^ready' "$work/input.out" || fail_now "no remote-desktop session: $(cat "$work/input.out")"
commands=0
input() {  # input <command...>: one command to the session; its answer
  commands=$((commands + 1))
  echo "$*" >&7
  wait_for 10 grep -q -e "^done $commands\$" -e "^failed $commands\$" "$work/input.out" &&
    grep -q "^done $commands\$" "$work/input.out"
}
find_icon() {  # the icon's middle by its picture, in the bar as it is now
  bar_strip bar-now || return 1
  # compare says "<distance> (<normalised>) @ x,y" of the best place.
  local found
  found=$(compare -metric RMSE -subimage-search "$work/bar-now.png" "$work/icon.png" null: 2>&1 || true)
  [[ $found =~ \(([0-9.e-]+)\)\ @\ ([0-9]+),([0-9]+) ]] || return 1
  awk -v s="${BASH_REMATCH[1]}" 'BEGIN { exit !(s < 0.05) }' || return 1
  icon_x=$((strip_x + BASH_REMATCH[2] + 12))
}
# The indicator is in place within a moment.
sleep 0.5
wait_for 10 find_icon || true
echo "icon now at x $icon_x"

# --- The custom shortcut, pressed as keys on the desktop. -------------------
# Control, Alt, Super, c; the shell gives it to gsd-media-keys, which runs
# `tovik --toggle`.
hot_key() { input keys 0xffe3 0xffe9 0xffeb 0x63; }
check "the custom shortcut goes in" hot_key
check "the custom shortcut hides the receipt" wait_for 10 unmapped "$panel"
check "it goes in again" hot_key
check "and shows it again" wait_for 10 viewable "$panel"
desktop_hint() { [ "$(first_label)" = "Hot key: your desktop's shortcut" ]; }
check "after that, the menu says \"Hot key: your desktop's shortcut\"" wait_for 5 desktop_hint
check "so does the tooltip" grep -q "(your desktop's shortcut)" <<<"$(sni ToolTip)"
check "and the settings keep it" grep -q '^tovik.desktopShortcutSeen=true' "$XDG_CONFIG_HOME/tovik/tovik.conf"

# --- The top bar's menu: the shell's own, at the icon. ----------------------
dbus-monitor --session "type='method_call',path='$menu_path'" "type='method_call',path='$item_path'" \
  >"$work/item-calls.log" 2>&1 &
monitor_pid=$!
pids+=("$monitor_pid")
sleep 0.3
# A Tovik menu of its own is an X window that the shell leaves alone.
tovik_popup() {
  local w
  for w in $(xdotool search --onlyvisible --class tovik 2>/dev/null); do
    [ "$w" != "$panel" ] && xwininfo -id "$w" 2>/dev/null | grep -q "Override Redirect State: yes" && echo "$w" && return 0
  done
  return 1
}
no_tovik_popup() { ! tovik_popup >/dev/null; }
menu_below_icon() {  # something new right below the icon, in the screen's upper part
  probe_shot "$work/menu-now.png" || return 1
  local box
  box=$(convert "$work/$1.png" "$work/menu-now.png" -compose difference -composite -crop "400x600+$((icon_x - 200))+$bar_h" +repage \
    -colorspace gray -threshold 10% -format '%@' info: 2>/dev/null)
  menu_seen="changed below the icon: $box"
  [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -ge 150 ] && [ "${BASH_REMATCH[2]}" -ge 200 ]
}
# The extension sets an item up for a second or so after it appears, and
# may drop it and take it again meanwhile: the icon is clicked once it has
# stayed in place.
icon_settled() {
  find_icon || return 1
  local was=$icon_x
  sleep 1.5
  find_icon && [ "$icon_x" = "$was" ]
}
open_bar_menu() {  # open_bar_menu <screenshot name>
  menu_seen="no menu"
  wait_for 15 icon_settled || true
  probe_shot "$work/before-menu.png"
  check "a click on the icon goes in ($1)" input click "$icon_x" 16 1
  check "the shell's menu of Tovik opens right below the icon ($1)" wait_for 5 menu_below_icon before-menu
  echo "$menu_seen"
  check "Tovik opened no menu of its own ($1)" no_tovik_popup
  shot "$1"
  input keys 0xff1b >/dev/null || true
  # Off the icon, which shows the pointer over it.
  input move 300 600 >/dev/null || true
}
if [ -n "$icon_x" ]; then
  open_bar_menu gnome-light-menu
  sleep 0.3
  kill "$monitor_pid" 2>/dev/null || true
  echo "calls to the item: $(grep -o 'member=[A-Za-z]*' "$work/item-calls.log" | sort | uniq -c | tr -s ' ' | paste -sd',')"
  check "the shell built the menu from dbusmenu" grep -q -e "member=AboutToShow" -e "member=GetLayout" "$work/item-calls.log"
  check "and asked Tovik for no menu of its own (no ContextMenu, no Activate)" \
    sh -c "! grep -q -e 'member=ContextMenu' -e 'member=Activate' '$work/item-calls.log'"
fi

# --- The extension switched off while Tovik runs, and on again. --------------
gnome-extensions disable "$extension"
check "the extension is off" wait_for 10 extension_is 2
gone_line="tovik: the system tray has gone; the menu is on the receipt (right-click)"
said_gone() { grep -qx "$gone_line" "$work/tovik.err"; }
check "Tovik says the tray has gone and the menu is on the receipt" wait_for 10 said_gone
check "in one line" test "$(grep -c "tray has gone" "$work/tovik.err")" -eq 1
check "the receipt stays up" viewable "$panel"
read -r px py pw ph < <(geometry "$panel")
cx=$((px + pw / 2))
cy=$((py + ph / 2))
xdotool mousemove "$cx" "$cy" click 3
check "a right-click on the receipt opens the menu" wait_for 5 not no_tovik_popup
if popup=$(tovik_popup); then
  read -r mx my mw mh < <(geometry "$popup")
  echo "receipt menu at $mx $my, $mw x $mh; clicked at $cx $cy"
  check "where it was clicked" test "$mx" -le $((cx + 2)) -a $((mx + mw)) -ge $((cx - 2)) -a "$my" -le $((cy + 2)) -a $((my + mh)) -ge $((cy - 2))
fi
shot gnome-no-tray-receipt-menu
xdotool key Escape
wait_for 5 no_tovik_popup || true

# Tovik's registrations with the new watcher, and the items it drops.
dbus-monitor --session "type='method_call',member='RegisterStatusNotifierItem'" \
  "type='signal',member='StatusNotifierItemUnregistered'" >"$work/register.log" 2>&1 &
register_monitor=$!
pids+=("$register_monitor")
sleep 0.3
gnome-extensions enable "$extension"
check "the extension is on again" wait_for 10 extension_is 1
registered_again() { items | grep -q -e "'$item_service'" -e "'$item_service@"; }
check "Tovik's item is registered with the new watcher" wait_for 10 registered_again
check "as a StatusNotifierItem that is a menu" grep -q "<true>" <<<"$(sni ItemIsMenu)"
sleep 0.5
kill "$register_monitor" 2>/dev/null || true
registrations=$(grep -c 'member=RegisterStatusNotifierItem' "$work/register.log" || true)
dropped=$(grep -c 'member=StatusNotifierItemUnregistered' "$work/register.log" || true)
echo "registrations with the new watcher: $registrations; items it dropped: $dropped"
check "once, and once more for each time the extension dropped it" test "$registrations" -eq $((1 + dropped))
# An icon embedded the old way would be a small window of Tovik's, mapped
# in the extension's tray; watch for one for two of Tovik's tray looks.
embedded_icon() {
  local w
  for w in $(xdotool search --class tovik 2>/dev/null); do
    [ "$w" = "$panel" ] && continue
    xprop -id "$w" WM_NAME 2>/dev/null | grep -q '"Tovik receipt"' && continue
    viewable "$w" && echo "$w" && return 0
  done
  return 1
}
no_embedded_icon_for() {  # no_embedded_icon_for <seconds>
  local deadline=$((${EPOCHREALTIME/[.,]/} + $1 * 1000000))
  while [ "${EPOCHREALTIME/[.,]/}" -lt "$deadline" ]; do
    embedded_icon >/dev/null && return 1
    sleep 0.25
  done
}
check "no XEmbed icon of Tovik's appears" no_embedded_icon_for 4
# With the tray back the menu is the tray's again, not the receipt's.
xdotool mousemove "$cx" "$cy" click 3
sleep 1
check "a right-click on the receipt no longer opens the menu" no_tovik_popup
xdotool key Escape
shell_lines=$(wc -l <"$work/shell.log")
icon_back=yes
wait_for 15 find_icon || icon_back=
check "the icon is back in the top bar" test -n "$icon_back"
[ -n "$icon_back" ] ||
  echo "the shell said meanwhile: $(tail -n +"$shell_lines" "$work/shell.log" | grep -i -e 'JS ERROR' -e appindicator | head -n 10)"
shot gnome-light-after-extension-back

# --- Dark: Tovik again under a dark desktop palette. -------------------------
quit_id=$(layout | tr '[' '\n' | grep -o "([0-9]*, {[^}]*'label': <'Quit Tovik'>" | head -n1 | grep -o '^([0-9]*' | tr -d '(')
if [ -n "$quit_id" ]; then
  bus "$item_service" "$menu_path" com.canonical.dbusmenu.Event "$quit_id" clicked '<0>' 0 >/dev/null
  check "Quit Tovik from the menu ends it" wait_for 10 sh -c "! kill -0 $tovik_pid"
fi
# GNOME's dark style, as Settings → Appearance sets it; the desktop portal
# passes it on.
gsettings set org.gnome.desktop.interface color-scheme prefer-dark
tovik >>"$work/tovik.out" 2>"$work/tovik-dark.err" &
tovik_pid=$!
pids+=("$tovik_pid")
wait_for 20 sh -c '[ -n "$(xdotool search --onlyvisible --name "^Tovik receipt" 2>/dev/null)" ]' ||
  fail_now "the dark panel did not appear: $(cat "$work/tovik-dark.err")"
panel=$(panel_window)
# The new item, on the new process's connection.
pid_of() { bus org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID "$1" | grep -o '[0-9]*' | tail -n1; }
registered_anew() {
  local entry
  for entry in $(items | grep -o "'[^']*'" | tr -d "'"); do
    [ "$(pid_of "${entry%%@*}" 2>/dev/null)" = "$tovik_pid" ] && item_service=${entry%%@*} && return 0
  done
  return 1
}
check "the item is registered again" wait_for 10 registered_anew
check "the remembered hint is there at once" wait_for 5 desktop_hint
sleep 0.5
paper_seen=
check "the receipt is dark under GNOME's dark style" wait_for 5 paper_is dark
echo "paper lightness $paper_seen%"
shot gnome-dark-receipt
gsettings set org.gnome.desktop.interface color-scheme default
check "switched to the default style while it runs, the receipt turns light" wait_for 5 paper_is light
echo "paper lightness $paper_seen%"
gsettings set org.gnome.desktop.interface color-scheme prefer-dark
check "and dark again" wait_for 5 paper_is dark
# The dashboard, opened from the menu, in the same style.
dashboard_id=$(layout | tr '[' '\n' | grep -o "([0-9]*, {[^}]*'label': <'Dashboard…'>" | head -n1 | grep -o '^([0-9]*' | tr -d '(')
if [ -n "$dashboard_id" ]; then
  bus "$item_service" "$menu_path" com.canonical.dbusmenu.Event "$dashboard_id" clicked '<0>' 0 >/dev/null
  dashboard_window() { xdotool search --onlyvisible --name '^Tovik$' 2>/dev/null | head -n1; }
  dashboard_shown() { [ -n "$(dashboard_window)" ]; }
  check "Dashboard… opens the dashboard" wait_for 10 dashboard_shown
  dashboard_dark() {
    local w dx dy dw dh
    w=$(dashboard_window) && read -r dx dy dw dh < <(geometry "$w") && probe_shot "$work/dashboard.png" &&
      [ "$(convert "$work/dashboard.png" -crop "${dw}x${dh}+${dx}+${dy}" +repage -colorspace gray -format '%[fx:int(100*mean)]' info:)" -le 35 ]
  }
  check "the dashboard is dark too" wait_for 5 dashboard_dark
  shot gnome-dark-dashboard
  xdotool key --window "$(dashboard_window)" Escape 2>/dev/null || true
fi
check "the icon is in the top bar again" wait_for 10 find_icon
[ -z "$icon_x" ] || open_bar_menu gnome-dark-menu

if summary; then echo 0 >"$work/result"; else echo 1 >"$work/result"; fi
