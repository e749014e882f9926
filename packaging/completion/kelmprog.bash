# bash completion for kelmprog. The options, operations, commands and the choices of an option
# (--link, --clock, --baud, --erase-command) are read from the program's own --help, so that they
# follow the program; firmware files are offered by their extensions, --port the COM numbers and
# device paths and --probe the probes that `kelmprog list` shows.

declare -gA _kelmprog_helps

# The help of kelmprog ($1, as typed) or of one of its commands ($2), asked once per shell.
_kelmprog_help() {
    local key="$1|$2"
    if [[ -z ${_kelmprog_helps[$key]+set} ]]; then
        _kelmprog_helps[$key]=$("$1" ${2:+"$2"} --help 2>/dev/null)
    fi
    printf '%s\n' "${_kelmprog_helps[$key]}"
}

# The option names of a help text: the names that start its option lines ("  -h,--help").
_kelmprog_options() {
    sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n'
}

# The line of one option in a help text ("  --clock TEXT:{10MHz,...}").
_kelmprog_option_line() {
    grep -E -- "^  ([^ ]*,)?$1( |$)" | head -n 1
}

# kelmprog list, with the simulated probes of a --simulate [N] on the command line.
_kelmprog_list() {
    local program=$1 simulate=() i
    for ((i = 1; i < ${#words[@]}; i++)); do
        if [[ ${words[i]} == --simulate ]]; then
            simulate=(--simulate)
            [[ ${words[i + 1]} =~ ^[0-9]+$ ]] && simulate+=("${words[i + 1]}")
        fi
    done
    "$program" "${simulate[@]}" list 2>/dev/null
}

_kelmprog() {
    local cur prev words cword
    _init_completion || return

    local program=${words[0]} command="" i
    local commands
    commands=$(_kelmprog_help "$program" | sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][-a-z]*\) .*/\1/p')
    for ((i = 1; i < cword; i++)); do
        if [[ -n ${words[i]} && " $commands " == *[[:space:]]"${words[i]}"[[:space:]]* ]]; then
            command=${words[i]}
            break
        fi
    done
    local help
    help=$(_kelmprog_help "$program" "$command")

    # The value of the option before the cursor. The firmware extensions are those of the list
    # of image kinds (project/file_kind.cpp); a test holds this pattern to it.
    local firmware='@(bin|hex|kmf|srec|s19|s28|s37|mot|elf|axf)'
    case $prev in
        --file) _filedir "$firmware"; return ;;
        -o) _filedir bin; return ;;
        --log-file) _filedir jsonl; return ;;
        --sim-state | --serial-file | --state | --line-spool) _filedir; return ;;
        --port)
            COMPREPLY=($(compgen -W "$(_kelmprog_list "$program" |
                awk '$1 ~ /^COM[0-9]+$/ {print $1, $2}')" -- "$cur"))
            return ;;
        --probe)
            COMPREPLY=($(compgen -W "all $(_kelmprog_list "$program" |
                sed -n 's/^  USB-\([0-9]*\).*/\1/p')" -- "$cur"))
            return ;;
    esac
    # An option that takes a value has it one space after its name: "  --file FILE",
    # "  --clock TEXT:{10MHz,5MHz,...}", "  --erase-command 43|44|none"; "--simulate [N]" may
    # go without.
    local takes_value='^  [^ ]+ ([^ []+)'
    if [[ $prev == -* ]]; then
        local line
        line=$(_kelmprog_option_line "$prev" <<<"$help")
        if [[ $line =~ $takes_value ]]; then
            local value=${BASH_REMATCH[1]} choices=""
            if [[ $value =~ \{([^}]*)\} ]]; then
                choices=${BASH_REMATCH[1]//,/ }
            elif [[ $value == *'|'* && $value != *[A-Z]* ]]; then
                choices=${value//|/ }
            fi
            COMPREPLY=($(compgen -W "$choices" -- "$cur"))
            return
        fi
    fi

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_kelmprog_options <<<"$help")" -- "$cur"))
        return
    fi

    # The words that are not options or their values, after the command.
    local positionals=0
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == "$command" || ${words[i]} == -* ]] && continue
        [[ ${words[i - 1]} == -* &&
            $(_kelmprog_option_line "${words[i - 1]}" <<<"$help") =~ $takes_value ]] && continue
        ((positionals++))
    done
    case $command in
        info) ((positionals == 0)) && _filedir "$firmware" ;;
        convert)
            if ((positionals == 0)); then
                _filedir "$firmware"
            elif ((positionals == 1)); then
                _filedir '@(kmf|bin)'
            fi ;;
        list | simulate-bootloader) ;;
        *)
            local operations
            operations=$(sed -n 's/^  OPERATION .*{\([^}]*\)}.*/\1/p' <<<"$help" | tr ',' ' ')
            COMPREPLY=($(compgen -W "$operations $( ((positionals == 0)) && echo "$commands")" \
                -- "$cur")) ;;
    esac
} &&
    complete -F _kelmprog kelmprog
