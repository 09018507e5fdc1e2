/*
 * Looks up and caches what one font style needs to draw a character, so that repaints skip font
 * matching and shaping. A character is first sought as a glyph index in the raw primary face;
 * index 0 sends the text painter to the fallback path, where its advance picks a size step and
 * layOut turns it into positioned glyph runs. Marks and clusters search the theme's families for a
 * font that covers them. reset has to run before the lookups, because the cached indexes and fonts
 * belong to the face it opened.
 */
#include "app/render/glyph_cache.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QTextLayout>

#include "app/theme.h"

namespace pellwyn::render {

quint32 FontVariant::glyph(char32_t ch) {
    // Filled by reset for codes 32 to 126; control codes stay 0.
    if (ch < 128) return ascii[ch];
    auto it = glyphs.find(ch);
    if (it != glyphs.end()) return it->second;
    quint32 index = 0;
    if (raw.isValid()) {
        const QString s = fromUcs4(ch);
        QList<quint32> found = raw.glyphIndexesForString(s);
        if (found.size() == 1) index = found[0];
    }
    if (glyphs.size() > 4096) glyphs.clear();  // bounded: a stream of random code points
    glyphs.emplace(ch, index);
    return index;
}

double FontVariant::advance(char32_t ch, const QString& text) {
    auto it = fallbackAdvance.find(ch);
    if (it != fallbackAdvance.end()) return it->second;
    const double a = QFontMetricsF(font).horizontalAdvance(text);
    if (fallbackAdvance.size() > 4096) fallbackAdvance.clear();
    fallbackAdvance.emplace(ch, a);
    return a;
}

// The reference points into the cache, so it holds only until a later lookup empties the map or
// reset runs; markFont and layOut hand out references on the same terms.
const QFont& FontVariant::clusterFont(const QString& cluster) {
    auto it = clusters.find(cluster);
    if (it != clusters.end()) return it->second;
    if (clusters.size() > 256) clusters.clear();
    auto coversAll = [&](const QRawFont& r) {
        if (!r.isValid()) return false;
        for (uint cp : cluster.toUcs4())
            if (!r.supportsCharacter(cp)) return false;
        return true;
    };
    // Marks taken from another font than their base are placed after it instead of on it.
    QFont chosen = font;
    // If no single family covers the whole cluster, the full fallback list stays in place.
    if (!coversAll(raw)) {
        for (const QString& family : theme::terminalFontFamilies()) {
            QFont f = font;
            f.setFamilies({family});
            const QRawFont r = QRawFont::fromFont(f);
            if (coversAll(r)) {
                chosen.setFamilies({r.familyName()});  // the font the name resolves to
                break;
            }
        }
    }
    return clusters.emplace(cluster, chosen).first->second;
}

const QRawFont& FontVariant::markFont(char32_t mark) {
    auto it = marks.find(mark);
    if (it != marks.end()) return it->second;
    if (marks.size() > 256) marks.clear();
    return marks.emplace(mark, QRawFont::fromFont(clusterFont(fromUcs4(mark)))).first->second;
}

const std::vector<FontVariant::LaidOut>& FontVariant::layOut(char32_t ch, int step,
                                                             const QFont& with) {
    // The step fills the low 8 bits, so U+4E00 at step 20 gets key 0x4E0014. The font passed in is
    // not part of the key: a caller must pass the same font for the same step, with 0 for full
    // size.
    const uint64_t key = (uint64_t(ch) << 8) | uint64_t(step & 0xFF);
    auto it = laidOut.find(key);
    if (it != laidOut.end()) return it->second;
    if (laidOut.size() > 4096) laidOut.clear();  // bounded: a stream of random code points
    // The same layout that drawing the character as text performs, done once.
    QTextLayout layout(fromUcs4(ch), with);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    std::vector<LaidOut> runs;
    if (line.isValid()) {
        line.setPosition(QPointF(0, 0));
        const double ascent = line.ascent();
        for (const QGlyphRun& run : layout.glyphRuns()) {
            LaidOut out{run.rawFont(), run.glyphIndexes(), run.positions()};
            // Layout positions count from the top of the line; taking off the ascent makes them
            // relative to the baseline, so with an ascent of 12 a glyph at y 12 moves to 0.
            for (QPointF& pos : out.positions) pos.ry() -= ascent;
            runs.push_back(std::move(out));
        }
    }
    return laidOut.emplace(key, std::move(runs)).first->second;
}

// At step 24 a 12 point font becomes 9 points. This map needs no limit: callers shrink only past
// 1.05 times the width, which keeps steps between 1 and 30.
const QFont& FontVariant::shrunkFont(int step) {
    auto it = shrunk.find(step);
    if (it != shrunk.end()) return it->second;
    QFont f = font;
    f.setPointSizeF(font.pointSizeF() * step / 32.0);
    return shrunk.emplace(step, f).first->second;
}

void FontVariant::reset(const QFont& f) {
    font = f;
    raw = QRawFont::fromFont(f);
    glyphs.clear();
    fallbackAdvance.clear();
    shrunk.clear();
    laidOut.clear();
    clusters.clear();
    marks.clear();
    ascii.fill(0);
    if (raw.isValid()) {
        QString printable;
        for (int c = 32; c < 127; ++c) printable.append(QChar(c));
        const QList<quint32> idx = raw.glyphIndexesForString(printable);
        // With an invalid raw font the table stays all 0, and every character takes the fallback
        // path.
        for (int c = 32; c < 127 && c - 32 < idx.size(); ++c) ascii[size_t(c)] = idx[c - 32];
    }
}

}  // namespace pellwyn::render
