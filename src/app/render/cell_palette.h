#pragma once
// The colours a frame is drawn in: the engine's cell colours resolved through the theme, the
// colours the program redefined (OSC 4, 10, 11, 12) and a reversed screen (DECSCNM).

#include <QRgb>

#include <utility>

#include "app/theme.h"
#include "core/terminal/terminal.h"

namespace pellwyn::render {

struct CellColors {
    QRgb fg;
    QRgb bg;
    bool defaultBg;
};

// The colour a fraction t of the way from a to b.
QRgb blendColors(QRgb a, QRgb b, double t);

// Made per frame; looked up for every cell, so defined here to be inlined into the painters.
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

inline QRgb CellPalette::resolve(term::Color color, bool foreground) const {
    const auto& t = _terminal;
    if (term::isIndexed(color)) {
        // A colour the program redefined (OSC 4) takes the theme's place.
        if (const auto rgb = t.paletteOverride(term::colorIndex(color))) return 0xFF000000u | *rgb;
        return theme::indexedColor(term::colorIndex(color));
    }
    if (term::isRgb(color)) return 0xFF000000u | term::colorRgb(color);
    // A reversed screen swaps the default colours.
    return defaultColor(foreground != _reverseScreen);
}

inline QRgb CellPalette::defaultColor(bool foreground) const {
    const auto& colors = _colors;
    const auto& t = _terminal;
    const int which = foreground ? term::kDynamicForeground : term::kDynamicBackground;
    if (const auto rgb = t.dynamicColorOverride(which)) return 0xFF000000u | *rgb;  // OSC 10 / 11
    return foreground ? colors.foreground : colors.background;
}

inline CellColors CellPalette::colorsOf(const term::Cell& cell) const {
    QRgb fg = resolve(cell.fg, true);
    QRgb bg = resolve(cell.bg, false);
    bool defaultBg = term::isDefault(cell.bg);
    if (cell.attrs & term::kInverse) {
        std::swap(fg, bg);
        defaultBg = false;
    }
    if (cell.attrs & term::kDim) fg = blendColors(fg, bg, 0.5);
    if (cell.attrs & term::kHidden) fg = bg;
    return CellColors{fg, bg, defaultBg};
}

}  // namespace pellwyn::render
