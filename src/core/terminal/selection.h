#pragma once
// Text selection in buffer coordinates (scrollback included), for one Terminal.
//
// start() sets the anchor, extend() moves the other end; both ends are inclusive. In Cell mode a
// plain click selects nothing until the pointer has moved to another cell (after that, coming back
// to the anchor cell selects that one cell). Word mode (double-click) grows both ends to whole
// words, Line mode (triple-click) to whole lines, following wrapped continuation lines. A wide
// character is always selected whole. Positions outside the buffer are clamped to it.
//
// The range is fixed when it is made: a selection does not follow the text through a resize, a
// reset or a switch between main and alternate screen (the view clears it then), but it does
// follow lines scrolling off the top of the scrollback (linesDropped / followDroppedLines).

#include "core/terminal/terminal.h"

#include <string>

namespace pellwyn::term {

struct BufferPos {
    int line = 0;    // buffer line (see Terminal)
    int column = 0;  // cell column
    friend bool operator==(const BufferPos&, const BufferPos&) = default;
};

class Selection {
  public:
    enum class Mode { Cell, Word, Line };

    explicit Selection(const Terminal& terminal);

    void start(BufferPos pos, Mode mode = Mode::Cell);
    void extend(BufferPos pos);
    void selectScreen();  // the visible screen
    void clear();
    bool isEmpty() const;
    bool contains(BufferPos pos) const;  // for drawing
    BufferPos begin() const;             // ordered start (inclusive)
    BufferPos end() const;               // ordered end (inclusive)

    // Selected text: lines joined with "\n" except where a line wrapped, which joins without one;
    // trailing blanks of each line are dropped, and so are empty lines at the end.
    std::string text() const;

    // Keeps the selection on the same text when the buffer dropped `lines` lines off the top.
    // A selection whose text has gone entirely is cleared; one partly gone starts at line 0.
    void linesDropped(int lines);
    // The same, taking the count from Terminal::droppedLines() since the selection last looked
    // (calls to linesDropped count as looking, so the two can be mixed).
    void followDroppedLines();

    Mode mode() const { return _mode; }

  private:
    BufferPos clamp(BufferPos pos) const;
    void update();

    const Terminal& _terminal;
    BufferPos _anchor{}, _head{};
    BufferPos _begin{}, _end{};  // the selected range, grown to words/lines and whole wide chars
    Mode _mode = Mode::Cell;
    bool _active = false;
    bool _moved = false;  // Cell mode: the head has left the anchor cell
    uint64_t _seenDropped = 0;
};

}  // namespace pellwyn::term
