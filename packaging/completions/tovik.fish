# fish completion for tovik

# Today and the seven days before it, newest first.
function __tovik_recent_days
    for i in 0 1 2 3 4 5 6 7
        echo "today -$i days"
    end | LC_ALL=C date -f - +%Y-%m-%d 2>/dev/null
end

# Options take their value after "=" in the same word (--date=2026-12-15),
# which fish's own option syntax would also complete as a separate word: so
# the options are offered as words of their own, ending in "=" (fish adds no
# space after those), and their values are offered with the option in front.
function __tovik_typing_value
    string match -qr -- '^--(date|from|to|forget-before|history|forget)=' (commandline -ct)
end

function __tovik_values
    __tovik_typing_value; or return
    set -l token (commandline -ct)
    set -l key (string split -m1 -- = $token)[1]
    if test "$key" = --history
        printf '%s=%s\n' $key on $key off
        return
    end
    test "$key" = --forget; and return
    for day in (__tovik_recent_days)
        printf '%s=%s\n' $key $day
    end
end

complete -c tovik -f
complete -c tovik -n 'not __tovik_typing_value' -a '--today' -d "Today's receipt"
complete -c tovik -n 'not __tovik_typing_value' -a '--date=' -d 'The receipt of one day'
complete -c tovik -n 'not __tovik_typing_value' -a '--from=' -d 'First day of a statement'
complete -c tovik -n 'not __tovik_typing_value' -a '--to=' -d 'Last day of a statement'
complete -c tovik -n 'not __tovik_typing_value' -a '--markdown' -d 'Markdown instead of plain text'
complete -c tovik -n 'not __tovik_typing_value' -a '--json' -d 'One JSON document'
complete -c tovik -n 'not __tovik_typing_value' -a '--watch' -d 'With --today: again as it changes'
complete -c tovik -n 'not __tovik_typing_value' -a '--status-line' -d "One line for Claude Code's status line"
complete -c tovik -n 'not __tovik_typing_value' -a '--history' -d 'Where the history is and what it holds'
complete -c tovik -n 'not __tovik_typing_value' -a '--history=' -d 'Stop or start keeping the history'
complete -c tovik -n 'not __tovik_typing_value' -a '--forget=' -d "Remove a project from this machine's history"
complete -c tovik -n 'not __tovik_typing_value' -a '--forget-before=' -d 'Remove the history of the days before a day'
complete -c tovik -n 'not __tovik_typing_value' -a '--toggle' -d "Show or hide the running app's receipt"
complete -c tovik -n 'not __tovik_typing_value' -a '--show' -d "Show the running app's receipt"
complete -c tovik -n 'not __tovik_typing_value' -a '--hide' -d "Hide the running app's receipt"
complete -c tovik -n 'not __tovik_typing_value' -a '--dashboard' -d "Open the running app's dashboard"
complete -c tovik -n 'not __tovik_typing_value' -a '--help' -d 'The list of options'
complete -c tovik -n 'not __tovik_typing_value' -a '-h' -d 'The list of options'
complete -c tovik -n 'not __tovik_typing_value' -a '--version' -d 'The version'
complete -c tovik -a '(__tovik_values)' -d 'Day'
