#!/usr/bin/env bash
# The tray application on a real Wayland desktop from Debian: KWin's virtual
# (headless) backend with XWayland, in a private D-Bus session, with the
# desktop portal and its KDE backend, KWin's own kglobalaccel, and kded's
# StatusNotifierWatcher. Everything is driven through the desktop's D-Bus
# interfaces, as the desktop itself would: the tray item is read back from
# the watcher, the menu is clicked through dbusmenu, the hot key is invoked
# through kglobalaccel.
#
#   wayland_end_to_end.sh <tovik executable> <session_probe> [screenshot folder]
#
# Exits 77 (skipped) when kwin_wayland is not installed; every other missing
# tool is a failure, since scripts/install-deps.sh installs them all.
set -euo pipefail

if [ -n "${TOVIK_WAYLAND_SESSION:-}" ]; then
  IFS='|' read -r tovik probe shots <<<"$TOVIK_WAYLAND_ARGS"
else
  tovik=$1
  probe=$2
  shots=${3:-}
fi

if ! command -v kwin_wayland >/dev/null; then
  echo "SKIPPED: kwin_wayland is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
portal=/usr/libexec/xdg-desktop-portal
portal_kde=$(ls /usr/lib/*/libexec/xdg-desktop-portal-kde /usr/libexec/xdg-desktop-portal-kde 2>/dev/null | head -n1 || true)
for tool in dbus-run-session dbus-update-activation-environment gdbus kded5 xdotool xwininfo xclip wl-paste; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done
[ -x "$portal" ] && [ -n "$portal_kde" ] || { echo "FAILED: xdg-desktop-portal or its KDE backend is missing"; exit 1; }

# --- Outside: set up and start the compositor, which runs this script again
# --- as its session.
if [ -z "${TOVIK_WAYLAND_SESSION:-}" ]; then
  work=$(mktemp -d)
  [ -n "${TOVIK_KEEP_WORK:-}" ] || trap 'rm -rf "$work"' EXIT
  # kwin_wayland carries a file capability (cap_sys_resource); where the
  # bounding set lacks it, as in many containers, it cannot even be
  # executed. A copy has no capabilities. KWin loads its own Qt platform
  # plugin only into a program named kwin_wayland, hence the name.
  mkdir -p "$work/bin"
  cp "$(command -v kwin_wayland)" "$work/bin/kwin_wayland"
  # XWayland puts its socket there; a system without any X server may lack it.
  if [ ! -d /tmp/.X11-unix ]; then mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix; fi
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
  export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM CLAUDE_CONFIG_DIR XDG_SESSION_TYPE
  export TOVIK_WAYLAND_SESSION=$work
  # KWin starts the session program without arguments: they go along here.
  export TOVIK_WAYLAND_ARGS="$(readlink -f "$tovik")|$(readlink -f "$probe")|$shots"
  printf '#!/bin/sh\nexec bash %q\n' "$(readlink -f "$0")" >"$work/session"
  chmod +x "$work/session"
  # Software rendering (QPainter compositing) on the virtual output; the
  # screenshot interface without its check of the caller's desktop file.
  set +e
  # KWin's scripts print to its log, which tells the windows' sizes.
  timeout 280 dbus-run-session -- env LIBGL_ALWAYS_SOFTWARE=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
    QT_LOGGING_RULES=kwin_scripting=true "$work/bin/kwin_wayland" --virtual --xwayland --no-lockscreen --socket "tovik-test-$$" \
    --width 1440 --height 900 --exit-with-session "$work/session" \
    >"$work/kwin.log" 2>&1
  set -e
  if [ ! -s "$work/result" ]; then
    echo "FAILED: the session did not finish; KWin said:"
    tail -n 30 "$work/kwin.log"
    exit 1
  fi
  cat "$work/report"
  exit "$(cat "$work/result")"
fi

# --- Inside the session: WAYLAND_DISPLAY and DISPLAY (XWayland) are set.
work=$TOVIK_WAYLAND_SESSION
exec >"$work/report" 2>&1
# Meant for KWin alone.
unset QT_LOGGING_RULES
echo "wayland $WAYLAND_DISPLAY, XWayland $DISPLAY"
. "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
# The probe says which file it wrote.
probe_shot() { "$probe" screenshot "$1" >/dev/null; }
shot_with=(probe_shot)
# A failure that ends the session early leaves its status too.
trap 'stop_started; [ -s "$work/result" ] || echo 1 >"$work/result"' EXIT


# The session a Plasma login would have: KDE as the desktop (the portal
# picks its KDE backend by it), and the same variables for what the bus
# starts on demand.
export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 XDG_SESSION_TYPE=wayland
# KDE's own Qt 5 programs run on XWayland here: Debian's Qt 5 Wayland
# plugin (qtwayland5) is not needed for what this test is about. Tovik
# itself is started without QT_QPA_PLATFORM, as a login would start it.
QT_QPA_PLATFORM=xcb dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XDG_CURRENT_DESKTOP \
  KDE_FULL_SESSION KDE_SESSION_VERSION XDG_SESSION_TYPE XDG_RUNTIME_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME \
  XDG_CACHE_HOME QT_QPA_PLATFORM

# kded and its StatusNotifierWatcher; KWin itself serves org.kde.kglobalaccel.
QT_QPA_PLATFORM=xcb kded5 >"$work/kded.log" 2>&1 &
pids+=($!)
wait_for 20 has_owner org.kde.StatusNotifierWatcher || fail_now "kded's StatusNotifierWatcher did not appear"

# The Plasma shell: its panel at the bottom with the system tray, which
# registers with the watcher as the host that draws the items.
host_registered() {
  property org.kde.StatusNotifierWatcher /StatusNotifierWatcher org.kde.StatusNotifierWatcher \
    IsStatusNotifierHostRegistered | grep -q true
}
start_plasma() {
  QT_QPA_PLATFORM=$plasma_platform plasmashell --no-respawn >>"$work/plasma.log" 2>&1 &
  plasma_pid=$!
  pids+=("$plasma_pid")
  wait_for 60 host_registered || fail_now "the Plasma shell registered no tray host: $(tail -n 20 "$work/plasma.log")"
}
# On XWayland, so that the test's pointer (XTEST) reaches its panel: KWin
# takes no input for Wayland clients from outside. TOVIK_PLASMA_PLATFORM=wayland
# runs it on Wayland (then nothing is clicked in it).
plasma_platform=${TOVIK_PLASMA_PLATFORM:-xcb}
plasma_panel() {
  local w
  for w in $(xdotool search --onlyvisible --class plasmashell 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DOCK && echo "$w" && return 0
  done
  return 1
}
# The panel's right half, where the tray is, as the screen shows it.
tray_strip() {  # tray_strip <name>
  "$probe" screenshot "$work/$1.png" >/dev/null &&
    convert "$work/$1.png" -crop "$((dock_w / 2))x${dock_h}+$((dock_x + dock_w / 2))+$dock_y" +repage "$work/$1-strip.png"
}
strip_settled() {  # the tray drawn and still for a second
  tray_strip settle-a && sleep 1 && tray_strip settle-b &&
    [ "$(compare -metric AE "$work/settle-a-strip.png" "$work/settle-b-strip.png" null: 2>&1)" = 0 ]
}
start_plasma
if [ "$plasma_platform" = xcb ]; then
  wait_for 30 plasma_panel >/dev/null || fail_now "the Plasma panel did not appear: $(tail -n 20 "$work/plasma.log")"
  read -r dock_x dock_y dock_w dock_h < <(geometry "$(plasma_panel)")
  echo "Plasma panel at $dock_x $dock_y, $dock_w x $dock_h"
  wait_for 30 strip_settled || true
  cp "$work/settle-b-strip.png" "$work/tray-without-tovik.png"
fi
has_owner org.kde.kglobalaccel || fail_now "KWin serves no org.kde.kglobalaccel"
check "the portal offers GlobalShortcuts" sh -c \
  "gdbus call --session --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop \
   --method org.freedesktop.DBus.Properties.Get org.freedesktop.portal.GlobalShortcuts version | grep -q uint32"

# --- The application starts; its item is registered with the watcher. -----
panel_window() { xdotool search --name "^Tovik receipt" 2>/dev/null | head -n1; }
items() { property org.kde.StatusNotifierWatcher /StatusNotifierWatcher org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems; }

# The notifications sent to the desktop (the Plasma shell shows them).
dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
  >"$work/notify.log" 2>&1 &
pids+=($!)
"$tovik" >"$work/tovik.out" 2>&1 &
tovik_pid=$!
pids+=("$tovik_pid")
wait_for 30 sh -c '[ -n "$(xdotool search --onlyvisible --name "^Tovik receipt" 2>/dev/null)" ]' ||
  fail_now "the panel did not appear: $(cat "$work/tovik.out")"
panel=$(panel_window)
check "the panel is shown at start (through XWayland)" viewable "$panel"
wait_for 20 sh -c "gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems | grep -q \"'\"" ||
  fail_now "no StatusNotifierItem was registered: $(items) $(cat "$work/tovik.out")"
registered=$(items)
echo "registered items: $registered"
check "exactly one item is registered" test "$(grep -o "'[^']*'" <<<"$registered" | wc -l)" -eq 1
entry=$(grep -o "'[^']*'" <<<"$registered" | head -n1 | tr -d "'")
item_service=${entry%%/*}
item_path=/${entry#*/}
[ "$item_path" = "/$entry" ] && item_path=/StatusNotifierItem
sni() { property "$item_service" "$item_path" org.kde.StatusNotifierItem "$1"; }
echo "item $item_service $item_path: title $(sni Title), tooltip $(sni ToolTip)"
check "the item is the program's" grep -qi "'tovik'" <<<"$(sni Title)"
# The host opens the exported menu itself, at the icon, and draws the icon
# from its name in its own colours.
check "the item says it is a menu (ItemIsMenu)" grep -q "<true>" <<<"$(sni ItemIsMenu)"
menu_path=$(sni Menu | grep -o "objectpath '[^']*'" | cut -d"'" -f2)
echo "menu $menu_path"
[ -n "$menu_path" ] || fail_now "the item names no menu"
check "its menu is exported over dbusmenu" sh -c "gdbus introspect --session --dest '$item_service' \
  --object-path '$menu_path' | grep -q com.canonical.dbusmenu"
