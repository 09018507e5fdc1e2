/*
 * Puts the public Terminal interface over an Emulator, which holds the state, and turns buffer
 * lines into text. Setters and simple getters forward to the emulator or its current buffer, while
 * line(), combiningMarks() and lineText() check the line index first and give an empty result
 * outside the buffer. cursorLogicalLine() joins the wrapped rows around the cursor and counts
 * bytes as it goes.
 */
#include "core/terminal/terminal.h"

#include "core/terminal/emulator.h"

#include "core/text/utf8.h"

namespace pellwyn::term {

struct Terminal::Impl {
    Impl(int columns, int rows, int maxLines, TerminalEvents* events)
        : emu(columns, rows, maxLines, events) {}
    Emulator emu;
};

namespace {

// Combining marks are kept beside the cells, looked up by column, and the flag says when to look;
// a missing entry leaves just the base character. The column must lie within the line's cells, as
// it is not checked here.
void appendCell(std::string& out, const Line& l, int column) {
    const Cell& c = l.cells[size_t(column)];
    text::appendUtf8(out, c.ch);
    if (c.attrs & kHasCombining)
        if (const std::u32string* m = l.marksAt(column))
            for (char32_t cp : *m) text::appendUtf8(out, cp);
}

}  // namespace

Terminal::Terminal(int columns, int rows, int maxLines, TerminalEvents* events)
    : d(std::make_unique<Impl>(columns, rows, maxLines, events)) {}
// Defined here because std::unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
Terminal::~Terminal() = default;

void Terminal::setEvents(TerminalEvents* events) {
    d->emu.setEvents(events);
}
void Terminal::setTheme(const Theme& theme) {
    d->emu.setTheme(theme);
}
void Terminal::write(std::string_view utf8) {
    d->emu.write(utf8);
}
void Terminal::finishOutput() {
    d->emu.finish();
}
uint64_t Terminal::nonUtf8Output() const {
    return d->emu.nonUtf8Input();
}
int Terminal::partialCodePointBytes() const {
    return d->emu.partialCodePointBytes();
}
void Terminal::resize(int columns, int rows) {
    d->emu.resize(columns, rows);
}
void Terminal::setAllowReadback(bool allow) {
    d->emu.setAllowReadback(allow);
}
std::optional<uint32_t> Terminal::paletteOverride(int index) const {
    return d->emu.paletteOverride(index);
}
std::optional<uint32_t> Terminal::dynamicColorOverride(int which) const {
    return d->emu.dynamicColorOverride(which);
}
void Terminal::setWindowMetrics(const WindowMetrics& metrics) {
    d->emu.setWindowMetrics(metrics);
}

int Terminal::columns() const {
    return d->emu.columns();
}
int Terminal::rows() const {
    return d->emu.rows();
}
int Terminal::maxLines() const {
    return d->emu.maxLines();
}
int Terminal::lineCount() const {
    return d->emu.buffer().lineCount();
}
uint64_t Terminal::droppedLines() const {
    return d->emu.buffer().dropped();
}

// The result points straight into the line's cell vector, so it must not be kept across a write,
// resize or reset that may change the buffer.
LineRef Terminal::line(int bufferLine) const {
    const ScreenBuffer& b = d->emu.buffer();
    if (bufferLine < 0 || bufferLine >= b.lineCount()) return {};
    const Line& l = b.line(bufferLine);
    return LineRef{l.cells.data(), int(l.cells.size()), l.wrapped, l.promptMark, l.size};
}

// The view refers to the string stored with the line and copies nothing, so it is good only while
// that line is unchanged.
std::u32string_view Terminal::combiningMarks(int bufferLine, int column) const {
    const ScreenBuffer& b = d->emu.buffer();
    if (bufferLine < 0 || bufferLine >= b.lineCount()) return {};
    const Line& l = b.line(bufferLine);
    if (column < 0 || column >= int(l.cells.size()) ||
        !(l.cells[size_t(column)].attrs & kHasCombining))
        return {};
    const std::u32string* m = l.marksAt(column);
    return m ? std::u32string_view(*m) : std::u32string_view();
}

Color Terminal::underlineColor(uint16_t id) const {
    return d->emu.underlineColor(id);
}

size_t Terminal::linkCompactions() const {
    return d->emu.linkCompactions();
}

std::string_view Terminal::hyperlink(uint16_t id) const {
    return d->emu.hyperlink(id);
}

int Terminal::cursorRow() const {
    return d->emu.cursorRow();
}
int Terminal::cursorColumn() const {
    return d->emu.cursorColumn();
}
bool Terminal::isAlternateScreen() const {
    return d->emu.modes().alternateScreen;
}
const Modes& Terminal::modes() const {
    return d->emu.modes();
}
const std::string& Terminal::title() const {
    return d->emu.title();
}
const std::string& Terminal::workingDirectoryUrl() const {
    return d->emu.workingDirectoryUrl();
}

std::string Terminal::lineText(int bufferLine) const {
    const ScreenBuffer& b = d->emu.buffer();
    if (bufferLine < 0 || bufferLine >= b.lineCount()) return {};
    const Line& l = b.line(bufferLine);
    std::string out;
    out.reserve(l.cells.size());
    for (int c = 0; c < int(l.cells.size()); ++c) {
        const Cell& cell = l.cells[size_t(c)];
        // A wide character's second cell yields nothing, so offsets in the result are not columns.
        if (cell.attrs & kWideTrail) continue;
        if (cell.ch == 0)
            out.push_back(' ');
        else
            appendCell(out, l, c);
    }
    return out;
}

std::string Terminal::cursorLogicalLine(size_t* firstRowBytes, size_t* cursorBytes) const {
    const Emulator& e = d->emu;
    const ScreenBuffer& b = e.buffer();
    const int cursorLine = b.lineCount() - b.rows() + e.cursorRow();
    // With a pending wrap the cursor is logically past the last cell.
    const int cursorColumn = e.cursorColumn() + (e.pendingWrap() ? 1 : 0);
    int first = cursorLine;
    while (first > 0 && b.line(first - 1).wrapped) --first;
    int last = cursorLine;
    while (last + 1 < b.lineCount() && b.line(last).wrapped) ++last;
    std::string out;
    if (firstRowBytes) *firstRowBytes = 0;
    bool cursorSeen = false;
    // Runs before the cell is appended, so out.size() is the byte count ahead of the cursor. It
    // stores that once and then stays true for the remaining cells. With "$ ls" and the cursor at
    // column 2, cursorBytes is 2.
    auto atCursor = [&](int i, int c) {
        if (!cursorSeen && (i > cursorLine || (i == cursorLine && c >= cursorColumn))) {
            cursorSeen = true;
            if (cursorBytes) *cursorBytes = out.size();
        }
        return cursorSeen;
    };
    for (int i = first; i <= last; ++i) {
        const Line& l = b.line(i);
        for (int c = 0; c < int(l.cells.size()); ++c) {
            const Cell& cell = l.cells[size_t(c)];
            const bool atOrAfterCursor = atCursor(i, c);
            if (cell.ch != 0) {
                appendCell(out, l, c);
                continue;
            }
            // From the cursor on, the typed text ends at the first cell never written (what
            // follows a gap, such as a right-hand prompt, is not part of it); before the cursor
            // empty cells are only skipped.
            if (atOrAfterCursor && !(cell.attrs & kWideTrail)) {
                // This early return skips the assignment after the inner loop, so the first row's
                // count has to be stored here as well.
                if (i == first && firstRowBytes) *firstRowBytes = out.size();
                return out;
            }
        }
        if (i == first && firstRowBytes) *firstRowBytes = out.size();
    }
    // A cursor past the last cell, as with a pending wrap on the last row, is not met in the loop,
    // so the whole text counts as before it.
    if (!cursorSeen && cursorBytes) *cursorBytes = out.size();
    return out;
}

void Terminal::reset() {
    d->emu.clearAll();
}

}  // namespace pellwyn::term
