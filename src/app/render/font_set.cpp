#include "app/render/font_set.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/theme.h"
#include "core/terminal/terminal.h"

namespace pellwyn::render {

namespace {

constexpr double kLineHeight = 1.0;  // row height as a multiple of the font's line spacing

}  // namespace

int FontSet::variantOf(uint16_t attrs) {
    return ((attrs & term::kBold) ? 1 : 0) | ((attrs & term::kItalic) ? 2 : 0);
}

const QPixmap& FontSet::emojiPixmap(char32_t ch, int variant, QRgb color, const QString& text,
                                    double width, qreal devicePixelRatio) {
    const uint64_t key = (uint64_t(ch) << 32) | (uint64_t(variant) << 24) | (color & 0xFFFFFF);
    auto it = _emoji.find(key);
    if (it != _emoji.end()) return it->second;
    if (_emoji.size() > 512) _emoji.clear();
    // Half a row of room above and below: the glyph may be taller than the row.
    const qreal dpr = devicePixelRatio;
    QPixmap pm(QSize(int(std::ceil(width)), _metrics.cellHeight * 2) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    {
        QPainter pp(&pm);
        FontVariant& font = _opened(size_t(variant));
        const double advance = font.advance(ch, text);
        pp.setFont(advance > width * 1.05 ? font.shrunkFont(std::max(1, int(32 * width / advance)))
                                          : font.font);
        pp.setPen(QColor::fromRgb(color));
        pp.drawText(QPointF(0, _metrics.cellHeight / 2 + _metrics.baseline), text);
    }
    return _emoji.emplace(key, std::move(pm)).first->second;
}

FontVariant& FontSet::_opened(size_t variant) const {
    if (!_open[variant]) {
        _variants[variant].reset(_fonts[variant]);
        _open[variant] = true;
    }
    return _variants[variant];
}

void FontSet::load(double points, int logicalDpiY) {
    const QStringList families = theme::terminalFontFamilies();
    _emoji.clear();
    for (int i = 0; i < 4; ++i) {
        QFont f;
        f.setFamilies(families);
        f.setPointSizeF(points);
        f.setStyleHint(QFont::Monospace, QFont::PreferDefault);
        f.setFixedPitch(true);
        f.setKerning(false);
        f.setBold(i & 1);
        f.setItalic(i & 2);
        _fonts[size_t(i)] = f;
        _open[size_t(i)] = false;
    }
    const QRawFont& raw = _opened(0).raw;
    double pixelSize = points * logicalDpiY / 72.0;
    double ascent = pixelSize * 0.8, descent = pixelSize * 0.2;
    double cellWidth = QFontMetricsF(_variants[0].font).horizontalAdvance(QLatin1Char('M'));
    if (raw.isValid()) {
        pixelSize = raw.pixelSize();
        ascent = raw.ascent();
        descent = raw.descent();
        const quint32 m = _variants[0].ascii['M'];
        const QList<QPointF> adv = raw.advancesForGlyphIndexes(QList<quint32>{m});
        if (!adv.isEmpty() && adv[0].x() > 0) cellWidth = adv[0].x();
    }
    _metrics.cellWidth = std::max(1.0, cellWidth);
    // A row is the font's single line spacing: ascent, descent and leading, rounded up to whole
    // pixels, so that no glyph (accents above capitals, marks below) reaches into its
    // neighbours. The baseline sits below the ascent with the leading split above and below.
    _metrics.fontPixelSize = pixelSize;
    const double leading = raw.isValid() ? std::max(0.0, raw.leading()) : 0.0;
    const double spacing = (ascent + descent + leading) * kLineHeight;
    const int cellHeight = std::max(1, int(std::ceil(spacing - 1e-6)));
    _metrics.cellHeight = cellHeight;
    const double extra = cellHeight - ascent - descent;
    _metrics.baseline = std::clamp(
        int(std::lround(ascent + extra / 2)), int(std::ceil(ascent - 1e-6)),
        std::max(int(std::ceil(ascent - 1e-6)), cellHeight - int(std::ceil(descent - 1e-6))));
}

}  // namespace pellwyn::render
