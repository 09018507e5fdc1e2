#include "app/render/cell_palette.h"

#include <cmath>

namespace pellwyn::render {

QRgb blendColors(QRgb a, QRgb b, double t) {
    auto mix = [t](int x, int y) { return int(std::lround(x * (1 - t) + y * t)); };
    return qRgb(mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)), mix(qBlue(a), qBlue(b)));
}

CellPalette::CellPalette(const term::Terminal& terminal, bool reverseScreen)
    : _terminal(terminal), _colors(theme::terminalColors()), _reverseScreen(reverseScreen) {}

QRgb CellPalette::cursorColor() const {
    // On a reversed screen the cursor takes the normal background colour, as the text does.
    const auto& t = _terminal;
    return _reverseScreen ? defaultColor(false)
           : t.dynamicColorOverride(term::kDynamicCursor)
               ? 0xFF000000u | *t.dynamicColorOverride(term::kDynamicCursor)
               : _colors.cursor;
}

}  // namespace pellwyn::render
