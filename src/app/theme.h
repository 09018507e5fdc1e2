#pragma once
// The program's dark theme: the application palette (Qt Fusion with our colour scheme) and the
// terminal colours that every terminal view draws with.

#include <QColor>
#include <QPalette>
#include <QStringList>

#include <array>
#include <cstdint>

#include "core/terminal/terminal.h"

class QApplication;

namespace pellwyn::theme {

// Application colour scheme (ARGB).
constexpr uint32_t kPrimary = 0xFF7C3AED;  // violet: accent of AI and of the active tab
constexpr uint32_t kOnPrimary = 0xFF000000;
constexpr uint32_t kSecondary = 0xFF06B6D4;
constexpr uint32_t kOnSecondary = 0xFF000000;
constexpr uint32_t kError = 0xFFCF6679;
constexpr uint32_t kOnError = 0xFF000000;
constexpr uint32_t kSurface = 0xFF1A1A2E;
constexpr uint32_t kOnSurface = 0xFFFFFFFF;
constexpr uint32_t kBackground = 0xFF121212;
constexpr uint32_t kOnBackground = 0xFFFFFFFF;
constexpr uint32_t kWindowBackground = 0xFF1A1A2E;

// Colours shared by several panels.
constexpr uint32_t kGreen = 0xFF9ECE6A;
constexpr uint32_t kAmber = 0xFFE0AF68;
constexpr uint32_t kRed = 0xFFF7768E;
constexpr uint32_t kViolet = 0xFF7C3AED;
constexpr uint32_t kBlue = 0xFF7AA2F7;
constexpr uint32_t kCyan = 0xFF7DCFFF;

// The band of notices at the top of the window (the history is not saved, automation is off).
constexpr uint32_t kNoticeBackground = 0xFF2A1620;
constexpr uint32_t kNoticeText = kRed;

inline QColor color(uint32_t argb) {
    return QColor::fromRgba(argb);
}

// The colours a terminal view draws with.
struct TerminalColors {
    uint32_t cursor = 0xFFC0CAF5;
    uint32_t selection = 0x6633467C;
    uint32_t foreground = 0xFFC0CAF5;
    uint32_t background = 0xFF1A1A2E;
    // black, red, green, yellow, blue, magenta, cyan, white, then the bright eight
    std::array<uint32_t, 16> ansi = {
        0xFF15161E, 0xFFF7768E, 0xFF9ECE6A, 0xFFE0AF68, 0xFF7AA2F7, 0xFFBB9AF7,
        0xFF7DCFFF, 0xFFA9B1D6, 0xFF414868, 0xFFF7768E, 0xFF9ECE6A, 0xFFE0AF68,
        0xFF7AA2F7, 0xFFBB9AF7, 0xFF7DCFFF, 0xFFC0CAF5,
    };
    uint32_t searchHitBackground = 0xFFE0AF68;
    uint32_t searchHitBackgroundCurrent = 0xFF9ECE6A;
    uint32_t searchHitForeground = 0xFF1A1A2E;
};

const TerminalColors& terminalColors();
// The same colours for the terminal engine, which answers programs' colour queries with them.
term::Theme engineTheme();

// The 256-colour palette: 0..15 from the theme, 16..231 the 6x6x6 cube, 232..255 the grey ramp.
QRgb indexedColor(int index);

// Terminal font families, first the primary, then the fallbacks for missing glyphs in order.
QStringList terminalFontFamilies();

// The notice band's colours: Window is the band, WindowText its text.
QPalette noticePalette();

// The application palette: Qt's dark Fusion look with the scheme above.
QPalette applicationPalette();

// Sets the Fusion style and the palette on the application.
void apply(QApplication& app);

}  // namespace pellwyn::theme
