#!/usr/bin/env bash
# Compares the text output of two tovik binaries over one transcript home:
# the last 40 days that records are stamped with (UTC dates), a week, 90 days
# and everything, plain and Markdown, in four time zones.
#
#   scripts/compare-output.sh OLD NEW HOME
#
# HOME holds .claude/projects. Prints each command whose output differs and
# a count; exits 1 when any differs.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 OLD NEW HOME" >&2; exit 2; }
old="$1"; new="$2"; home="$(cd "$3" && pwd)"
export HOME="$home" CLAUDE_CONFIG_DIR="$home/.claude"
unset XDG_CONFIG_HOME XDG_DATA_HOME
mapfile -t days < <(rg -o --no-filename -L '"timestamp":"(\d{4}-\d\d-\d\d)' -r '$1' "$home/.claude/projects" |
                    sort -u | tail -40)
last="${days[${#days[@]}-1]:-$(date +%F)}"
ranges=("--from=2000-01-01 --to=2099-12-31"
        "--from=$(date -d "$last -6 days" +%F) --to=$last"
        "--from=$(date -d "$last -89 days" +%F) --to=$last")
failed=0
count=0
run() { # zone, args...
  local zone="$1"; shift
  local a b
  # Output, errors and exit status.
  a="$( { TZ="$zone" "$old" "$@" 2>&1; echo "exit $?"; } | md5sum)"
  b="$( { TZ="$zone" "$new" "$@" 2>&1; echo "exit $?"; } | md5sum)"
  count=$((count + 1))
  if [ "$a" != "$b" ]; then echo "differs: TZ=$zone $*"; failed=1; fi
}
for zone in UTC America/New_York Asia/Kolkata Pacific/Chatham; do
  for markdown in "" --markdown; do
    for day in "${days[@]}"; do run "$zone" --date="$day" $markdown; done
    for range in "${ranges[@]}"; do run "$zone" $range $markdown; done
  done
done
echo "compared $count outputs: $([ $failed = 0 ] && echo all identical || echo SOME DIFFER)"
exit $failed