icon_name=$(sni IconName | cut -d"'" -f2)
theme_path=$(sni IconThemePath | cut -d"'" -f2)
echo "icon $icon_name in $theme_path; pixmap $(sni IconPixmap | head -c 80)"
check "the icon is given by name: tovik-symbolic" test "$icon_name" = tovik-symbolic
check "the icon-theme path holds it" sh -c "ls '$theme_path/tovik-symbolic.svg' '$theme_path'/hicolor/symbolic/apps/tovik-symbolic.svg 2>/dev/null | grep -q ."
check "no drawn pixels beside the name" grep -q "@a(iiay) \[\]" <<<"$(sni IconPixmap)"

# The first start's note: a notification filed under "Tovik".
noted() { grep -q 'string "Open at Login"' "$work/notify.log"; }
check "the first start's note is a notification" wait_for 10 noted
check "filed under \"Tovik\"" sh -c "grep -A1 'member=Notify' '$work/notify.log' | grep -q 'string \"Tovik\"'"

# --- The hot key: registered with the desktop, invoked through it. ---------
# The tooltip names the key the desktop bound.
wait_for 20 sh -c "gdbus call --session --dest '$item_service' --object-path '$item_path' \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip | grep -q \"'Tovik', '[^(]\"" || true
tooltip=$(sni ToolTip)
echo "tooltip now: $tooltip"
check "the tooltip names the bound key, spelled as the README spells it" \
  grep -q "'Tovik', 'Control-Alt-Super-C'" <<<"$tooltip"
