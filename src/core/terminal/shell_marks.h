#pragma once
// What the shell's integration marks (OSC 133) say about one terminal: whether the shell sends
// them at all, where it is in its cycle (prompt drawn, command line being read, command running,
// command finished), where the last command line starts and how the last command ended.
//
// Fed with every Terminal prompt-mark event of one tab (TerminalEvents::promptMark). Positions are
// absolute lines (Terminal::droppedLines() + buffer line), so they keep pointing at the same text
// while it scrolls into the scrollback; a line that fell off the top has a position below
// droppedLines(). Marks sent while a full-screen program has the alternate screen are ignored.
//
// Marks stop when the shell is replaced by one without the integration (`exec bash --norc`): the
// host guesses a prompt from the output while a command is running and the shell itself holds the
// terminal's foreground, and tells promptGuessed(); the marks then count as inactive until the
// next mark arrives.
//
// UI-free and Qt-free; not thread-safe (one tab's events arrive on one thread).

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/terminal/terminal.h"

namespace pellwyn::term {

struct MarkPosition {
    uint64_t line = 0;  // absolute line
    int column = 0;
    bool operator==(const MarkPosition&) const = default;
};

class ShellMarks {
  public:
    enum class Phase {
        None,         // no mark yet (or the marks stopped)
        Prompt,       // A: the prompt is being drawn
        CommandLine,  // B: the shell reads the command line (the user is at the prompt)
        Running,      // C: the command line was accepted and runs
        Finished,     // D: the command ended; its status is lastExitCode()
    };

    // One OSC 133 event of the tab's terminal.
    void onMark(const PromptMark& mark);

    // The shell sends marks: at least one arrived and they have not stopped since.
    bool active() const { return _active; }
    Phase phase() const { return _active ? _phase : Phase::None; }
    // The shell is reading a command line typed at its prompt (marks active, after B, before C).
    bool atCommandLine() const { return phase() == Phase::CommandLine; }

    // Where the last prompt started (A), where its command line starts (B, just after the
    // prompt's text), where the last command's output started (C).
    std::optional<MarkPosition> promptStart() const { return _promptStart; }
    std::optional<MarkPosition> commandLineStart() const { return _commandLineStart; }
    std::optional<MarkPosition> commandStart() const { return _commandStart; }
    // The status the last finished command's D carried; none before any, or when the D that
    // ended a command carried none.
    std::optional<int> lastExitCode() const { return _lastExitCode; }
    // Commands that ran and ended (a C followed by a D).
    uint64_t finishedCommands() const { return _finished; }

    // The host saw output that looks like a prompt without a mark. While a command runs and the
    // shell itself holds the foreground, this is a shell that no longer sends marks: they become
    // inactive (until the next one) and this returns true. Otherwise nothing changes.
    bool promptGuessed(bool shellHoldsForeground);

    // A new shell in the same terminal: everything is forgotten.
    void reset() { *this = ShellMarks(); }

    // The status in a D's parameters ("1", "130;aid=7"): the leading decimal number, or none.
    static std::optional<int> exitStatus(std::string_view params);

  private:
    bool _active = false;
    Phase _phase = Phase::None;
    std::optional<MarkPosition> _promptStart;
    std::optional<MarkPosition> _commandLineStart;
    std::optional<MarkPosition> _commandStart;
    std::optional<int> _lastExitCode;
    uint64_t _finished = 0;
};

}  // namespace pellwyn::term
