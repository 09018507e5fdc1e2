#include "render/cell_palette.h"

#include <cmath>
#include <utility>

namespace pellwyn::render {

namespace {

QRgb blend(QRgb a, QRgb b, double t) {
    auto mix = [t](int x, int y) { return int(std::lround(x * (1 - t) + y * t)); };
    return qRgb(mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)), mix(qBlue(a), qBlue(b)));
}

}  // namespace

CellPalette::CellPalette(const term::Terminal& terminal, bool reverseScreen)
    : _terminal(terminal), _colors(theme::terminalColors()), _reverseScreen(reverseScreen) {}

QRgb CellPalette::resolve(term::Color color, bool foreground) const {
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

QRgb CellPalette::defaultColor(bool foreground) const {
    const auto& colors = _colors;
    const auto& t = _terminal;
    const int which = foreground ? term::kDynamicForeground : term::kDynamicBackground;
    if (const auto rgb = t.dynamicColorOverride(which)) return 0xFF000000u | *rgb;  // OSC 10 / 11
    return foreground ? colors.foreground : colors.background;
}

CellColors CellPalette::colorsOf(const term::Cell& cell) const {
    QRgb fg = resolve(cell.fg, true);
    QRgb bg = resolve(cell.bg, false);
    bool defaultBg = term::isDefault(cell.bg);
    if (cell.attrs & term::kInverse) {
        std::swap(fg, bg);
        defaultBg = false;
    }
    if (cell.attrs & term::kDim) fg = blend(fg, bg, 0.5);
    if (cell.attrs & term::kHidden) fg = bg;
    return CellColors{fg, bg, defaultBg};
}

QRgb CellPalette::cursorColor() const {
    // On a reversed screen the cursor takes the normal background colour, as the text does.
    const auto& t = _terminal;
    return _reverseScreen ? defaultColor(false)
           : t.dynamicColorOverride(term::kDynamicCursor)
               ? 0xFF000000u | *t.dynamicColorOverride(term::kDynamicCursor)
               : _colors.cursor;
}

}  // namespace pellwyn::render