# Which path bound it: the application says when a path refused.
echo "tovik said: $(cat "$work/tovik.out")"
components=$(bus org.kde.kglobalaccel /kglobalaccel org.kde.KGlobalAccel.allComponents)
echo "kglobalaccel components: $components"
component=$(grep -o "'/component/[^']*tovik[^']*'" <<<"$components" | head -n1 | tr -d "'" || true)
check "the shortcut is registered with kglobalaccel" test -n "$component"
if [ -n "$component" ]; then
  echo "shortcuts of $component: $(bus org.kde.kglobalaccel "$component" org.kde.kglobalaccel.Component.shortcutNames)"
  bus org.kde.kglobalaccel "$component" org.kde.kglobalaccel.Component.invokeShortcut toggle >/dev/null
  check "invokeShortcut hides the panel" wait_for 5 unmapped "$panel"
  shot wayland-hidden-by-hot-key
  bus org.kde.kglobalaccel "$component" org.kde.kglobalaccel.Component.invokeShortcut toggle >/dev/null
  check "invokeShortcut again shows it" wait_for 5 viewable "$panel"
fi

# --- The menu over dbusmenu. ------------------------------------------------
layout() { bus "$item_service" "$menu_path" com.canonical.dbusmenu.GetLayout 0 -- -1 '@as []'; }
item_id() {  # the dbusmenu id of the item with this label
  layout | tr '[' '\n' | grep -o "([0-9]*, {[^}]*'label': <'$1'>" | head -n1 | grep -o '^([0-9]*' | tr -d '('
}
toggle_state() {  # the toggle-state of the item with this label
  layout | tr '[' '\n' | grep -o "([0-9]*, {[^}]*'label': <'$1'>[^}]*}" | grep -o "'toggle-state': <[0-9]*>" | grep -o '[0-9]*'
}
echo "menu: $(layout | grep -o "'label': <'[^']*'>" | cut -d"'" -f4 | paste -sd'|')"
copy_id=$(item_id "Copy today")
check "the menu has Copy today" test -n "$copy_id"
if [ -n "$copy_id" ]; then
  bus "$item_service" "$menu_path" com.canonical.dbusmenu.Event "$copy_id" clicked '<0>' 0 >/dev/null
  expected=$("$tovik" --today)
  clipboard_has_receipt() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$expected" ]; }
  check "Copy today puts the receipt on the clipboard" wait_for 10 clipboard_has_receipt
  # The same text reaches Wayland programs through KWin's clipboard bridge.
  wayland_text=$(timeout 5 wl-paste --no-newline 2>/dev/null || true)
  if [ "$wayland_text" = "$expected" ]; then echo "ok: wl-paste reads the same receipt"
  else echo "note: wl-paste read '${wayland_text:0:60}' (KWin 5.27 offers wl-paste no data-control clipboard)"; fi
