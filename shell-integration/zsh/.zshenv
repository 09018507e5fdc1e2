# Started by Pellwyn with ZDOTDIR pointing here: runs the user's own .zshenv from their ZDOTDIR
# (or home), then comes back so that zsh reads the .zshrc beside this file, which runs the user's
# .zshrc and then the integration.
__pellwyn_zdotdir=${PELLWYN_SHELL_INTEGRATION_DIR:-}/zsh
unset ZDOTDIR
if [[ -r ${ZDOTDIR:-$HOME}/.zshenv ]]; then
    source "${ZDOTDIR:-$HOME}/.zshenv"
fi
# What the user's files chose, kept for the .zshrc beside this file.
__pellwyn_user_zdotdir=${ZDOTDIR-__pellwyn_unset__}
if [[ -o interactive ]]; then
    ZDOTDIR=$__pellwyn_zdotdir
else
    unset PELLWYN_SHELL_INTEGRATION_DIR
    if [[ $__pellwyn_user_zdotdir == __pellwyn_unset__ ]]; then unset ZDOTDIR; else ZDOTDIR=$__pellwyn_user_zdotdir; fi
    unset __pellwyn_user_zdotdir
fi
unset __pellwyn_zdotdir
