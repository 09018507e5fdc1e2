/*
 * Answers questions about prompts and command output by scanning the one mark each buffer line
 * keeps, and turns the line ranges found into text. Nothing is cached: each call walks the lines
 * again, so the results are buffer line numbers that hold only while the buffer stays as it is.
 * Both text functions end in the same selection helper, which takes inclusive cell positions.
 */
#include "core/terminal/prompt_lines.h"

#include <algorithm>

#include "core/terminal/selection.h"

namespace pellwyn::term {

namespace {

// Gives 0 for a line outside the buffer as well as for an unmarked one, so callers may probe any
// index.
int markOf(const Terminal& t, int line) {
    return line >= 0 && line < t.lineCount() ? t.line(line).promptMark : 0;
}

// The text of buffer positions begin..end, both inclusive.
std::string textOfCells(const Terminal& t, BufferPos begin, BufferPos end) {
    Selection selection(t);
    selection.start(begin);
    if (begin == end) {
        // A single cell: the selection takes it once the pointer has been elsewhere.
        const BufferPos other{begin.line, begin.column > 0 ? begin.column - 1 : begin.column + 1};
        selection.extend(other);
    }
    selection.extend(end);
    return selection.text();
}

}  // namespace

std::string textBetween(const Terminal& t, MarkPosition from, MarkPosition to) {
    const uint64_t dropped = t.droppedLines();
    // Testing `to` against the dropped count first keeps the subtraction for `end` from going
    // below zero.
    if (to.line < dropped || (to.line == from.line && to.column <= from.column) ||
        to.line < from.line)
        return {};
    BufferPos begin{0, 0};
    // A start that has scrolled out is moved to the first kept cell, so the surviving part is
    // still returned.
    if (from.line >= dropped) begin = {int(from.line - dropped), from.column};
    BufferPos end{int(to.line - dropped), to.column - 1};
    if (end.column < 0) end = {end.line - 1, t.columns() - 1};
    if (end.line >= t.lineCount()) end = {t.lineCount() - 1, t.columns() - 1};
    if (end.line < begin.line || (end.line == begin.line && end.column < begin.column)) return {};
    return textOfCells(t, begin, end);
}

bool isPromptLine(const Terminal& t, int line) {
    const int mark = markOf(t, line);
    if (mark == 'A') return true;
    if (mark != 'B') return false;
    // A B below its own A (a prompt of several lines) is that prompt's last line.
    for (int above = line - 1; above >= 0; --above) {
        const int m = markOf(t, above);
        if (m == 0) continue;
        return m != 'A';
    }
    return true;
}

std::optional<int> previousPromptLine(const Terminal& t, int line) {
    // A `line` past the end starts the search at the last buffer line.
    for (int l = std::min(line, t.lineCount()) - 1; l >= 0; --l)
        if (isPromptLine(t, l)) return l;
    return std::nullopt;
}

std::optional<int> nextPromptLine(const Terminal& t, int line) {
    for (int l = std::max(line + 1, 0); l < t.lineCount(); ++l)
        if (isPromptLine(t, l)) return l;
    return std::nullopt;
}

std::optional<LineRange> commandOutputLines(const Terminal& t, int line) {
    if (line < 0 || line >= t.lineCount()) return std::nullopt;
    int first = -1;
    // Upwards to the command's C, unless its prompt or command line comes first.
    int l = line;
    for (; l >= 0; --l) {
        const int m = markOf(t, l);
        if (m == 'C') {
            first = l;
            break;
        }
        if (m == 'A' || m == 'B' || m == 'D') break;
    }
    if (first < 0) {
        // No mark at or above the line, so it belongs to no known command.
        if (l < 0) return std::nullopt;
        // On the prompt or command line: the output follows, before the next prompt.
        for (int below = l + 1; below < t.lineCount(); ++below) {
            const int m = markOf(t, below);
            if (m == 'C') {
                first = below;
                break;
            }
            if (m == 'A' || m == 'D') return std::nullopt;
            // With A on 5, B on 6 and C on 7, asking from 5 must pass the B to reach the C; a B
            // that starts its own prompt ends the search.
            if (m == 'B' && isPromptLine(t, below)) return std::nullopt;
        }
        if (first < 0) return std::nullopt;
    }
    int last = t.lineCount() - 1;
    for (int below = first + 1; below < t.lineCount(); ++below) {
        const int m = markOf(t, below);
        // The next mark of these four ends the output: C on 7 and B on 10 give 7 to 9.
        if (m == 'A' || m == 'B' || m == 'D' || m == 'C') {
            last = below - 1;
            break;
        }
    }
    return LineRange{first, last};
}

std::string commandOutputText(const Terminal& t, int line) {
    const std::optional<LineRange> range = commandOutputLines(t, line);
    if (!range) return {};
    return textOfCells(t, {range->first, 0}, {range->last, t.columns() - 1});
}

}  // namespace pellwyn::term