fi
# "Open at Login": the check mark follows the autostart entry each time the
# desktop is about to show the menu.
entry_file=$XDG_CONFIG_HOME/autostart/tovik.desktop
if [ -f "$entry_file" ]; then
  cp "$entry_file" "$work/entry"
  bus "$item_service" "$menu_path" com.canonical.dbusmenu.AboutToShow 0 >/dev/null
  check "Open at Login is checked while the entry exists" test "$(toggle_state "Open at Login")" = 1
  rm "$entry_file"
  bus "$item_service" "$menu_path" com.canonical.dbusmenu.AboutToShow 0 >/dev/null
  check "Open at Login loses its check mark once the entry is gone" test "$(toggle_state "Open at Login")" = 0
  cp "$work/entry" "$entry_file"
  bus "$item_service" "$menu_path" com.canonical.dbusmenu.AboutToShow 0 >/dev/null
  check "and gets it back" test "$(toggle_state "Open at Login")" = 1
else
  check "the first start wrote the autostart entry" false
fi

# --- Commands to the running one. -------------------------------------------
timed() {  # timed <command...>: runs it, prints its status
  set +e
  "$@" >"$work/cmd.out" 2>&1
  local status=$?
  set -e
  echo "$status"
}
check "tovik --toggle exits 0" test "$(timed "$tovik" --toggle)" -eq 0
check "tovik --toggle hid the panel" wait_for 5 unmapped "$panel"
check "tovik --toggle again exits 0" test "$(timed "$tovik" --toggle)" -eq 0
check "and showed the panel" wait_for 5 viewable "$panel"
check "tovik --hide exits 0" test "$(timed "$tovik" --hide)" -eq 0
check "the panel is hidden" wait_for 5 unmapped "$panel"
# A second start hands over: the first shows its panel, the second ends.
check "a second start exits 0" test "$(timed "$tovik")" -eq 0
check "it said nothing" test ! -s "$work/cmd.out"
check "the running one showed its panel" wait_for 5 viewable "$panel"
check "still one item with the watcher" test "$(items | grep -o "'[^']*'" | wc -l)" -eq 1
check "still one panel" test "$(xdotool search --name "^Tovik receipt" | wc -l)" -eq 1
check "the first is still running" kill -0 "$tovik_pid"
shot wayland-after-hand-over

