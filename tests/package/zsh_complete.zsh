# Prints what zsh's completion lists for "tovik WORDS", as the listing shows
# it: an interactive zsh in a pseudo-terminal, with the completion folder
# first in fpath, is sent the words and two Tabs.
#
#   zsh -f zsh_complete.zsh COMPLETION_DIR WORDS
zmodload zsh/zpty || exit 1
dir=$1 typed=$2
zpty shell 'TERM=dumb zsh -f -i'
zpty -w shell "PS1='%% '; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D;" \
  "bindkey '^I' complete-word; setopt no_list_beep; zstyle ':completion:*' list-prompt ''; LISTMAX=1000"
zpty -w shell 'echo COMPLETION''-READY'
zpty -r -m shell ready '*COMPLETION-READY*' || exit 1
zpty -w -n shell "tovik $typed"$'\t\t'
# The listing is in once output has come and then nothing more for a
# second; a loaded machine may take seconds to start completing at all.
out= quiet=0
for (( tick = 0; tick < 150 && quiet < 10; tick++ )); do
  sleep 0.1
  before=${#out}
  while zpty -r -t shell chunk; do out+=$chunk; done
  if (( ${#out} > before )); then quiet=0; elif (( ${#out} > 0 )); then (( quiet++ )); fi
done
zpty -d shell
print -r -- ${out//$'\r'/}
