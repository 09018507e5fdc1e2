/*
 * Checks the icon font from its character map to painted pixels. The first two tests ask QRawFont
 * whether code points have glyphs, once through the loaded font and once through the bytes
 * compiled into the program; the last one paints an icon and inspects the image.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QResource>

#include "app/chrome/icon_font.h"

namespace pellwyn::chrome {
namespace {

TEST(IconFont, LoadsAndHoldsAGlyphForEveryIcon) {
    ASSERT_TRUE(loadIconFont());
    ASSERT_FALSE(iconFontFamily().isEmpty());
    // QRawFont answers for this one font; text drawn with a QFont could take a missing glyph from
    // a fallback font and hide the gap.
    const QRawFont raw = QRawFont::fromFont(iconFont(16));
    ASSERT_TRUE(raw.isValid());
    // Steps through the numeric values, so the enum must stay contiguous from Sparkle to Image. An
    // icon placed outside that span is not checked.
    for (int i = static_cast<int>(Icon::Sparkle); i <= static_cast<int>(Icon::Image); ++i) {
        const auto icon = static_cast<Icon>(i);
        EXPECT_TRUE(raw.supportsCharacter(static_cast<uint>(iconCodePoint(icon))))
            << "icon " << i << " code point 0x" << std::hex
            << static_cast<unsigned>(iconCodePoint(icon));
    }
}

// The compiled-in copy is stored as is, so the font database reads it where it lies instead of
// keeping a heap copy of the file; its bytes are a font that holds the icons.
TEST(IconFont, TheCompiledInCopyIsReadInPlace) {
    const QResource resource(QStringLiteral(":/pellwyn/fonts/MaterialIcons-Regular.ttf"));
    if (!resource.isValid()) GTEST_SKIP() << "built without the font file";
    EXPECT_EQ(resource.compressionAlgorithm(), QResource::NoCompression);
    ASSERT_NE(resource.data(), nullptr);
    // fromRawData makes no copy: the array points into the resource.
    const QRawFont raw(QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                               static_cast<qsizetype>(resource.size())),
                       16);
    ASSERT_TRUE(raw.isValid());
    EXPECT_TRUE(raw.supportsCharacter(static_cast<uint>(iconCodePoint(Icon::Terminal))));
}

TEST(IconFont, DrawsInkInTheRequestedColour) {
    const QPixmap pm = iconPixmap(Icon::Terminal, 16, QColor(0xFF7C3AED));
    const QImage img = pm.toImage();
    int inked = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // Glyph edges are antialiased, so only fully opaque pixels must match the colour
            // exactly.
            if (c.alpha() == 255) {
                ++inked;
                EXPECT_EQ(c.rgb() & 0xFFFFFF, 0x7C3AEDu);
            }
        }
    EXPECT_GT(inked, 10) << "a glyph, not an empty box";
}

}  // namespace
}  // namespace pellwyn::chrome
