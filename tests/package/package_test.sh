#!/usr/bin/env bash
# Builds the two Debian packages from the build tree, twice (the second time
# under umask 077, another time zone and another locale), and checks that
# both builds are the same bytes; builds them again from a clean copy of the
# sources with dpkg-buildpackage and checks that those hold the same files
# and fields; has lintian judge all four; checks the modes of their files and
# the documentation's compression; installs with `cmake --install` under two
# prefixes and checks that the shells find the completions; checks the
# hardening of the binaries; then installs the command-line package alone
# into a scratch root and runs it, adds the application package and checks
# the desktop entry, the AppStream metadata and the autostart entry the
# first start writes.
#
#   package_test.sh BUILD_DIR SOURCE_DIR CPACK VERSION DEBIAN_VERSION
set -uo pipefail

build=$1 source=$2 cpack=$3 version=$4 debversion=$5
work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
need() {
  command -v "$1" >/dev/null || { echo "FAIL: $1 is not installed (scripts/install-deps.sh installs it)"; exit 1; }
}
for tool in dpkg-deb dpkg-shlibdeps dpkg-buildpackage dh lintian desktop-file-validate appstreamcli groff man readelf git zsh fish; do need "$tool"; done

# --- Build, twice --------------------------------------------------------------
# The file dates come from the last commit (the build's CPack configuration
# sets SOURCE_DATE_EPOCH from it), so the second build an hour or a minute
# later must give the same bytes; so must a build by someone whose umask
# keeps everything private, in another time zone and locale.

arch=$(dpkg --print-architecture)
cli_name="tovik-cli_${debversion}_${arch}.deb"
app_name="tovik_${debversion}_${arch}.deb"
for round in 1 2; do
  if [[ $round == 1 ]]; then mask=022 zone=UTC locale=C.UTF-8; else mask=077 zone=Pacific/Chatham locale=POSIX; fi
  if ! (umask $mask && env -u SOURCE_DATE_EPOCH TZ=$zone LC_ALL=$locale \
          "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out$round" >"$work/cpack$round.log" 2>&1); then
    cat "$work/cpack$round.log"
    echo "FAIL: cpack did not build the packages"
    exit 1
  fi
  for name in "$cli_name" "$app_name"; do
    [[ -f $work/out$round/$name ]] || { ls "$work/out$round"; echo "FAIL: cpack did not write $name"; exit 1; }
  done
  # CPack's own warnings (a bad escape in its configuration, say) count too.
  grep -i 'warning' "$work/cpack$round.log" && fail "cpack warned"
  [[ $round == 1 ]] && sleep 1  # so that a date taken from the clock would differ
done
cli_deb="$work/out1/$cli_name"
app_deb="$work/out1/$app_name"
for name in "$cli_name" "$app_name"; do
  if ! cmp -s "$work/out1/$name" "$work/out2/$name"; then
    fail "two builds of $name differ (the second under umask 077, TZ=Pacific/Chatham, LC_ALL=POSIX)"
    diff <(dpkg-deb -c "$work/out1/$name") <(dpkg-deb -c "$work/out2/$name") | head -20
  fi
done
epoch=$(git -C "$source" log -1 --format=%ct)
# Every member of the data archive is dated at the commit, in sorted order.
for deb in "$cli_deb" "$app_deb"; do
  dates=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time --utc | awk '{ print $4 " " $5 }' | sort -u)
  [[ $dates == "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" ]] ||
    fail "$(basename "$deb"): file dates are not the last commit's: $dates"
  # Sorted folder by folder: each folder's entries by name, a folder's
  # contents right after it.
  members=$(dpkg-deb --fsys-tarfile "$deb" | tar -t)
  sorted=$(sed 's|/|\x01|g' <<<"$members" | LC_ALL=C sort | sed 's|\x01|/|g')
  [[ $members == "$sorted" ]] || fail "$(basename "$deb"): members are not sorted"
done

# --- The same packages from debian/, with dpkg-buildpackage ----------------------
# A clean copy of the sources (what git tracks or would track) in a folder
# that stays the same from run to run, so that ccache, where it is
# installed, finds its objects again; the tests are not built or run here,
# ctest runs them anyway.

