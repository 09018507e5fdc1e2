#pragma once
// The colours a frame is drawn in: the engine's cell colours resolved through the theme, the
// colours the program redefined (OSC 4, 10, 11, 12) and a reversed screen (DECSCNM).

#include <QRgb>

#include "terminal/terminal.h"
#include "theme.h"

namespace pellwyn::render {

struct CellColors {
    QRgb fg;
    QRgb bg;
    bool defaultBg;
};

class CellPalette {
  public:
    CellPalette(const term::Terminal& terminal, bool reverseScreen);

    QRgb resolve(term::Color color, bool foreground) const;
    QRgb defaultColor(bool foreground) const;  // the default fore- or background
    // What a cell shows after inverse, dim and hidden.
    CellColors colorsOf(const term::Cell& cell) const;
    QRgb cursorColor() const;
    bool reverseScreen() const { return _reverseScreen; }

  private:
    const term::Terminal& _terminal;
    const theme::TerminalColors& _colors;
    bool _reverseScreen;
};

}  // namespace pellwyn::render
