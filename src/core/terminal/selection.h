#pragma once
// Text selection in buffer coordinates (scrollback included), for one Terminal.

#include "terminal.h"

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
    BufferPos begin() const;  // ordered start (inclusive)
    BufferPos end() const;    // ordered end (inclusive)

    // Selected text: lines joined with "\n" except where a line wrapped, which joins without one;
    // trailing blanks of each line are dropped.
    std::string text() const;

    // Keeps the selection on the same text when the buffer dropped `lines` lines off the top.
    void linesDropped(int lines);

private:
    const Terminal& terminal_;
    BufferPos anchor_{}, head_{};
    Mode mode_ = Mode::Cell;
    bool active_ = false;
};

}  // namespace pellwyn::term
