# bash completion for klaxo, klaxo-support and klaxo-devserver.
# The options and command words come from the programs' own --help, so the
# completion follows the program it completes.

# The words of the lines of a --help section ("Options:", "Subcommands:",
# "Commands:"): the options of each line, or its first word.
_klaxo_help_words() {
    local program=$1 section=$2
    shift 2
    "$program" "$@" --help 2>/dev/null | awk -v section="$section" '
        /^[A-Za-z].*:$/ { inside = ($0 == section); next }
        !inside || !/^  [^ ]/ { next }
        section == "Options:" {
            n = split($1, names, ",")
            for (i = 1; i <= n; i++) if (names[i] ~ /^--/) print names[i]
            next
        }
        { print $1 }' | sort -u
}

_klaxo_complete() {
    local program=${COMP_WORDS[0]} current=${COMP_WORDS[COMP_CWORD]}
    local previous=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    # Values of the options that take a file or a directory.
    case $previous in
        --data-dir|--resources|--out)
            COMPREPLY=($(compgen -d -- "$current")); return ;;
        --bundle|--node|--ca-file|--route|--key|--users|--areas|--tls-cert|--tls-key|--control-socket)
            COMPREPLY=($(compgen -f -- "$current")); return ;;
    esac
    # The command word given so far, and for `ctl` the control command.
    local commands command="" control="" word index
    commands=$(_klaxo_help_words "$program" "Subcommands:")
    for ((index = 1; index < COMP_CWORD; index++)); do
        word=${COMP_WORDS[index]}
        if [[ -z $command ]]; then
            [[ " "$commands" " == *[[:space:]]"$word"[[:space:]]* ]] && command=$word
        elif [[ $command == ctl && $word != -* && -z $control ]]; then
            control=$word
        fi
    done
    if [[ -n $control ]]; then
        COMPREPLY=($(compgen -f -- "$current"))
    elif [[ $current == -* ]]; then
        COMPREPLY=($(compgen -W "$(_klaxo_help_words "$program" "Options:" ${command:+"$command"})" -- "$current"))
    elif [[ $command == ctl ]]; then
        COMPREPLY=($(compgen -W "$(_klaxo_help_words "$program" "Commands:" ctl)" -- "$current"))
    elif [[ -z $command && -n $commands ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$current"))
    else
        COMPREPLY=($(compgen -f -- "$current"))
    fi
}

complete -F _klaxo_complete klaxo klaxo-support klaxo-devserver
