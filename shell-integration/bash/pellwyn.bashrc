# Started by Pellwyn as bash's --rcfile: runs the user's own ~/.bashrc as bash would (the system's
# bash.bashrc has already run), then the integration.
__pellwyn_dir=${PELLWYN_SHELL_INTEGRATION_DIR:-}
if [[ -r ~/.bashrc ]]; then
    . ~/.bashrc
fi
if [[ -n $__pellwyn_dir && -r $__pellwyn_dir/bash/pellwyn.bash ]]; then
    . "$__pellwyn_dir/bash/pellwyn.bash"
fi
unset __pellwyn_dir PELLWYN_SHELL_INTEGRATION_DIR