deb_build="$build/debian-package"
rm -rf "$deb_build"
mkdir -p "$deb_build/tovik"
git -C "$source" ls-files -z --cached --others --exclude-standard |
  (cd "$source" && xargs -0 cp --parents -t "$deb_build/tovik" 2>/dev/null)
# Files deleted but not yet committed are listed and missing: left out.
launchers=()
if command -v ccache >/dev/null; then
  launchers=(CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache "CCACHE_BASEDIR=$deb_build")
fi
if ! (cd "$deb_build/tovik" && env "${launchers[@]}" DEB_BUILD_OPTIONS="nocheck noautodbgsym parallel=$(nproc)" \
        dpkg-buildpackage -us -uc -b >"$work/dpkg-buildpackage.log" 2>&1); then
  tail -40 "$work/dpkg-buildpackage.log"
  echo "FAIL: dpkg-buildpackage did not build the packages"
  exit 1
fi
dh_cli_deb="$deb_build/$cli_name"
dh_app_deb="$deb_build/$app_name"
for deb in "$dh_cli_deb" "$dh_app_deb"; do
  [[ -f $deb ]] || { ls "$deb_build"; echo "FAIL: dpkg-buildpackage did not write $(basename "$deb")"; exit 1; }
done

# --- Lintian: no tag at all, down to the pedantic ones, but those listed here
# with the reason each stays -------------------------------------------------------

accepted=(
  # The desktop entry runs tovik, which is in tovik-cli, a dependency of
  # tovik; lintian looks for it in the same package only.
  'W: tovik: desktop-command-not-in-package tovik [usr/share/applications/tovik.desktop]'
  # "dont stop bro" is a prompt as users type it, which the reader knows as
  # one that asks for nothing; it is data, not text the program says.
  'I: tovik: spelling-error-in-binary dont don'"'"'t '
  'I: tovik-cli: spelling-error-in-binary dont don'"'"'t '
  # Not text at all: the compiler stores " more" (of "+3 more") as a
  # four-byte immediate in an instruction, and lintian reads those bytes.
  'I: tovik: spelling-error-in-binary mor more '
  'I: tovik-cli: spelling-error-in-binary mor more '
)
lintian -I -E --pedantic --tag-display-limit 0 "$cli_deb" "$app_deb" "$deb_build/tovik_${debversion}_${arch}.changes" \
  >"$work/lintian.log" 2>&1
lintian_status=$?
tags=$(grep -E '^[EWIPX]: ' "$work/lintian.log" | grep -v -F -f <(printf '%s\n' "${accepted[@]}" "-no accepted tag-"))
if [[ -n $tags ]] || ((lintian_status > 1)); then
  cat "$work/lintian.log"
  fail "lintian reported tags"
fi

# --- Control fields --------------------------------------------------------------

field() { dpkg-deb -f "$1" "$2"; }
names() { tr ',' '\n' <<<"$1" | sed 's/^ *//; s/ .*//'; }
[[ $(field "$cli_deb" Package) == tovik-cli ]] || fail "command-line package name: $(field "$cli_deb" Package)"
[[ $(field "$app_deb" Package) == tovik ]] || fail "application package name: $(field "$app_deb" Package)"
for deb in "$cli_deb" "$app_deb"; do
  [[ $(field "$deb" Version) == "$debversion" ]] || fail "$(basename "$deb"): version $(field "$deb" Version)"
done

cli_depends=$(field "$cli_deb" Depends)
for library in libc6 libstdc++6 libicu72 libtbb12 libsimdjson14; do
  names "$cli_depends" | grep -qxF "$library" || fail "tovik-cli's Depends lacks $library: $cli_depends"
done
# The point of the split: nothing of Qt or X.
names "$cli_depends" | grep -E 'qt|xcb|libx|libgl' && fail "tovik-cli depends on Qt or X: $cli_depends"
# The files it took over from tovik 0.1.0-1.
for relation in Breaks Replaces; do
  [[ $(field "$cli_deb" $relation) == "tovik (<< 0.1.0-2)" ]] ||
    fail "tovik-cli's $relation is '$(field "$cli_deb" $relation)'"
done

# The command carries Nettle (and zstd) from their static archives: the
# Debian package names Nettle's source, whose licence asks for it.
dh_cli_root="$work/dh-cli-root"
dpkg-deb -x "$dh_cli_deb" "$dh_cli_root"
if readelf -d "$dh_cli_root/usr/bin/tovik" | grep -q 'NEEDED.*libnettle'; then
  [[ -z $(field "$dh_cli_deb" Built-Using) ]] || fail "tovik-cli names sources it does not carry: $(field "$dh_cli_deb" Built-Using)"
