#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Tovik needs.
# Only what is missing is installed, and the package lists are refreshed only
# then, so a second run costs nothing and works offline.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libsimdjson-dev libicu-dev libtbb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # The history store: SQLite and zstd, and Nettle's HMAC-SHA-256 for the
  # machine's name.
  libsqlite3-dev libzstd-dev nettle-dev
  # The Qt user-interface module, and what it needs to draw without a display.
  qt6-base-dev qt6-qpa-plugins libgl-dev fonts-dejavu-core
  # The tray application's hot key and window hints on X11.
  libxcb1-dev
  # The receipt panel's torn outline cut at device resolution on X11, and
  # the news that a compositor started or stopped (XFixes).
  libxcb-shape0-dev libxcb-xfixes0-dev
  # Its end-to-end test and benchmark: a display, a window manager, a tray,
  # input, the clipboard and screenshots; a desktop launcher that reads the
  # autostart entry back.
  xvfb openbox trayer xdotool xclip x11-utils x11-xserver-utils imagemagick libglib2.0-bin
  # The tray's end-to-end test moves the wall clock past midnight and over
  # a sleep (libfaketime).
  faketime libfaketime
  # Screenshots of the tray application as users see it: with a compositor,
  # and with a dark desktop palette.
  xcompmgr qt6ct
  # The Wayland end-to-end test: KWin's virtual backend with XWayland, a
  # private D-Bus session, the desktop portal with its KDE backend, kded,
  # whose StatusNotifierWatcher module comes with plasma-workspace (the only
  # Debian 12 package that ships one), a Wayland clipboard reader, and the
  # Plasma shell with its default panel and system tray (plasma-desktop) and
  # Qt 5's Wayland platform, to run it natively. Tovik itself on native
  # Wayland (Qt 6's Wayland platform plugin); KWin on X11, which composites
  # and asks for attention on behalf of new windows.
  qt6-wayland kwin-x11
  kwin-wayland xwayland dbus-daemon dbus-bin xdg-desktop-portal xdg-desktop-portal-kde kded5
  plasma-workspace plasma-desktop qtwayland5 wl-clipboard
  # The GNOME end-to-end test: GNOME Shell (headless, with XWayland), the
  # AppIndicator extension that gives it a tray, and the settings daemon
  # whose media-keys part runs custom shortcuts; the desktop portal's GTK
  # backend, which passes GNOME's dark style on (a recommendation of
  # gnome-shell, so not installed with it here) and the accessibility bus
  # that GTK programs such as that backend look for (without it the backend
  # did not pass a change of style on while Tovik ran).
  gnome-shell gnome-shell-extension-appindicator gnome-settings-daemon dconf-gsettings-backend
  xdg-desktop-portal-gtk at-spi2-core
  # Robustness checks: libFuzzer (clang), the no-network test (strace).
  clang libclang-rt-14-dev strace
  # The Debian package and its checks: dependencies computed from the
  # binaries, lintian, the desktop entry and manual page validators, and the
  # shells whose completions are tested.
  dpkg-dev file lintian desktop-file-utils man-db groff-base zsh fish
  # The packages' second round: the SVG icons drawn at build time (Qt Svg),
  # the AppStream validator, readelf for the hardening check, git for the
  # packages' date.
  qt6-svg-dev appstream binutils git
  # The Debian source package: dpkg-buildpackage with debhelper and the
  # build-essential set it checks for (a minimal system lacks it), and
  # ccache, which the package test's build uses where it is installed.
  debhelper build-essential ccache
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
  run_as_root=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${run_as_root[@]}" apt-get update
"${run_as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
