// Cell widths of characters, one or more of each general category, and how they land on the
// screen: spacing marks take a cell, conjoining Hangul jamo make one wide syllable.

#include "core/terminal/char_width.h"
#include "terminal_test_util.h"

#include <gtest/gtest.h>

namespace pellwyn::term {
namespace {

using test::screenRows;

TEST(CharWidthTest, GeneralCategories) {
    struct Case {
        char32_t cp;
        const char* category;
        int width;
    };
    const Case cases[] = {
        {U'A', "Lu", 1},     {U'z', "Ll", 1},     {0x01C5, "Lt", 1},   {0x02B0, "Lm", 1},
        {0x05D0, "Lo", 1},   {0x4E2D, "Lo", 2},   {0xAC00, "Lo", 2},   {0x3042, "Lo", 2},
        {0x0301, "Mn", 0},   {0x094D, "Mn", 0},   {0x20DD, "Me", 0},   {0x093F, "Mc", 1},
        {0x0940, "Mc", 1},   {0x0BBE, "Mc", 1},   {0x0903, "Mc", 1},   {0x1B3B, "Mc", 1},
        {U'7', "Nd", 1},     {0x2167, "Nl", 1},   {0x00BD, "No", 1},   {U'_', "Pc", 1},
        {0x2014, "Pd", 1},   {0x3008, "Ps", 2},   {0x300D, "Pe", 2},   {0x00AB, "Pi", 1},
        {0x00BB, "Pf", 1},   {0x3001, "Po", 2},   {U'+', "Sm", 1},     {0x20AC, "Sc", 1},
        {0x02C2, "Sk", 1},   {0x2603, "So", 1},   {0x1F600, "So", 2},  {0x1F680, "So", 2},
        {U' ', "Zs", 1},     {0x3000, "Zs", 2},   {0x2028, "Zl", 1},   {0x2029, "Zp", 1},
        {0x200B, "Cf", 0},   {0x200D, "Cf", 0},   {0xE000, "Co", 1},   {0xF0000, "Co", 1},
        {0x0378, "Cn", 1},   {0x1100, "Lo L", 2}, {0x1161, "Lo V", 0}, {0x11A8, "Lo T", 0},
        {0xD7B0, "Lo V", 0}, {0xD7CB, "Lo T", 0}, {0xA960, "Lo L", 2}, {0x20000, "Lo", 2},
        {0xE0100, "Mn", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(uint32_t(c.cp)) + " " + c.category);
        EXPECT_EQ(charWidth(c.cp), c.width);
        EXPECT_EQ(charWidthSlow(c.cp), c.width);
    }
}

TEST(CharWidthTest, OnTheScreen) {
    struct Case {
        const char* name;
        std::string input;
        int cursorColumn;
        std::string firstRow;
    };
    const Case cases[] = {
        // क + ी: the vowel sign takes the next cell, as readline counts it.
        {"devanagari spacing mark", "\xe0\xa4\x95\xe0\xa5\x80", 2, "\xe0\xa4\x95\xe0\xa5\x80"},
        // readline moving back over it with two backspaces lands on the first letter.
        {"backspaces over a spacing mark", "\xe0\xa4\x95\xe0\xa5\x80\b\bX", 1, "X\xe0\xa5\x80"},
        // Tamil க + ா, then a non-spacing virama on a new letter: ந + ்.
        {"tamil", "\xe0\xae\x95\xe0\xae\xbe\xe0\xae\xa8\xe0\xaf\x8d", 3,
         "\xe0\xae\x95\xe0\xae\xbe\xe0\xae\xa8\xe0\xaf\x8d"},
        // ᄀ + ᅡ + ᆨ: one wide cell holding the syllable.
        {"hangul l+v+t", "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8|", 3,
         "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal t(10, 2, 10);
        t.write(c.input);
        EXPECT_EQ(t.cursorColumn(), c.cursorColumn);
        ASSERT_FALSE(screenRows(t).empty());
        EXPECT_EQ(screenRows(t)[0], c.firstRow);
    }
    Terminal t(10, 2, 10);
    t.write("\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8");
    EXPECT_TRUE(t.screenLine(0).cells[0].attrs & kWideLead);
    EXPECT_EQ(t.combiningMarks(t.lineCount() - 2, 0), std::u32string(U"\u1161\u11a8"));
}

}  // namespace
}  // namespace pellwyn::term
