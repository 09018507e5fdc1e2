# Pellwyn shell integration for zsh.
#
# Marks each prompt and command with OSC 133 (A prompt start, B command line start, C command
# start, D;status command end) and reports the directory with OSC 7. The user's prompt, precmd
# and preexec hooks, $? and history settings stay as they are.
#
# Loaded automatically in Pellwyn tabs. On another machine (over ssh), source it from ~/.zshrc:
#   [[ -r ~/.pellwyn.zsh ]] && source ~/.pellwyn.zsh
# It does nothing in a shell that is not interactive or whose TERM is not an xterm one.

unset PELLWYN_SHELL_INTEGRATION_DIR

if [[ -o interactive && ${TERM:-} == xterm* && -z ${__pellwyn_loaded:-} ]]; then
    typeset -g __pellwyn_loaded=1
    typeset -g __pellwyn_running=0

    __pellwyn_report_cwd() {
        emulate -L zsh
        local LC_ALL=C dir=$PWD encoded='' ch
        local -i i
        for ((i = 1; i <= ${#dir}; i++)); do
            ch=${dir[i]}
            if [[ $ch == [A-Za-z0-9/._~-] ]]; then
                encoded+=$ch
            else
                printf -v ch '%%%02X' "'$ch"
                encoded+=$ch
            fi
        done
        printf '\e]7;file://%s%s\a' "${HOST:-}" "$encoded"
    }

    # First precmd hook: ends the command that ran (zsh keeps $? for every hook and the prompt).
    __pellwyn_precmd() {
        local ret=$?
        if ((__pellwyn_running)); then
            printf '\e]133;D;%s\a' "$ret"
            __pellwyn_running=0
        fi
        __pellwyn_report_cwd
        return ret
    }

    # Last precmd hook: themes that set PROMPT anew have run; the prompt is wrapped in A and B.
    __pellwyn_prompt() {
        local ret=$?
        if [[ $PS1 != *$'\e]133;B\a'* ]]; then
            PS1=$'%{\e]133;A\a%}'"$PS1"$'%{\e]133;B\a%}'
        fi
        return ret
    }

    __pellwyn_preexec() {
        __pellwyn_running=1
        printf '\e]133;C\a'
    }

    typeset -ga precmd_functions preexec_functions
    # zsh runs a function named precmd before the list: the user's one moves into the list, after
    # the command's end is marked, so what it prints belongs to the next prompt.
    typeset -ga __pellwyn_first=()
    if (( ${+functions[precmd]} )); then
        functions[__pellwyn_user_precmd]=$functions[precmd]
        unfunction precmd
        __pellwyn_first=(__pellwyn_user_precmd)
    fi
    precmd_functions=(__pellwyn_precmd "${__pellwyn_first[@]}" "${precmd_functions[@]}" __pellwyn_prompt)
    unset __pellwyn_first
    preexec_functions+=(__pellwyn_preexec)
fi
