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
sleep 1
out=
while zpty -r -t shell chunk; do out+=$chunk; done
zpty -d shell
print -r -- ${out//$'\r'/}
