#pragma once
// One style of the terminal font (regular, bold, italic or bold italic) with the glyphs looked up
// in it so far: the primary family's glyph indexes for the fast path, and for characters it lacks
// the fallback fonts' advances, shrunk sizes, cluster fonts and laid-out glyph runs. Every cache
// is bounded, so a stream of random code points cannot grow it without end.

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QString>

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace pellwyn::render {

inline QString fromUcs4(char32_t ch) {
    const char32_t buf[1] = {ch};
    return QString::fromUcs4(buf, 1);
}

struct FontVariant {
    QFont font;    // the primary family with all fallbacks, for glyphs it lacks
    QRawFont raw;  // the primary family alone, for the fast path
    std::array<quint32, 128> ascii{};
    std::unordered_map<char32_t, quint32> glyphs;
    quint32 glyph(char32_t ch);
    // Glyphs from the fallback fonts: their advance, and fonts scaled down for those wider
    // than their cells (a scaled font keeps the glyph cache; a scaled painter would not).
    std::unordered_map<char32_t, double> fallbackAdvance;
    std::unordered_map<int, QFont> shrunk;
    double advance(char32_t ch, const QString& text);
    const QFont& shrunkFont(int step);  // step/32 of the size
    // A base character with combining marks: the first family that has all of them.
    std::unordered_map<QString, QFont> clusters;
    const QFont& clusterFont(const QString& cluster);
    std::unordered_map<char32_t, QRawFont> marks;  // for marks the primary family lacks
    const QRawFont& markFont(char32_t mark);
    // A character drawn from the fallback fonts (wide, or missing from the primary family):
    // the glyphs that laying it out in `font` gives, once, placed from the pen's position on
    // the baseline. Drawn as glyph runs, like the primary family's glyphs, so that neither
    // shaping nor font matching runs at a repaint, and the rasterised glyphs come from the
    // paint engine's cache.
    struct LaidOut {
        QRawFont raw;
        QList<quint32> glyphs;
        QList<QPointF> positions;
    };
    std::unordered_map<uint64_t, std::vector<LaidOut>> laidOut;
    const std::vector<LaidOut>& layOut(char32_t ch, int step, const QFont& font);

    // Sets the font up anew with empty caches.
    void reset(const QFont& f);
};

}  // namespace pellwyn::render