else
  field "$dh_cli_deb" Built-Using | grep -qE '^nettle \(= [^)]+\)$' ||
    fail "tovik-cli carries Nettle but its Built-Using is '$(field "$dh_cli_deb" Built-Using)'"
fi

app_depends=$(field "$app_deb" Depends)
grep -qF "tovik-cli (= $debversion)" <<<"$app_depends" || fail "tovik does not depend on tovik-cli $debversion: $app_depends"
for library in libqt6widgets6 qt6-qpa-plugins; do
  names "$app_depends" | grep -qxF "$library" || fail "tovik's Depends lacks $library: $app_depends"
done

# The packages of cpack and those of dpkg-buildpackage agree on every field
# but the size (debhelper's strip leaves less), Depends taken as a set.
control() {
  local name
  for name in Package Version Architecture Maintainer Section Priority Breaks Replaces Description; do
    echo "$name: $(field "$1" $name)"
  done
  tr ',' '\n' <<<"$(field "$1" Depends)" | sed 's/^ *//' | LC_ALL=C sort | sed 's/^/Depends: /'
}
for pair in "$cli_deb $dh_cli_deb" "$app_deb $dh_app_deb"; do
  read -r ours theirs <<<"$pair"
  differences=$(diff <(control "$ours") <(control "$theirs"))
  [[ -z $differences ]] || fail "$(basename "$ours"): cpack's and dpkg-buildpackage's fields differ: $differences"
done
# Each package says what it is on its own: its own synopsis, and a long text
# that does not repeat it.
cli_synopsis=$(field "$cli_deb" Description | head -1)
app_synopsis=$(field "$app_deb" Description | head -1)
[[ $cli_synopsis != "$app_synopsis" ]] || fail "both packages have the synopsis '$cli_synopsis'"
for deb in "$cli_deb" "$app_deb"; do
  synopsis=$(field "$deb" Description | head -1)
  field "$deb" Description | tail -n +2 | grep -qiF "$synopsis" && fail "$(basename "$deb"): the long description repeats the synopsis"
done

# Folders 0755, files 0644, the program 0755, owned by root, whatever the
# umask of the build.
for deb in "$cli_deb" "$app_deb" "$dh_cli_deb" "$dh_app_deb"; do
  modes=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' |
    grep -v -E '^drwxr-xr-x root/root |^-rw-r--r-- root/root |^-rwxr-xr-x root/root \./usr/bin/tovik$')
  [[ -z $modes ]] || fail "$deb: entries with other modes or owners: $modes"
done

# No maintainer scripts: the module is a private library, no ldconfig call.
for deb in "$cli_deb" "$app_deb"; do
  scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'inst$|rm$|triggers$')
  [[ -z $scripts ]] || fail "$(basename "$deb") has maintainer scripts: $scripts"
done

# --- Layout ------------------------------------------------------------------------

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
module_dir="usr/lib/$multiarch/tovik"
cli_expected=(
  usr/bin/tovik
  usr/share/man/man1/tovik.1.gz
  usr/share/bash-completion/completions/tovik
  usr/share/zsh/vendor-completions/_tovik
  usr/share/fish/vendor_completions.d/tovik.fish
  usr/share/doc/tovik-cli/json.md.gz
)
app_expected=(
  "$module_dir/libtovik-ui.so"
  usr/share/applications/tovik.desktop
  usr/share/metainfo/tovik.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/tovik.svg
  usr/share/icons/hicolor/symbolic/apps/tovik-symbolic.svg
)
icon_sizes=(16 32 48 64 128 256 512)
for size in "${icon_sizes[@]}"; do
  app_expected+=("usr/share/icons/hicolor/${size}x${size}/apps/tovik.png")
done
for package in tovik-cli tovik; do
  for file in copyright changelog.Debian.gz changelog.gz README.md; do
    if [[ $package == tovik-cli ]]; then cli_expected+=("usr/share/doc/$package/$file"); else app_expected+=("usr/share/doc/$package/$file"); fi
  done