# --- The icon on the Plasma panel, and its menu opened there. ----------------
check "Show receipt carries the key as Tovik writes it (Control, Alt, Super, C)" \
  sh -c "gdbus call --session --dest '$item_service' --object-path '$menu_path' --method com.canonical.dbusmenu.GetLayout \
    0 -- -1 '@as []' | grep -q \"'label': <'Show receipt'>, 'shortcut': <\[\['Control', 'Alt', 'Super', 'C'\]\]>\""
# Where the tray strip differs from the one without Tovik, furthest left, is
# Tovik's icon (the others only move right of it).
icon_x=
find_icon() {
  tray_strip with-tovik || return 1
  local box
  box=$(convert "$work/tray-without-tovik.png" "$work/with-tovik-strip.png" -compose difference -composite \
    -colorspace gray -threshold 12% -format '%@' info: 2>/dev/null)
  [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || return 1
  [ "${BASH_REMATCH[1]}" -lt "$((dock_w / 2))" ] || return 1
  icon_x=$((dock_x + dock_w / 2 + BASH_REMATCH[3] + dock_h / 4))
}
# A menu: a window the window manager leaves alone, and no tooltip or
# notification.
popup_of() {  # popup_of <class>
  local w
  for w in $(xdotool search --onlyvisible --class "$1" 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q "Override Redirect State: yes" || continue
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q -e TOOLTIP -e NOTIFICATION && continue
    echo "$w"
    return 0
  done
  return 1
}
plasma_menu() { popup_of plasmashell; }
menu_at_icon() {  # opened at the panel's edge, over the icon
  local menu mx my mw mh
  menu=$(plasma_menu) || return 1
  read -r mx my mw mh < <(geometry "$menu")
  menu_seen="menu at $mx $my, $mw x $mh; icon at x $icon_x; panel top $dock_y"
  [ $((my + mh)) -le $((dock_y + dock_h / 2)) ] && [ $((my + mh)) -ge $((dock_y - 40)) ] &&
    [ "$mx" -le "$icon_x" ] && [ $((mx + mw)) -ge "$icon_x" ]
}
click_icon() {  # a click, and the menu within a few seconds
  xdotool mousemove "$icon_x" $((dock_y + dock_h / 2)) click 1
  wait_for 4 menu_at_icon
}
open_tray_menu() {  # open_tray_menu <screenshot name>
  menu_seen="no menu"
  # A shell just started may not take the first click yet.
  check "a click on the icon opens the desktop's menu of Tovik at the icon ($1)" wait_for 15 click_icon
  echo "$menu_seen"
  sleep 0.5
  shot "$1"
  xdotool key Escape
  wait_for 5 no_plasma_menu || true
}
no_plasma_menu() { ! plasma_menu >/dev/null; }
if [ "$plasma_platform" = xcb ]; then
  wait_for 20 find_icon || true
  check "Tovik's icon is drawn in the panel's tray" test -n "$icon_x"
  if [ -n "$icon_x" ]; then
    echo "icon at x $icon_x"
    shot plasma-light-tray
    open_tray_menu plasma-light-menu
  fi
fi

# --- The panel goes away, and comes back dark. --------------------------------
# Without a tray the menu is on the receipt; the item comes back as an item
# (not as an icon embedded in some window) once a tray host is there again.
kill "$plasma_pid"
wait_for 10 sh -c '! kill -0 '"$plasma_pid" || kill -KILL "$plasma_pid" 2>/dev/null || true
wait_for 5 sh -c '! kill -0 '"$plasma_pid" || true
# kded's watcher goes on saying a host is registered once the shell has
# gone; the host's own name on the bus is what tells.
no_host() { ! bus org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListNames | grep -q "org.kde.StatusNotifierHost-"; }
check "with the Plasma panel gone its tray host has left the bus" wait_for 10 no_host
receipt_menu() { popup_of tovik >/dev/null; }
read -r px py pw ph < <(geometry "$panel")
wait_for 5 sh -c "grep -q 'the system tray has gone' '$work/tovik.out'" || true
check "Tovik says the tray has gone and the menu is on the receipt" \
  grep -q "tovik: the system tray has gone; the menu is on the receipt (right-click)" "$work/tovik.out"
xdotool mousemove $((px + pw / 2)) $((py + ph / 2)) click 3
check "a right-click on the receipt opens the menu" wait_for 5 receipt_menu
shot wayland-no-tray-receipt-menu
xdotool key Escape
# Dark: Breeze Dark colours and the dark Plasma theme.
mkdir -p "$XDG_CONFIG_HOME"
printf '[General]\nColorScheme=BreezeDark\n\n[KDE]\nLookAndFeelPackage=org.kde.breezedark.desktop\n' >>"$XDG_CONFIG_HOME/kdeglobals"
printf '[Theme]\nname=breeze-dark\n' >"$XDG_CONFIG_HOME/plasmarc"
start_plasma
registered_again() { items | grep -q "$item_service"; }
check "the tray host back, the item is registered with it again" wait_for 20 registered_again
check "still as the same kind of item: a menu, with its icon by name" \
  sh -c "gdbus call --session --dest '$item_service' --object-path '$item_path' --method org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierItem IconName | grep -q tovik-symbolic"
check "and no XEmbed icon window of Tovik's" test -z "$(xdotool search --class tovik --name '^Tovik$' 2>/dev/null)"
if [ "$plasma_platform" = xcb ]; then
  wait_for 30 plasma_panel >/dev/null || true
  # Tovik's icon comes first in the tray (its category, the application's
  # status, goes first): once the tray is drawn and still, it is what
  # stands out from the panel furthest left in the strip.
  wait_for 30 strip_settled || true
  background=$(convert "$work/settle-b-strip.png" -format '%[pixel:p{5,22}]' info:)
  box=$(convert "$work/settle-b-strip.png" \( +clone -fill "$background" -colorize 100 \) -compose difference \
    -composite -colorspace gray -threshold 12% -format '%@' info:)
  [[ $box =~ ^[0-9]+x[0-9]+\+([0-9]+)\+[0-9]+$ ]] && icon_x=$((dock_x + dock_w / 2 + BASH_REMATCH[1] + dock_h / 4))
  echo "dark: icon at x $icon_x"
  shot plasma-dark-tray
  open_tray_menu plasma-dark-menu
fi

# Quitting through the menu ends it; then the verbs say nothing runs.
quit_id=$(item_id "Quit Tovik")
if [ -n "$quit_id" ]; then
  bus "$item_service" "$menu_path" com.canonical.dbusmenu.Event "$quit_id" clicked '<0>' 0 >/dev/null
  check "Quit Tovik ends the application" wait_for 10 sh -c "! kill -0 $tovik_pid"
  check "tovik --toggle then exits 1" test "$(timed "$tovik" --toggle)" -eq 1
  check "with one line" test "$(cat "$work/cmd.out")" = "tovik: the tray application is not running"
fi

# --- Native Wayland (Qt's Wayland platform), asked for or fallen back to. --
# The compositor keeps a window's place from its program: the place Tovik
# stored on X11 must survive a session on native Wayland untouched.
conf=$XDG_CONFIG_HOME/tovik/tovik.conf
# A window's place and size as KWin has it ("x y w h"), by the start of its
# caption: a native Wayland client cannot be asked through X.
kwin_window() {  # kwin_window <caption start>
  local tag=tovik-window-$RANDOM$RANDOM id
  printf 'var all = workspace.clientList();\nfor (var i = 0; i < all.length; i++)\n  if (all[i].caption.indexOf("%s") == 0)\n    print("%s " + all[i].frameGeometry.x + " " + all[i].frameGeometry.y + " " + all[i].frameGeometry.width + " " + all[i].frameGeometry.height);\n' \
    "$1" "$tag" >"$work/$tag.js"
  id=$(bus org.kde.KWin /Scripting org.kde.kwin.Scripting.loadScript "$work/$tag.js" "$tag" | grep -o '[0-9]\+' | head -n1)
  bus org.kde.KWin "/$id" org.kde.kwin.Script.run >/dev/null
  wait_for 3 grep -q "$tag " "$work/kwin.log" || true
  bus org.kde.KWin /Scripting org.kde.kwin.Scripting.unloadScript "$tag" >/dev/null || true
  grep -a "$tag " "$work/kwin.log" | head -n1 | awk '{print $(NF-3), $(NF-2), $(NF-1), $NF}' | grep .
}
# A busy today, whose receipt is much taller than the empty one: the first
# show must not keep the empty receipt's height.
stamp=$(date -u -d '-30 min' +%Y-%m-%dT%H:%M)
for p in $(seq 1 20); do
  mkdir -p "$HOME/.claude/projects/-srv-project-$p"
  for s in 1 2; do
    printf '{"type":"user","message":{"role":"user","content":"Change %d in project %d"},"timestamp":"%s:0%d.000Z"}\n{"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","name":"Edit","input":{"file_path":"/srv/project-%d/file%d.go"}}]},"timestamp":"%s:0%d.500Z"}\n' \
      "$s" "$p" "$stamp" "$s" "$p" "$s" "$stamp" "$s" >"$HOME/.claude/projects/-srv-project-$p/session-$s.jsonl"
  done
done
native_run() {  # native_run <name> <environment...>: start, hide, show, end
  local name=$1
  shift
  printf '[General]\ntovik.loginItemOffered=true\ntovik.panel.topLeft="{500, 700}"\n' >"$conf"
  env "$@" "$tovik" >"$work/$name.out" 2>"$work/$name.err" &
  local pid=$!
  pids+=("$pid")
  # Up once KWin has its window; nothing is sent to it before it has been
  # shown, sized and configured by the compositor (which never tells the
  # place), so the first show is seen as the start leaves it.
  wait_for 20 kwin_window "Tovik receipt" >/dev/null || true
  sleep 2
  first_window=$(kwin_window "Tovik receipt" || echo "none")
  shot "wayland-$name"
  "$tovik" --hide >/dev/null 2>&1 || true
  "$tovik" --show >/dev/null 2>&1 || true
  sleep 1
  again_window=$(kwin_window "Tovik receipt" || echo "none")
  shot "wayland-$name-shown-again"
  kill -TERM "$pid" 2>/dev/null || true
  wait_for 10 sh -c "! kill -0 $pid" || true
  echo "$name said: $(cat "$work/$name.err")"
  echo "$name: KWin's window at the first show $first_window, shown again $again_window"
}
# The whole busy receipt (the empty one is 373 high), as at a later show,
# and all of it on the 1440 x 900 screen.
whole_receipt() {
  local x y w h ax ay aw ah
  read -r x y w h <<<"$first_window"
  read -r ax ay aw ah <<<"$again_window"
  [ "$w $h" = "$aw $ah" ] && [ "$h" -gt 600 ] && [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 1440 ] &&
    [ $((y + h)) -le 900 ]
}
# Qt's Wayland platform leaves allocations of libwayland-client and its own
# behind at exit, which a sanitizer build reports as leaks on standard
# error; the leak check is off for these runs alone (the rest of the
# sanitizer's checks stay on).
no_leak_check=ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
native_run native QT_QPA_PLATFORM=wayland "$no_leak_check"
check "on native Wayland the stored place is left as it was" grep -qx 'tovik.panel.topLeft="{500, 700}"' "$conf"
# Tovik's own lines only (the hot key's path is said on KDE), none of Qt's.
own_lines_only() { ! grep -qv '^tovik: ' "$1"; }
check "and Qt adds no line to standard error" own_lines_only "$work/native.err"
check "the first show on native Wayland is the whole receipt, on screen ($first_window, later $again_window)" whole_receipt
# In the dark palette, to see that receipt too.
mkdir -p "$XDG_CONFIG_HOME/qt6ct"
printf '[Appearance]\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\ncustom_palette=true\nstyle=Fusion\n' \
  >"$XDG_CONFIG_HOME/qt6ct/qt6ct.conf"
native_run fallback DISPLAY=:97 QT_QPA_PLATFORMTHEME=qt6ct "$no_leak_check"
check "with an X display that cannot be reached, the stored place is left too" \
  grep -qx 'tovik.panel.topLeft="{500, 700}"' "$conf"
check "and its first line says why the receipt is on Wayland" \
  test "$(head -n1 "$work/fallback.err")" = "tovik: the X display :97 cannot be reached (a stale XAUTHORITY?); showing on Wayland, where the desktop decides where the receipt goes"
check "with no line from Qt" own_lines_only "$work/fallback.err"
check "and its first show is the whole receipt, on screen, too ($first_window, later $again_window)" whole_receipt

if summary; then echo 0 >"$work/result"; else echo 1 >"$work/result"; fi
