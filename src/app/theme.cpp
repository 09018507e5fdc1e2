/*
 * Turns the theme's colour constants into the forms that Qt and the terminal engine take: widget
 * palettes, a palette-index lookup and the engine's own colour set. The lookup and the engine
 * theme read one shared TerminalColors object, so both give the same sixteen base colours. The
 * palettes are built afresh at each call, and apply() installs the application-wide one.
 */
#include "app/theme.h"

#include <QApplication>
#include <QStyleFactory>

namespace pellwyn::theme {

const TerminalColors& terminalColors() {
    static const TerminalColors colors;
    return colors;
}

QRgb indexedColor(int index) {
    // An index outside the palette gives the foreground colour, which also keeps the array access
    // below in bounds.
    if (index < 0 || index > 255) return terminalColors().foreground;
    if (index < 16) return terminalColors().ansi[size_t(index)];
    if (index < 232) {
        static constexpr int kLevels[6] = {0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff};
        // The cube index is read as three base-6 digits, red first. Index 110 gives i = 94, digits
        // 2, 3, 4, and so the colour 87 af d7.
        const int i = index - 16;
        return qRgb(kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6]);
    }
    // Steps of 10 from 8 at index 232 to 238 at index 255, so the ramp holds neither pure black
    // nor pure white.
    const int grey = 8 + (index - 232) * 10;
    return qRgb(grey, grey, grey);
}

// The mask drops the alpha byte: 0xFFC0CAF5 becomes 0xC0CAF5.
term::Theme engineTheme() {
    const TerminalColors& c = terminalColors();
    term::Theme t;
    t.foreground = c.foreground & 0xFFFFFF;
    t.background = c.background & 0xFFFFFF;
    t.cursor = c.cursor & 0xFFFFFF;
    for (size_t i = 0; i < t.ansi.size(); ++i) t.ansi[i] = c.ansi[i] & 0xFFFFFF;
    return t;
}

QStringList terminalFontFamilies() {
    // "JetBrains Mono" is the family name the font's own files carry.
    return {"JetBrains Mono",   "JetBrainsMono",     "Menlo",           "Monaco",
            "Consolas",         "DejaVu Sans Mono",  "Liberation Mono", "Noto Sans Mono",
            "Noto Color Emoji", "Noto Sans Symbols", "monospace"};
}

QPalette noticePalette() {
    QPalette p;
    p.setColor(QPalette::Window, color(kNoticeBackground));
    p.setColor(QPalette::WindowText, color(kNoticeText));
    return p;
}

QPalette applicationPalette() {
    QPalette p;
    const QColor surface = color(kSurface);
    const QColor background = color(kBackground);
    const QColor onSurface = color(kOnSurface);
    const QColor primary = color(kPrimary);

    // Without a group argument, setColor sets the active, inactive and disabled groups alike, so
    // the disabled overrides further down must come after these.
    p.setColor(QPalette::Window, color(kWindowBackground));
    p.setColor(QPalette::WindowText, onSurface);
    p.setColor(QPalette::Base, background);
    p.setColor(QPalette::AlternateBase, surface);
    p.setColor(QPalette::Text, color(kOnBackground));
    p.setColor(QPalette::Button, surface);
    p.setColor(QPalette::ButtonText, onSurface);
    p.setColor(QPalette::BrightText, color(kError));
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::HighlightedText, color(kOnPrimary));
    p.setColor(QPalette::Link, color(kSecondary));
    p.setColor(QPalette::LinkVisited, primary);
    p.setColor(QPalette::ToolTipBase, surface);
    p.setColor(QPalette::ToolTipText, onSurface);
    p.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 97));
    // The bevel shades are scaled from the surface colour, so they follow it when it changes.
    p.setColor(QPalette::Light, surface.lighter(160));
    p.setColor(QPalette::Midlight, surface.lighter(130));
    p.setColor(QPalette::Mid, surface.darker(130));
    p.setColor(QPalette::Dark, surface.darker(160));
    p.setColor(QPalette::Shadow, Qt::black);

    const QColor disabledText(255, 255, 255, 97);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, surface.lighter(150));
    return p;
}

void apply(QApplication& app) {
    // If Qt has no Fusion style to offer, the current style stays and the palette is still set.
    if (QStyle* fusion = QStyleFactory::create("Fusion")) app.setStyle(fusion);
    app.setPalette(applicationPalette());
}

}  // namespace pellwyn::theme
