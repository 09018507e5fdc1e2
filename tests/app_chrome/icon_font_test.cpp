/*
 * Checks that the icon font loads with a glyph behind each icon, and that a rendered icon pixmap
 * holds solid pixels of the requested colour.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRawFont>

#include "icon_font.h"

namespace pellwyn::chrome {
namespace {

TEST(IconFont, LoadsAndHoldsAGlyphForEveryIcon) {
    ASSERT_TRUE(loadIconFont());
    ASSERT_FALSE(iconFontFamily().isEmpty());
    const QRawFont raw = QRawFont::fromFont(iconFont(16));
    ASSERT_TRUE(raw.isValid());
    // Walks the enum by value, so it reaches every icon only while Sparkle comes first, Image
    // comes last and the values between them have no gaps.
    for (int i = static_cast<int>(Icon::Sparkle); i <= static_cast<int>(Icon::Image); ++i) {
        const auto icon = static_cast<Icon>(i);
        EXPECT_TRUE(raw.supportsCharacter(static_cast<uint>(iconCodePoint(icon))))
            << "icon " << i << " code point 0x" << std::hex
            << static_cast<unsigned>(iconCodePoint(icon));
    }
}

TEST(IconFont, DrawsInkInTheRequestedColour) {
    const QPixmap pm = iconPixmap(Icon::Terminal, 16, QColor(0xFF7C3AED));
    const QImage img = pm.toImage();
    int inked = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // Pixels at a glyph's edge are blended and have partial alpha, so only fully opaque
            // ones are compared with the exact colour.
            if (c.alpha() == 255) {
                ++inked;
                EXPECT_EQ(c.rgb() & 0xFFFFFF, 0x7C3AEDu);
            }
        }
    EXPECT_GT(inked, 10) << "a glyph, not an empty box";
}

}  // namespace
}  // namespace pellwyn::chrome
