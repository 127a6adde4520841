#!/usr/bin/env bash
# The shell completions offer the options that `tovik --help` lists, and
# today's and recent days after --date=, --from= and --to=, in bash, zsh and
# fish.
#
#   completion_test.sh COMPLETION_DIR TOVIK
set -uo pipefail

dir=$1 tovik=$2
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
for shell in bash zsh fish; do
  command -v "$shell" >/dev/null || { echo "FAIL: $shell is not installed (scripts/install-deps.sh installs it)"; exit 1; }
done

# The public options, read from the help text: "--from=… --to=…" gives
# --from= and --to=, "--date=YYYY-MM-DD" gives --date=; the short ones
# ("--help, -h") are offered after a single "-".
options=$("$tovik" --help | grep -o -- '--[a-z][a-z-]*=\?' | sort -u)
short_options=$("$tovik" --help | grep -oE -- '(^| )-[a-z]\b' | tr -d ' ' | sort -u)
[[ -n $short_options ]] || fail "tovik --help lists no short option"
today=$(date +%Y-%m-%d)
yesterday=$(date -d yesterday +%Y-%m-%d)
week_ago=$(date -d '7 days ago' +%Y-%m-%d)

# check SHELL WHAT OFFERED EXPECTED...: every expected word is offered.
expect_offered() {
  local shell=$1 what=$2 offered=$3
  shift 3
  local word
  for word in "$@"; do
    grep -qxF -- "$word" <<<"$offered" || fail "$shell: '$what' does not offer '$word'; it offers: $(tr '\n' ' ' <<<"$offered")"
  done
}
# Days offered must be days, none of them after today.
expect_only_days() {
  local shell=$1 what=$2 offered=$3 prefix=$4 word
  while read -r word; do
    [[ -z $word ]] && continue
    [[ $word =~ ^$prefix([0-9]{4}-[0-9]{2}-[0-9]{2})$ ]] || { fail "$shell: '$what' offers '$word'"; continue; }
    [[ ! ${BASH_REMATCH[1]} > $today ]] || fail "$shell: '$what' offers the future day ${BASH_REMATCH[1]}"
  done <<<"$offered"
}

# --- bash: the completion function, called as readline would call it --------

bash_offers() {  # bash_offers WORDBREAKS WORD...
  local breaks=$1
  shift
  bash --norc --noprofile -c '
    source "$1"; breaks=$2; shift 2
    complete -p tovik | grep -q -- "-F _tovik" || { echo "no completion registered" >&2; exit 1; }
    COMP_WORDBREAKS=$breaks
    COMP_WORDS=(tovik "$@"); COMP_CWORD=$#
    COMP_LINE="tovik $*"; COMP_POINT=${#COMP_LINE}
    _tovik tovik "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' bash "$dir/tovik.bash" "$breaks" "$@"
}
default_breaks=$' \t\n"\'><=;|&(:'
mapfile -t public <<<"$options"
expect_offered bash "tovik --" "$(bash_offers "$default_breaks" --)" "${public[@]}"
expect_offered bash "tovik " "$(bash_offers "$default_breaks" "")" "${public[@]}"
expect_offered bash "tovik --d" "$(bash_offers "$default_breaks" --d)" --date=
expect_offered bash "tovik -" "$(bash_offers "$default_breaks" -)" $short_options
for key in date from to; do
  # With "=" among the word breaks, the value is a word of its own.
  offered=$(bash_offers "$default_breaks" "--$key" "=")
  expect_offered bash "tovik --$key=" "$offered" "$today" "$yesterday" "$week_ago"
  expect_only_days bash "tovik --$key=" "$offered" ""
  offered=$(bash_offers "$default_breaks" "--$key" "=" "${today:0:7}")
  expect_offered bash "tovik --$key=${today:0:7}" "$offered" "$today"
  # Without it, the option and its value are one word.
  offered=$(bash_offers $' \t\n' "--$key=")
  expect_offered bash "tovik --$key= (one word)" "$offered" "--$key=$today" "--$key=$yesterday"
  expect_only_days bash "tovik --$key= (one word)" "$offered" "--$key="
done
[[ -z $(bash_offers "$default_breaks" --out "=") ]] || fail "bash: values offered for --out="

# --- fish: its own completion query -----------------------------------------------

fish_offers() {
  fish --no-config -c 'source $argv[1]; complete -C "tovik $argv[2]"' "$dir/tovik.fish" "$1" | cut -f1
}
expect_offered fish "tovik --" "$(fish_offers --)" "${public[@]}"
expect_offered fish "tovik -" "$(fish_offers -)" $short_options
for key in date from to; do
  offered=$(fish_offers "--$key=")
  expect_offered fish "tovik --$key=" "$offered" "--$key=$today" "--$key=$yesterday" "--$key=$week_ago"
  expect_only_days fish "tovik --$key=" "$offered" "--$key="
done

# --- zsh: the listing of an interactive shell ----------------------------------------

zsh_offers() {  # the words of the listing, one per line, descriptions dropped
  # The listing stands between the line typed and the prompt drawn again
  # below it.
  zsh -f "$here/zsh_complete.zsh" "$dir" "$1" | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' |
    awk '/tovik / { if (seen) exit; seen = 1; next } seen' |
    sed 's/ -- .*//' | tr -s ' \t' '\n\n' | grep -v '^$'
}
offered=$(zsh_offers --)
# zsh lists an option that takes a value without its "=".
expect_offered zsh "tovik --" "$offered" $(sed 's/=$//' <<<"$options")
for key in date from to; do
  offered=$(zsh_offers "--$key=")
  expect_offered zsh "tovik --$key=" "$offered" "$today" "$yesterday" "$week_ago"
done

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "completions of bash, zsh and fish passed every check"
