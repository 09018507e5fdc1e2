# Read instead of the user's .zshrc (see .zshenv beside it): restores the user's ZDOTDIR, runs
# their .zshrc, then the integration.
__pellwyn_dir=${PELLWYN_SHELL_INTEGRATION_DIR:-}
if [[ $__pellwyn_user_zdotdir == __pellwyn_unset__ ]]; then unset ZDOTDIR; else ZDOTDIR=$__pellwyn_user_zdotdir; fi
unset __pellwyn_user_zdotdir
if [[ -r ${ZDOTDIR:-$HOME}/.zshrc ]]; then
    source "${ZDOTDIR:-$HOME}/.zshrc"
fi
if [[ -n $__pellwyn_dir && -r $__pellwyn_dir/zsh/pellwyn.zsh ]]; then
    source "$__pellwyn_dir/zsh/pellwyn.zsh"
fi
unset __pellwyn_dir PELLWYN_SHELL_INTEGRATION_DIR
