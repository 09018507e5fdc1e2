# Pellwyn shell integration for fish (3.1 or newer).
#
# Marks each prompt and command with OSC 133 (A prompt start, B command line start, C command
# start, D;status command end) and reports the directory with OSC 7. The user's prompt, event
# handlers, $status and history settings stay as they are.
#
# Loaded automatically in Pellwyn tabs (from XDG_DATA_DIRS, before config.fish; the prompt is
# wrapped only at the first prompt, after config.fish has run). On another machine (over ssh),
# copy it into ~/.config/fish/conf.d/. It does nothing in a shell that is not interactive or whose
# TERM is not an xterm one.

if set -q PELLWYN_SHELL_INTEGRATION_DIR
    # Started by Pellwyn, which put this folder first in XDG_DATA_DIRS: take it out again.
    set -l kept
    for dir in (string split : -- "$XDG_DATA_DIRS")
        test "$dir" = "$PELLWYN_SHELL_INTEGRATION_DIR"; or set -a kept $dir
    end
    if test "$kept" = "/usr/local/share /usr/share"; or test (count $kept) -eq 0
        set -e XDG_DATA_DIRS
    else
        set -gx XDG_DATA_DIRS (string join : -- $kept)
    end
    set -e PELLWYN_SHELL_INTEGRATION_DIR
end

if status is-interactive; and string match -q 'xterm*' -- "$TERM"; and not set -q __pellwyn_loaded
    set -g __pellwyn_loaded 1
    set -g __pellwyn_running 0

    function __pellwyn_return
        return $argv[1]
    end

    function __pellwyn_preexec --on-event fish_preexec
        set -g __pellwyn_running 1
        printf '\e]133;C\a'
    end

    function __pellwyn_postexec --on-event fish_postexec
        set -l st $status
        if test $__pellwyn_running = 1
            printf '\e]133;D;%s\a' $st
            set -g __pellwyn_running 0
        end
        __pellwyn_return $st
    end

    function __pellwyn_report_cwd --on-event fish_prompt
        set -l st $status
        printf '\e]7;file://%s%s\a' $hostname (string escape --style=url -- $PWD)
        __pellwyn_return $st
    end

    # At the first prompt the user's own fish_prompt is known: it runs between A and B.
    function __pellwyn_wrap_prompt --on-event fish_prompt
        functions -e __pellwyn_wrap_prompt
        if functions -q fish_prompt
            functions -c fish_prompt __pellwyn_user_prompt
        else
            function __pellwyn_user_prompt
                printf '%s> ' $PWD
            end
        end
        function fish_prompt
            set -l st $status
            printf '\e]133;A\a'
            __pellwyn_return $st
            __pellwyn_user_prompt
            printf '\e]133;B\a'
        end
    end
end
