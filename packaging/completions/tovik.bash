# bash completion for tovik

# Today and the seven days before it, newest first, one per line.
_tovik_recent_days()
{
    local i
    for i in 0 1 2 3 4 5 6 7; do
        echo "today -$i days"
    done | LC_ALL=C date -f - +%Y-%m-%d 2>/dev/null
}

_tovik()
{
    local cur=${COMP_WORDS[COMP_CWORD]} key= prefix=
    # With "=" among the word breaks (bash's default) "--date=20" arrives as
    # the words "--date" "=" "20"; without it, as one word.
    if [[ $cur == = ]]; then
        key=${COMP_WORDS[COMP_CWORD-1]}
        cur=
    elif ((COMP_CWORD >= 2)) && [[ ${COMP_WORDS[COMP_CWORD-1]} == = ]]; then
        key=${COMP_WORDS[COMP_CWORD-2]}
    elif [[ $cur == --*=* ]]; then
        key=${cur%%=*}
        prefix=$key=
        cur=${cur#*=}
    fi

    case $key in
        --history)
            COMPREPLY=($(compgen -W 'on off' -P "$prefix" -- "$cur"))
            return
            ;;
        --date | --from | --to | --forget-before)
            local day
            COMPREPLY=()
            while read -r day; do
                [[ $day == "$cur"* ]] && COMPREPLY+=("$prefix$day")
            done < <(_tovik_recent_days)
            compopt -o nosort 2>/dev/null
            return
            ;;
        ?*)
            COMPREPLY=()
            return
            ;;
    esac

    if [[ -z $cur || $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--today --date= --from= --to= --markdown --json --watch --status-line --history --history= --forget= --forget-before= --toggle --show --hide --dashboard --help -h --version' -- "$cur"))
        # An option that takes a value goes on with its value, not a blank.
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    fi
}
complete -F _tovik tovik
