#!/usr/bin/env bash
# Builds the Debian package from the build tree, has lintian judge it, then
# unpacks it and runs what a user would run from it.
#
#   package_test.sh BUILD_DIR CPACK VERSION
set -uo pipefail

build=$1 cpack=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
need() {
  command -v "$1" >/dev/null || { echo "FAIL: $1 is not installed (scripts/install-deps.sh installs it)"; exit 1; }
}
for tool in dpkg-deb dpkg-shlibdeps lintian desktop-file-validate groff man; do need "$tool"; done

# --- Build ---------------------------------------------------------------------

arch=$(dpkg --print-architecture)
deb="$work/out/tovik_${version}_${arch}.deb"
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack did not build the package"
  exit 1
fi
[[ -f $deb ]] || { ls -R "$work/out"; echo "FAIL: no $deb"; exit 1; }

# --- Lintian: no error and no warning; those the package keeps are overridden
# with their reasons in packaging/lintian-overrides -----------------------------

if ! lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log"
  fail "lintian found errors or warnings"
fi

# --- Control fields --------------------------------------------------------------

depends=$(dpkg-deb -f "$deb" Depends)
depended=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
# The libraries come from dpkg-shlibdeps, the Qt platform plugins by hand.
for library in libc6 libstdc++6 libicu72 libtbb12 libsimdjson14 libqt6widgets6 qt6-qpa-plugins; do
  grep -qxF "$library" <<<"$depended" || fail "Depends lacks $library: $depends"
done
[[ $(dpkg-deb -f "$deb" Package) == tovik ]] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "version: $(dpkg-deb -f "$deb" Version)"

# --- Layout ------------------------------------------------------------------------

root="$work/root"
dpkg-deb -x "$deb" "$root"
expected=(
  usr/bin/tovik
  usr/lib/tovik/libtovik-ui.so
  usr/share/applications/tovik.desktop
  usr/share/man/man1/tovik.1.gz
  usr/share/doc/tovik/copyright
  usr/share/doc/tovik/changelog.gz
  usr/share/doc/tovik/json.md
  usr/share/bash-completion/completions/tovik
  usr/share/zsh/vendor-completions/_tovik
  usr/share/fish/vendor_completions.d/tovik.fish
)
for size in 16 32 64 128 256 512; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/tovik.png")
done
for path in "${expected[@]}"; do
  [[ -f $root/$path ]] || fail "the package lacks /$path"
done
# Nothing from the build tree or the tests may slip in.
unexpected=$(cd "$root" && find . -type f | sed 's|^\./||' | sort | grep -v -x -F -f <(printf '%s\n' "${expected[@]}") |
  grep -v -x 'usr/share/lintian/overrides/tovik')
[[ -z $unexpected ]] || fail "unexpected files in the package: $unexpected"

# Each icon is a PNG as large as the folder it lies in says.
png_size() {  # prints "WIDTHxHEIGHT" from the PNG header
  local header
  header=$(od -An -tx1 -j0 -N24 "$1" | tr -d ' \n')
  [[ ${header:0:16} == 89504e470d0a1a0a ]] || { echo "not-a-png"; return; }
  echo "$((16#${header:32:8}))x$((16#${header:40:8}))"
}
for size in 16 32 64 128 256 512; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/tovik.png"
  [[ -f $icon ]] || continue
  got=$(png_size "$icon")
  [[ $got == "${size}x${size}" ]] || fail "icon in ${size}x${size} is $got"
done

# --- The unpacked program ---------------------------------------------------------

tovik="$root/usr/bin/tovik"
home="$work/home"
mkdir -p "$home"
run() {  # run NAME EXPECTED_STATUS ARGS... ; output in $work/NAME.out, .err
  local name=$1 status=$2
  shift 2
  env -i PATH=/usr/bin:/bin HOME="$home" TZ=UTC LANG=C.UTF-8 "$tovik" "$@" >"$work/$name.out" 2>"$work/$name.err"
  local got=$?
  [[ $got == "$status" ]] || fail "tovik $* exited with $got, not $status: $(cat "$work/$name.err")"
}

run help 0 --help
[[ $(head -1 "$work/help.out") == "tovik — your Claude Code day, as a receipt" ]] ||
  fail "tovik --help printed: $(cat "$work/help.out")"

run version 0 --version
[[ $(cat "$work/version.out") == "tovik $version" ]] || fail "tovik --version printed: $(cat "$work/version.out")"

run today 0 --today
grep -qx 'No Claude Code activity recorded for this day.' "$work/today.out" ||
  fail "tovik --today on an empty home printed: $(cat "$work/today.out")"
[[ -z $(ls -A "$home") ]] || fail "tovik --today wrote into the home folder: $(ls -A "$home")"

# The image command needs the Qt module, which the program finds in
# ../lib/tovik beside itself: the unpacked tree has no other copy.
run icon 0 --icon "--out=$work/icons"
count=$(find "$work/icons/Tovik.iconset" -name 'icon_*.png' -size +0 2>/dev/null | wc -l)
[[ $count == 12 ]] || fail "tovik --icon wrote $count icons: $(cat "$work/icon.out" "$work/icon.err")"
got=$(png_size "$work/icons/Tovik.iconset/icon_512x512@2x.png" 2>/dev/null)
[[ $got == 1024x1024 ]] || fail "icon_512x512@2x.png is $got"

# --- Desktop entry -----------------------------------------------------------------

desktop="$root/usr/share/applications/tovik.desktop"
# Hints pass: the entry names two main categories (Development and Utility)
# on purpose, which the validator only mentions as a hint.
problems=$(desktop-file-validate "$desktop" 2>&1 | grep -v ': hint: ')
[[ -z $problems ]] || fail "desktop-file-validate: $problems"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[[ -x $root/usr/bin/${exec_line%% *} ]] || fail "the desktop entry starts '$exec_line', which the package does not hold"
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[[ -f $root/usr/share/icons/hicolor/64x64/apps/$icon_name.png ]] || fail "the desktop entry's icon '$icon_name' is not in the package"
! grep -q '^NoDisplay=' "$desktop" || fail "the desktop entry hides itself from menus"

# --- Manual page --------------------------------------------------------------------

page="$root/usr/share/man/man1/tovik.1.gz"
warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
[[ -z $warnings ]] || fail "groff warns about the manual page: $warnings"
warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >"$work/man.txt")
[[ -z $warnings ]] || fail "man warns about the manual page: $warnings"
# Every option that --help lists, and --version, is documented.
for option in $(grep -o -- '^  --[a-z]*\|^  -h' "$work/help.out") --version; do
  grep -q -- "$option" "$work/man.txt" || fail "the manual page does not mention $option"
done
grep -q -- "tovik $version" "$work/man.txt" || fail "the manual page does not carry the version $version"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package $(basename "$deb") passed every check"