done
# list_files DEB: the regular files and links it holds, one per line.
list_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort; }
[[ $(list_files "$cli_deb") == "$(printf '%s\n' "${cli_expected[@]}" | sort)" ]] ||
  fail "tovik-cli holds other files than expected: $(diff <(printf '%s\n' "${cli_expected[@]}" | sort) <(list_files "$cli_deb"))"
[[ $(list_files "$app_deb") == "$(printf '%s\n' "${app_expected[@]}" | sort)" ]] ||
  fail "tovik holds other files than expected: $(diff <(printf '%s\n' "${app_expected[@]}" | sort) <(list_files "$app_deb"))"
for pair in "$cli_deb $dh_cli_deb" "$app_deb $dh_app_deb"; do
  read -r ours theirs <<<"$pair"
  [[ $(list_files "$ours") == "$(list_files "$theirs")" ]] ||
    fail "cpack's and dpkg-buildpackage's $(basename "$ours") hold other files: $(diff <(list_files "$ours") <(list_files "$theirs"))"
done

# --- Hardening and build paths, in the binaries themselves -------------------------------

cli_root="$work/cli-root"
root="$work/root"
dpkg-deb -x "$cli_deb" "$cli_root"
dpkg-deb -x "$cli_deb" "$root"
dpkg-deb -x "$app_deb" "$root"

# --- Documentation ---------------------------------------------------------------------
# Over 4 KiB compressed, changelogs always, with gzip -9n (no name, no time:
# flags and the four bytes of the time are zero); the README is the user's.
while IFS= read -r -d '' file; do
  name=${file#"$root"/}
  case $file in
    *.gz)
      header=$(od -An -tx1 -j3 -N5 "$file" | tr -d ' \n')
      [[ $header == 0000000000 ]] || fail "$name is compressed with a name or a time stamp in its header"
      ;;
    */copyright) ;;
    */changelog*) fail "$name is not compressed" ;;
    *) (($(stat -c %s "$file") <= 4096)) || fail "$name is over 4 KiB and not compressed" ;;
  esac
done < <(find "$root/usr/share/doc" -type f -print0)
for package in tovik-cli tovik; do
  readme="$root/usr/share/doc/$package/README.md"
  grep -q '~/.local/share/Tovik' "$readme" && grep -q 'autostart/tovik.desktop' "$readme" &&
    grep -q 'XDG_RUNTIME_DIR' "$readme" && grep -q '~/.config/tovik' "$readme" ||
    fail "$package's README does not name the files Tovik leaves in a home"
  grep -q 'cmake --preset' "$readme" && fail "$package's README holds the build instructions"
  zcat "$root/usr/share/doc/$package/changelog.gz" | grep -q "^## $version" || fail "$package's upstream changelog lacks $version"
done

# --- cmake --install under other prefixes ------------------------------------------------
# Under a strict umask as well; the completions go where each prefix's shells
# look: zsh's fpath and fish's completion path as the shells themselves give
# them.
local_root="$work/local-root"
(umask 077 && DESTDIR="$local_root" cmake --install "$build" --prefix /usr/local >"$work/install-local.log" 2>&1) ||
  fail "cmake --install --prefix /usr/local failed: $(cat "$work/install-local.log")"
