# Pellwyn shell integration for bash (4.4 or newer).
#
# Marks each prompt and command with OSC 133 (A prompt start, B command line start, C command
# start, D;status command end) and reports the directory with OSC 7, so the terminal knows where
# commands begin and end, how they ended and where the shell is. The user's prompt,
# PROMPT_COMMAND, PS0, $? and history settings stay as they are.
#
# Loaded automatically in Pellwyn tabs. On another machine (over ssh), source it from ~/.bashrc:
#   [ -r ~/.pellwyn.bash ] && . ~/.pellwyn.bash
# It does nothing in a shell that is not interactive or whose TERM is not an xterm one.

unset PELLWYN_SHELL_INTEGRATION_DIR

if [[ $- == *i* && ${TERM:-} == xterm* && -z ${__pellwyn_loaded:-} ]] &&
    ((BASH_VERSINFO[0] > 4 || (BASH_VERSINFO[0] == 4 && BASH_VERSINFO[1] >= 4))); then
    __pellwyn_loaded=1
    __pellwyn_status=0

    # file://host/path with every byte outside the unreserved set percent-encoded.
    __pellwyn_report_cwd() {
        local LC_ALL=C path=$PWD encoded='' ch i
        for ((i = 0; i < ${#path}; i++)); do
            ch=${path:i:1}
            case $ch in
                [A-Za-z0-9/._~-]) encoded+=$ch ;;
                *) printf -v ch '%%%02X' "'$ch"; encoded+=$ch ;;
            esac
        done
        printf '\e]7;file://%s%s\a' "${HOSTNAME:-}" "$encoded"
    }

    # First in PROMPT_COMMAND: takes the command's status before anything else changes it and
    # ends the command. A D with no command before it (an empty line) is ignored by the terminal.
    __pellwyn_precmd() {
        __pellwyn_status=$?
        printf '\e]133;D;%s\a' "$__pellwyn_status"
        __pellwyn_report_cwd
        return "$__pellwyn_status"
    }

    # Last in PROMPT_COMMAND: the prompt starts here, and ends (B) where PS1 ends; hooks that
    # set PS1 anew each time have run by now. Hands the command's status on to PS1.
    __pellwyn_prompt() {
        printf '\e]133;A\a'
        if [[ $PS1 != *'\e]133;B\a'* ]]; then
            PS1+='\[\e]133;B\a\]'
        fi
        if [[ ${PS0:-} != *'\e]133;C\a'* ]]; then
            PS0+='\e]133;C\a'
        fi
        return "$__pellwyn_status"
    }

    if ((BASH_VERSINFO[0] > 5 || (BASH_VERSINFO[0] == 5 && BASH_VERSINFO[1] >= 1))); then
        PROMPT_COMMAND=(__pellwyn_precmd "${PROMPT_COMMAND[@]}" __pellwyn_prompt)
    else
        PROMPT_COMMAND=$'__pellwyn_precmd\n'"${PROMPT_COMMAND:+$PROMPT_COMMAND$'\n'}"'__pellwyn_prompt'
    fi
fi
