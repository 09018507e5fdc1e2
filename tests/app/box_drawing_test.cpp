// Box-drawing and block characters fill their own cell exactly and join their neighbours.
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "app/render/box_drawing.h"

namespace pellwyn::render {
namespace {

constexpr int kW = 9, kH = 17;  // an odd cell, as a real font gives

// Draws a row of three cells, the character in each, on a white image one cell larger on every
// side; returns the image.
QImage drawRow(char32_t ch) {
    QImage img(kW * 5, kH * 3, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(drawBoxCharacter(p, ch, QRect(i * kW, kH, kW, kH), Qt::black)) << int(ch);
    p.end();
    return img;
}

bool black(const QImage& img, int x, int y) {
    return img.pixelColor(x, y) == QColor(Qt::black);
}

// Nothing outside the three cells is touched.
void expectInsideCells(const QImage& img, char32_t ch) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const bool inside = x >= kW && x < 4 * kW && y >= kH && y < 2 * kH;
            if (!inside) {
                ASSERT_FALSE(black(img, x, y)) << int(ch) << " at " << x << "," << y;
            }
        }
}

TEST(BoxDrawing, LinesStayInTheirCellsAndJoinTheirNeighbours) {
    for (char32_t ch : {U'─', U'━', U'═', U'┼', U'╋', U'╬', U'┌', U'┘', U'├', U'┤', U'│', U'┃'}) {
        const QImage img = drawRow(ch);
        expectInsideCells(img, ch);
    }
    // A horizontal line is unbroken across the cells; a vertical one from top to bottom.
    const QImage h = drawRow(U'─');
    const int cy = kH + kH / 2;
    for (int x = kW; x < 4 * kW; ++x) EXPECT_TRUE(black(h, x, cy)) << x;
    const QImage v = drawRow(U'│');
    const int cx = 2 * kW + kW / 2;
    for (int y = kH; y < 2 * kH; ++y) EXPECT_TRUE(black(v, cx, y)) << y;
    // A corner reaches the edges it points to and not the others.
    const QImage corner = drawRow(U'┌');
    EXPECT_TRUE(black(corner, 2 * kW + kW - 1, cy));  // right edge
    EXPECT_TRUE(black(corner, cx, 2 * kH - 1));       // bottom edge
    EXPECT_FALSE(black(corner, 2 * kW, cy));          // not the left edge
    EXPECT_FALSE(black(corner, cx, kH));              // not the top edge
}

TEST(BoxDrawing, BlocksFillTheirFraction) {
    struct Case {
        char32_t ch;
        int expectedBlackPixels;  // in one cell
    };
    const Case cases[] = {
        {U'█', kW * kH}, {U'▀', kW * 9},  // upper half: rows 0..8 of 17 (rounded)
        {U'▄', kW * 8},  {U'▌', 5 * kH},  // left half: 4.5 rounds to 5 columns
        {U'▐', 4 * kH},  {U'▁', kW * 2},  // lower eighth of 17 rows
    };
    for (const Case& c : cases) {
        const QImage img = drawRow(c.ch);
        expectInsideCells(img, c.ch);
        int count = 0;
        for (int y = kH; y < 2 * kH; ++y)
            for (int x = 2 * kW; x < 3 * kW; ++x) count += black(img, x, y);
        EXPECT_EQ(count, c.expectedBlackPixels) << int(c.ch);
    }
}

// The shades are patterns of whole pixels in the ink's colour; the medium shade (the DEC
// graphics checkerboard) alternates pixel by pixel, as xterm draws it.
TEST(BoxDrawing, ShadesAreStipples) {
    for (char32_t ch : {U'░', U'▒', U'▓'}) {
        const QImage img = drawRow(ch);
        expectInsideCells(img, ch);
        int inked = 0;
        for (int y = kH; y < 2 * kH; ++y)
            for (int x = 2 * kW; x < 3 * kW; ++x) {
                const QColor c = img.pixelColor(x, y);
                EXPECT_TRUE(c == QColor(Qt::black) || c == QColor(Qt::white)) << int(ch);
                inked += black(img, x, y);
            }
        const int cellPixels = kW * kH;
        if (ch == U'░') {
            EXPECT_LT(inked, cellPixels / 3);
        }
        if (ch == U'▓') {
            EXPECT_GT(inked, cellPixels * 2 / 3);
        }
        if (ch == U'▒') {
            for (int y = kH; y + 1 < 2 * kH; ++y)
                for (int x = 2 * kW; x + 1 < 3 * kW; ++x) {
                    EXPECT_NE(black(img, x, y), black(img, x + 1, y));
                    EXPECT_EQ(black(img, x, y), black(img, x + 1, y + 1));
                }
        }
    }
}

TEST(BoxDrawing, DiagonalsAndOtherCharactersAreLeftToTheFont) {
    QImage img(20, 20, QImage::Format_RGB32);
    QPainter p(&img);
    EXPECT_FALSE(drawBoxCharacter(p, U'╱', QRect(0, 0, 9, 17), Qt::black));
    EXPECT_FALSE(drawBoxCharacter(p, U'A', QRect(0, 0, 9, 17), Qt::black));
    EXPECT_FALSE(isBoxCharacter(U'A'));
    EXPECT_TRUE(isBoxCharacter(U'█'));
}

}  // namespace
}  // namespace pellwyn::render
