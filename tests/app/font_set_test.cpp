// The terminal font's styles: each variant has its own style, and a new size reaches every
// variant, also one that was opened before the size changed.
#include <gtest/gtest.h>

#include "app/render/font_set.h"

namespace pellwyn::render {
namespace {

struct VariantCase {
    size_t variant;
    bool bold;
    bool italic;
};

const VariantCase kVariants[] = {
    {0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};

TEST(FontSetTest, EveryVariantHasItsStyleAndTheSizeOfTheLastLoad) {
    FontSet fonts;
    fonts.load(11, 96);
    // The bold face is opened before the size changes, the others only after.
    ASSERT_TRUE(fonts[1].font.bold());
    const qreal boldAt11 = fonts[1].font.pointSizeF();
    EXPECT_DOUBLE_EQ(boldAt11, 11);
    fonts.load(17, 96);
    for (const VariantCase& c : kVariants) {
        const FontVariant& v = fonts[c.variant];
        EXPECT_EQ(v.font.bold(), c.bold) << c.variant;
        EXPECT_EQ(v.font.italic(), c.italic) << c.variant;
        EXPECT_DOUBLE_EQ(v.font.pointSizeF(), 17) << c.variant;
        if (v.raw.isValid()) {
            EXPECT_NEAR(v.raw.pixelSize(), fonts[0].raw.pixelSize(), 0.5) << c.variant;
            EXPECT_NE(v.ascii['M'], 0u) << c.variant;
        }
    }
    // Through a const reference too, as the painters see it.
    const FontSet& seen = fonts;
    EXPECT_TRUE(seen[3].font.bold());
    EXPECT_TRUE(seen[3].font.italic());
}

TEST(FontSetTest, MetricsFollowTheSize) {
    FontSet fonts;
    fonts.load(10, 96);
    const CellMetrics small = fonts.metrics();
    fonts.load(20, 96);
    EXPECT_GT(fonts.metrics().cellHeight, small.cellHeight);
    EXPECT_GT(fonts.metrics().cellWidth, small.cellWidth);
}

}  // namespace
}  // namespace pellwyn::render