modes=$(find "$local_root/usr" \( -type d ! -perm 0755 \) -o \( -type f ! -perm 0644 ! -perm 0755 \))
[[ -z $modes ]] || fail "cmake --install under umask 077 left private entries: $modes"
found=
while IFS= read -r folder; do
  [[ $folder == /usr/local/* && -f $local_root$folder/_tovik ]] && found=$folder
done < <(env -i PATH=/usr/bin:/bin zsh -fc 'print -l $fpath')
[[ -n $found ]] || fail "under /usr/local the zsh completion is in no folder of zsh's fpath: $(cd "$local_root" && find . -name _tovik)"
found=
while IFS= read -r folder; do
  [[ $folder == /usr/local/* && -f $local_root$folder/tovik.fish ]] && found=$folder
done < <(env -i PATH=/usr/bin:/bin HOME="$work/fish-home" XDG_DATA_DIRS=/usr/local/share:/usr/share \
           fish -c 'string join \n $fish_complete_path')
[[ -n $found ]] || fail "under /usr/local the fish completion is in no folder of fish's completion path"
# ~/.local: fish reads it there by itself; zsh users add site-functions to
# fpath, as for every other program installed under a home.
user_home="$work/user-home"
mkdir -p "$user_home"
(umask 077 && cmake --install "$build" --prefix "$user_home/.local" --component cli >"$work/install-home.log" 2>&1) ||
  fail "cmake --install --prefix ~/.local failed: $(cat "$work/install-home.log")"
[[ -f $user_home/.local/share/zsh/site-functions/_tovik ]] || fail "under ~/.local the zsh completion is not in share/zsh/site-functions"
completions=$(env -i PATH="$user_home/.local/bin:/usr/bin:/bin" HOME="$user_home" fish -c 'complete -C "tovik --tod"' 2>&1)
grep -q -- '^--today' <<<"$completions" || fail "fish does not complete tovik from ~/.local: $completions"
for binary in "$root/usr/bin/tovik" "$root/$module_dir/libtovik-ui.so"; do
  what=${binary#"$root"/}
  readelf -h "$binary" | grep -q 'Type: *DYN' || fail "$what is not position-independent"
  readelf -l "$binary" | grep -q GNU_RELRO || fail "$what has no read-only relocations (relro)"
  readelf -d "$binary" | grep -q 'FLAGS.*BIND_NOW\|FLAGS_1.*NOW' || fail "$what is not bound at start (now)"
  symbols=$(readelf --dyn-syms -W "$binary")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$what has no stack protector"
  grep -q '__[a-z]*_chk@' <<<"$symbols" || fail "$what calls no fortified function"
  readelf -S -W "$binary" | grep -q '\.comment' && fail "$what has a .comment section"
  for path in "$build" "$source"; do
    grep -q -a -F "$path" "$binary" && fail "$what holds the build path $path"
  done
done

# --- The command line from its own package -------------------------------------------

home="$work/home"
mkdir -p "$home"
run() {  # run ROOT NAME EXPECTED_STATUS ARGS... ; output in $work/NAME.out, .err
  local tree=$1 name=$2 status=$3
  shift 3
  env -i PATH=/usr/bin:/bin HOME="$home" TZ=UTC LANG=C.UTF-8 "$tree/usr/bin/tovik" "$@" \
    >"$work/$name.out" 2>"$work/$name.err"
  local got=$?
  [[ $got == "$status" ]] || fail "tovik $* exited with $got, not $status: $(cat "$work/$name.err")"
}

run "$cli_root" help 0 --help
[[ $(head -1 "$work/help.out") == "tovik — your Claude Code day, as a receipt" ]] ||
  fail "tovik --help printed: $(cat "$work/help.out")"
grep -q 'tray application' "$work/help.out" || fail "tovik --help does not call it a tray application"

run "$cli_root" version 0 --version
[[ $(cat "$work/version.out") == "tovik $version" ]] || fail "tovik --version printed: $(cat "$work/version.out")"

run "$cli_root" today 0 --today
grep -qx 'No Claude Code activity recorded for this day.' "$work/today.out" ||
  fail "tovik --today on an empty home printed: $(cat "$work/today.out")"
[[ -z $(ls -A "$home") ]] || fail "tovik --today wrote into the home folder: $(ls -A "$home")"

# Without the application package: one line naming it, status 1.
run "$cli_root" app-missing 1
[[ $(wc -l <"$work/app-missing.err") == 1 ]] && grep -q 'package tovik\b' "$work/app-missing.err" ||
  fail "tovik without the application package said: $(cat "$work/app-missing.err")"

# --- With the application package ----------------------------------------------------

# The image command needs the Qt module, which the program finds in the
# library folder relative to itself: the unpacked tree has no other copy.
run "$root" icon 0 --icon "--out=$work/icons"
count=$(find "$work/icons/Tovik.iconset" -name 'icon_*.png' -size +0 2>/dev/null | wc -l)
[[ $count == 12 ]] || fail "tovik --icon wrote $count icons: $(cat "$work/icon.out" "$work/icon.err")"

# Each icon is a PNG as large as its folder says, with transparent corners
# (colour type 6: RGBA; the corner pixel checked by the export test).
png_header() { od -An -tx1 -j0 -N26 "$1" | tr -d ' \n'; }
for size in "${icon_sizes[@]}"; do
  header=$(png_header "$root/usr/share/icons/hicolor/${size}x${size}/apps/tovik.png")
  [[ ${header:0:16} == 89504e470d0a1a0a ]] || { fail "the ${size}x${size} icon is not a PNG"; continue; }
  got="$((16#${header:32:8}))x$((16#${header:40:8}))"
  [[ $got == "${size}x${size}" ]] || fail "icon in ${size}x${size} is $got"
  [[ ${header:50:2} == 06 ]] || fail "icon in ${size}x${size} has no alpha channel"
done
# The SVG icons: vectors, no embedded pixels; the symbolic one in one colour.
for svg in scalable/apps/tovik.svg symbolic/apps/tovik-symbolic.svg; do
  file="$root/usr/share/icons/hicolor/$svg"
  grep -q '<svg' "$file" || fail "$svg is not an SVG"
  grep -q '<image' "$file" && fail "$svg embeds an image"
done
# The symbolic one is painted in the colour scheme's text colour alone, which
# the desktops replace with their own.
symbolic=$root/usr/share/icons/hicolor/symbolic/apps/tovik-symbolic.svg
grep -q '<style type="text/css" id="current-color-scheme">.ColorScheme-Text { color:#[0-9a-f]*; }</style>' "$symbolic" ||
  fail "the symbolic icon has no colour-scheme style"
grep -q 'fill="currentColor"' "$symbolic" || fail "the symbolic icon is not painted in the scheme's colour"
colours=$(grep -o -i '\(fill\|stroke\)="#[0-9a-f]*"' "$symbolic" | sed 's/.*=//' | sort -u)
[[ -z $colours ]] || fail "the symbolic icon has colours of its own: $colours"
grep -q 'stroke="#' "$root/usr/share/icons/hicolor/symbolic/apps/tovik-symbolic.svg" &&
  fail "the symbolic icon has strokes, which hosts do not recolour"

# --- Desktop entry and AppStream metadata -------------------------------------------------

desktop="$root/usr/share/applications/tovik.desktop"
# Not even a hint: two main categories, say, make menus list it twice.
problems=$(desktop-file-validate "$desktop" 2>&1)
[[ -z $problems ]] || fail "desktop-file-validate: $problems"
main_categories=$(sed -n 's/^Categories=//p' "$desktop" | tr ';' '\n' |
  grep -c -x -E 'AudioVideo|Audio|Video|Development|Education|Game|Graphics|Network|Office|Science|Settings|System|Utility')
[[ $main_categories == 1 ]] || fail "the desktop entry has $main_categories main categories"
# The actions run commands of the packages, with the flags the program knows.
for action in 'toggle:Show or hide the receipt:tovik --toggle' 'dashboard:Dashboard:tovik --dashboard'; do
  IFS=: read -r id name command <<<"$action"
  sed -n "/^\[Desktop Action $id\]/,/^\[/p" "$desktop" >"$work/action"
  grep -qxF "Name=$name" "$work/action" && grep -qxF "Exec=$command" "$work/action" ||
    fail "the desktop entry's action $id: $(cat "$work/action")"
  grep -q -- "^  ${command#tovik } " "$work/help.out" || fail "tovik --help does not list ${command#tovik }"
done
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[[ -n $wm_class ]] || fail "the desktop entry has no StartupWMClass"
exec_line=$(sed -n '/^\[Desktop Action/q; s/^Exec=//p' "$desktop")
[[ -x $root/usr/bin/${exec_line%% *} ]] || fail "the desktop entry starts '$exec_line', which the packages do not hold"
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[[ -f $root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg ]] || fail "the desktop entry's icon '$icon_name' is not in the package"
! grep -q '^NoDisplay=' "$desktop" || fail "the desktop entry hides itself from menus"

metainfo="$root/usr/share/metainfo/tovik.metainfo.xml"
# The one note the validator keeps: the id is not a reversed domain name,
# because the project has no domain to reverse.
appstreamcli validate --pedantic --no-net --no-color "$metainfo" >"$work/appstream.log" 2>&1
notes=$(grep -E '^[EWIP]: ' "$work/appstream.log" | grep -v ' cid-desktopapp-is-not-rdns ')
if [[ -n $notes ]] || ! grep -qE '^(W|I): tovik:[0-9]+: cid-desktopapp-is-not-rdns tovik$|^Validation was successful' "$work/appstream.log"; then
  cat "$work/appstream.log"
  fail "appstreamcli validate --pedantic"
fi
[[ $(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$metainfo").desktop == $(basename "$desktop") ]] ||
  fail "the metainfo id does not match the desktop entry's name"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo lacks the release $version"

# --- The first start writes the autostart entry --------------------------------------------

if command -v Xvfb >/dev/null; then
  exec 3>"$work/display"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
  display=:$(head -1 "$work/display")
  config="$work/app-home/.config"
  mkdir -p "$config"
  env -i PATH=/usr/bin:/bin HOME="$work/app-home" XDG_CONFIG_HOME="$config" DISPLAY="$display" TZ=UTC \
    LANG=C.UTF-8 "$root/usr/bin/tovik" >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
  entry="$config/autostart/tovik.desktop"
  for _ in $(seq 150); do [[ -s $entry ]] && break; sleep 0.1; done
  # The class of its windows is what the desktop entry says, so that a
  # task bar puts them under the entry's icon.
  window=
  for _ in $(seq 50); do
    window=$(DISPLAY=$display xdotool search --class "^$wm_class\$" 2>/dev/null | head -1)
    [[ -n $window ]] && break
    sleep 0.1
  done
  [[ -n $window ]] || fail "no window of the tray application has the class $wm_class: $(DISPLAY=$display xdotool search --name . 2>/dev/null | head -3 | xargs -r -n1 env DISPLAY=$display xprop WM_CLASS -id)"
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  app_pid=
  if [[ -s $entry ]]; then
    problems=$(desktop-file-validate "$entry" 2>&1 | grep -v ': hint: ')
    [[ -z $problems ]] || fail "desktop-file-validate on the autostart entry: $problems"
    grep -qxF "TryExec=$root/usr/bin/tovik" "$entry" || fail "the autostart entry's TryExec: $(grep TryExec "$entry")"
    grep -qxF "Exec=\"$root/usr/bin/tovik\"" "$entry" || fail "the autostart entry's Exec: $(grep '^Exec' "$entry")"
    # The program moves (installed elsewhere, the old place removed): the
    # next start points the entry at it.
    moved="$work/moved"
    mv "$root" "$moved"
    env -i PATH=/usr/bin:/bin HOME="$work/app-home" XDG_CONFIG_HOME="$config" DISPLAY="$display" TZ=UTC \
      LANG=C.UTF-8 "$moved/usr/bin/tovik" >"$work/app2.out" 2>"$work/app2.err" &
    app_pid=$!
    for _ in $(seq 150); do grep -qxF "Exec=\"$moved/usr/bin/tovik\"" "$entry" && break; sleep 0.1; done
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    app_pid=
    mv "$moved" "$root"
    grep -qxF "Exec=\"$moved/usr/bin/tovik\"" "$entry" && grep -qxF "TryExec=$moved/usr/bin/tovik" "$entry" ||
      fail "the autostart entry did not follow the moved program: $(cat "$entry" "$work/app2.err")"
  else
    fail "the first start wrote no autostart entry: $(cat "$work/app.err")"
  fi
else
  echo "SKIP: the autostart entry (Xvfb is not installed)"
fi

# --- Manual page --------------------------------------------------------------------

page="$root/usr/share/man/man1/tovik.1.gz"
warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
[[ -z $warnings ]] || fail "groff warns about the manual page: $warnings"
warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >"$work/man.txt")
[[ -z $warnings ]] || fail "man warns about the manual page: $warnings"
# Every option that --help lists is documented.
for option in $(grep -o -- '^  --[a-z]*\|, -h' "$work/help.out" | sed 's/^, //'); do
  grep -q -- "$option" "$work/man.txt" || fail "the manual page does not mention $option"
done
grep -q -- "tovik $version" "$work/man.txt" || fail "the manual page does not carry the version $version"
grep -q "/usr/lib/$multiarch/tovik/libtovik-ui.so" "$work/man.txt" || fail "the manual page names another module folder"
grep -q "/usr/share/doc/tovik-cli/json.md.gz" "$work/man.txt" || fail "the manual page names another place for json.md"
tr -s ' \n' ' ' <"$work/man.txt" | grep -q 'first time the tray application starts, it switches Open at Login on' ||
  fail "the manual page does not say what the first start does"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "packages $cli_name and $app_name passed every check"
