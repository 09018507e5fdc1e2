/*
 * Follows the shell's cycle as a state machine: onMark() records a position for A, B and C, and a
 * D ends a command only in the Running phase. promptGuessed() switches the marks off until another
 * arrives.
 */
#include "core/terminal/shell_marks.h"

namespace pellwyn::term {

void ShellMarks::onMark(const PromptMark& mark) {
    if (mark.alternateScreen) return;
    const MarkPosition at{mark.line, mark.column};
    switch (mark.kind) {
        case 'A':
            _promptStart = at;
            _phase = Phase::Prompt;
            break;
        case 'B':
            _commandLineStart = at;
            _phase = Phase::CommandLine;
            break;
        case 'C':
            _commandStart = at;
            _phase = Phase::Running;
            break;
        case 'D':
            // A D with no command before it (some shells send one at every prompt) ends nothing.
            if (_phase != Phase::Running) break;
            _lastExitCode = exitStatus(mark.params);
            _phase = Phase::Finished;
            ++_finished;
            break;
        default:
            return;
    }
    // Reached even by a D that ended nothing, so that mark too makes the marks active.
    _active = true;
}

bool ShellMarks::promptGuessed(bool shellHoldsForeground) {
    if (!_active || _phase != Phase::Running || !shellHoldsForeground) return false;
    _active = false;
    _phase = Phase::None;
    return true;
}

std::optional<int> ShellMarks::exitStatus(std::string_view params) {
    size_t i = 0;
    int value = 0;
    // Nine digits always fit an int. "130;aid=7" gives 130, while "12x" or a tenth digit gives
    // none.
    while (i < params.size() && i < 9 && params[i] >= '0' && params[i] <= '9')
        value = value * 10 + (params[i++] - '0');
    if (i == 0 || (i < params.size() && params[i] != ';')) return std::nullopt;
    return value;
}

}  // namespace pellwyn::term
