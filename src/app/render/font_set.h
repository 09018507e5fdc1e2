#pragma once
// The terminal font in its four styles at one size, the cell metrics that follow from it, and
// colour emoji drawn once into pixmaps. Loading a size empties every cache.

#include <QFont>
#include <QPixmap>
#include <QRgb>

#include <array>
#include <cstdint>
#include <unordered_map>

#include "app/render/cell_metrics.h"
#include "app/render/glyph_cache.h"

namespace pellwyn::render {

class FontSet {
  public:
    // The terminal font families at `points` on a device of this logical resolution.
    void load(double points, int logicalDpiY);

    // 0 regular, 1 bold, 2 italic, 3 bold italic (see variantOf).
    // The bold and italic faces are opened when first asked for: most screens never show them.
    FontVariant& operator[](size_t variant) { return _opened(variant); }
    const FontVariant& operator[](size_t variant) const { return _opened(variant); }
    static int variantOf(uint16_t attrs);
    const CellMetrics& metrics() const { return _metrics; }

    // A wide colour emoji of this style and colour drawn into a pixmap `width` wide and two rows
    // tall, the pen on the baseline half a row down: its font is a bitmap that would otherwise
    // be decoded and scaled again at every frame.
    const QPixmap& emojiPixmap(char32_t ch, int variant, QRgb color, const QString& text,
                               double width, qreal devicePixelRatio);

  private:
    FontVariant& _opened(size_t variant) const;

    mutable std::array<FontVariant, 4> _variants;  // regular, bold, italic, bold italic
    std::array<QFont, 4> _fonts;                   // what each variant opens
    mutable std::array<bool, 4> _open{true, true, true, true};  // nothing to open before load
    CellMetrics _metrics;
    std::unordered_map<uint64_t, QPixmap> _emoji;
};

}  // namespace pellwyn::render
