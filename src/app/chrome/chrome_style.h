#pragma once

// Colours, fonts and measures shared by the window chrome. Sizes given to fonts are logical
// pixels (setPixelSize), so a 13 px name is 13 logical pixels on every platform and DPI.

#include <QColor>
#include <QFont>
#include <QString>

class QAbstractScrollArea;

namespace pellwyn::chrome {

// 32-bit ARGB values.
inline constexpr QRgb kAccent = 0xFF7C3AED;     // violet: AI and the active tab
inline constexpr QRgb kSecondary = 0xFF06B6D4;  // cyan: activity dot
inline constexpr QRgb kGreen = 0xFF9ECE6A;      // "local", redaction notice
inline constexpr QRgb kWindowBackground = 0xFF1A1A2E;
inline constexpr QRgb kToolbarBackground = 0xFF0F0F1E;
inline constexpr QRgb kTabBarBackground = 0xFF16162A;
inline constexpr QRgb kActiveChipBackground = 0xFF1A1A2E;
inline constexpr QRgb kLocationBoxBackground = 0xFF1A1A2E;
// Panels over the terminals (menus, the palette, the session browser), panels beside them (the
// sidebar, live changes), and the one-pixel lines between panels and bars.
inline constexpr QRgb kPopupBackground = 0xFF1E1E36;
inline constexpr QRgb kSidePanelBackground = 0xFF13132A;
inline constexpr QRgb kDivider = 0xFF2A2A40;
inline constexpr QRgb kDropDownBackground = kPopupBackground;
inline constexpr QRgb kStatusBarBackground = 0xFF0F0F1E;
inline constexpr QRgb kStatusBarBorder = kDivider;
inline constexpr QRgb kDimGrey = 0xFF757575;
inline constexpr QRgb kVeryDimGrey = 0xFF424242;
inline constexpr QRgb kStatusText = 0xFF9E9E9E;

// Measures, in logical pixels.
inline constexpr int kToolbarHeight = 38;
inline constexpr int kTabBarHeight = 34;
inline constexpr int kStatusBarHeight = 24;
inline constexpr int kTabChipMaxWidth = 200;
inline constexpr int kDiffPaneWidth = 280;

// White at the given opacity (0..1), rounded like the toolkit rounds alpha.
QColor whiteAlpha(double opacity);
// `rgb` with its alpha replaced by `opacity` (0..1).
QColor withOpacity(QRgb rgb, double opacity);

// The chrome's monospace family name; "JetBrains Mono" is substituted where that is how the
// installed font names itself.
inline constexpr const char* kMonoFamily = "JetBrainsMono";

QFont monoFont(int pixelSize, QFont::Weight weight = QFont::Normal);
// The application's default font at the given pixel size.
QFont uiFont(int pixelSize);

// Gives a panel's scroll bars the dark theme's look: a thin rounded handle on no track, no arrow
// buttons (the toolkit's own bars are light and raised).
void styleScrollBars(QAbstractScrollArea* area);

// Registers the icon font and the monospace family substitution. Safe to call more than once;
// returns false when the icon font could not be loaded (icons then draw nothing useful).
bool installChromeFonts();

}  // namespace pellwyn::chrome
