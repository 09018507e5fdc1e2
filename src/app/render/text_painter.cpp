#include "app/render/text_painter.h"

#include <QGlyphRun>
#include <QPainter>

#include <algorithm>

#include "app/render/box_drawing.h"
#include "app/render/decoration_painter.h"

namespace pellwyn::render {

bool paintText(QPainter& p, const Frame& frame, const RowPaint& r) {
    bool blinkOnScreen = false;
    const auto& t = frame.terminal;
    const CellMetrics& m = frame.metrics();
    const term::LineRef& line = r.line;
    const int cols = r.cols;
    const int y = r.y;
    const int bufferLine = r.bufferLine;
    auto xOf = [&frame](int c) { return frame.xOf(c); };

    // Text: runs of cells that share colour and font are drawn as one glyph run placed exactly on
    // the cell grid; wide characters, combining marks and glyphs the primary font lacks are drawn
    // one by one with the fallback fonts.
    const int baseline = y + m.baseline;
    const int boxStroke = frame.lightStroke;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    QRawFont runFont;  // held, not pointed to: a cache may drop its entries while the row draws
    QRgb runColor = 0;
    auto flush = [&] {
        if (glyphs.isEmpty()) return;
        QGlyphRun run;
        run.setRawFont(runFont);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        p.setPen(QColor::fromRgb(runColor));
        p.drawGlyphRun(QPointF(0, 0), run);
        glyphs.clear();
        positions.clear();
    };

    for (int c = 0; c < cols; ++c) {
        const term::Cell& cell = line.cells[c];
        if (cell.attrs & term::kWideTrail) continue;
        const bool wide = cell.attrs & term::kWideLead;
        const double x = xOf(c);
        const double width = m.cellWidth * (wide ? 2 : 1);
        const CellColors cc = frame.palette.colorsOf(cell);
        if (cell.attrs & term::kBlink) {
            blinkOnScreen = true;
            if (!frame.blinkShown) continue;  // the off half of the blink: background only
        }
        const uint16_t deco = cell.attrs & (term::kUnderlineStyles | term::kStrikethrough);
        if (deco && !(cell.attrs & term::kHidden)) {
            if (cell.attrs & term::kUnderlineStyles) {
                const term::Color uc = t.underlineColor(cell.link);
                paintUnderline(
                    p, m, cell.attrs, x, width, y, baseline,
                    QColor::fromRgb(term::isDefault(uc) ? cc.fg : frame.palette.resolve(uc, true)));
            }
            if (cell.attrs & term::kStrikethrough)
                paintStrikethrough(p, m, x, width, y, QColor::fromRgb(cc.fg));
        }
        char32_t ch = cell.ch;
        if (ch == 0 || ch == U' ' || (cell.attrs & term::kHidden)) continue;
        const int variant = FontSet::variantOf(cell.attrs);
        FontVariant& font = frame.fonts[size_t(variant)];
        bool combining = cell.attrs & term::kHasCombining;
        QString cluster;
        if (combining) {
            // A base with marks: one character when Unicode has it precomposed (drawn like any
            // other), else the base and its marks drawn together in one font that has them all.
            const std::u32string_view marks = t.combiningMarks(bufferLine, c);
            cluster = fromUcs4(ch) + QString::fromUcs4(marks.data(), qsizetype(marks.size()));
            const QString composed = cluster.normalized(QString::NormalizationForm_C);
            const QList<uint> points = composed.toUcs4();
            if (points.size() == 1) {
                ch = char32_t(points[0]);
                combining = false;
            } else {
                cluster = composed;
            }
        }
        if (isBoxCharacter(ch) && !combining &&
            drawBoxCharacter(p, ch, m.cellRect(x, y, wide ? 2 : 1), QColor::fromRgb(cc.fg),
                             boxStroke))
            continue;
        const quint32 glyph = (wide || combining) ? 0 : font.glyph(ch);
        // Glyphs of one font and colour in a row go into one run.
        auto into = [&](const QRawFont& raw) {
            if (cc.fg != runColor || !runFont.isValid() || !(runFont == raw)) {
                flush();
                runFont = raw;
                runColor = cc.fg;
            }
        };
        if (glyph != 0) {
            into(font.raw);
            glyphs.append(glyph);
            positions.append(QPointF(x, baseline));
            continue;
        }
        const QString s = combining ? cluster : fromUcs4(ch);
        const double advance = combining ? 0 : font.advance(ch, s);
        // A fallback glyph wider than its cells is drawn in a smaller size that fits them.
        const int step =
            advance > width * 1.05 && advance > 0 ? std::max(1, int(32 * width / advance)) : 0;
        if (frame.fallbackGlyphCache && !combining && !(wide && ch >= 0x1F000)) {
            for (const FontVariant::LaidOut& laid :
                 font.layOut(ch, step, step ? font.shrunkFont(step) : font.font)) {
                into(laid.raw);
                for (qsizetype i = 0; i < laid.glyphs.size(); ++i) {
                    glyphs.append(laid.glyphs[i]);
                    positions.append(laid.positions[i] + QPointF(x, baseline));
                }
            }
            continue;
        }
        flush();
        if (wide && !combining && ch >= 0x1F000) {
            const QPixmap& pm =
                frame.fonts.emojiPixmap(ch, variant, cc.fg, s, width, frame.devicePixelRatio);
            p.drawPixmap(QPointF(x, y - m.cellHeight / 2), pm);
            continue;
        }
        if (combining) {
            // The base with the marks its font has, stacked by the font itself; each other mark
            // from a font that has it, centred on the cell (across fonts, text shaping would
            // put it after the base).
            p.setPen(QColor::fromRgb(cc.fg));
            QString own, others;
            const QList<uint> points = s.toUcs4();
            for (qsizetype i = 0; i < points.size(); ++i) {
                const QString one = fromUcs4(char32_t(points[i]));
                if (i == 0 || !font.raw.isValid() || font.raw.supportsCharacter(points[i]))
                    own += one;
                else
                    others += one;
            }
            p.setFont(font.clusterFont(own));
            p.drawText(QPointF(x, baseline), own);
            for (const uint mark : others.toUcs4()) {
                const QRawFont& r = font.markFont(char32_t(mark));
                const QList<quint32> g = r.glyphIndexesForString(fromUcs4(char32_t(mark)));
                if (g.size() != 1 || g[0] == 0) continue;
                const QRectF ink = r.boundingRect(g[0]);
                QGlyphRun run;
                run.setRawFont(r);
                run.setGlyphIndexes(g);
                run.setPositions({QPointF(x + width / 2 - ink.center().x(), baseline)});
                p.drawGlyphRun(QPointF(0, 0), run);
            }
            continue;
        }
        p.setFont(step ? font.shrunkFont(step) : font.font);
        p.setPen(QColor::fromRgb(cc.fg));
        p.drawText(QPointF(x, baseline), s);
    }
    flush();
    return blinkOnScreen;
}

}  // namespace pellwyn::render
