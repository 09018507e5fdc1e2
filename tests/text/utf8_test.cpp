/*
 * Checks the UTF-8 decoder and encoder against each other and against fixed byte strings. A
 * parameterized table pins what decodeUtf8 returns for valid, truncated and malformed input: the
 * number of bytes taken, or 0 when the input ends mid-sequence. A separate exhaustive loop then
 * encodes each scalar value with appendUtf8 and decodes it back.
 */
#include "core/text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace pellwyn::text {
namespace {

struct DecodeCase {
    const char* name;
    // Built from a literal, so it would end at the first zero byte; a row containing NUL needs an
    // explicit length.
    std::string bytes;
    char32_t cp;  // ignored when length is 0
    int length;
};

class DecodeUtf8 : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8, TakesTheLeadingCodePoint) {
    const DecodeCase& c = GetParam();
    const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
    // No row expects this value, so a decoder that returns the right length but never writes cp
    // still fails.
    char32_t cp = 0x12345;
    EXPECT_EQ(decodeUtf8(p, p + c.bytes.size(), cp), c.length);
    if (c.length != 0) {
        EXPECT_EQ(uint32_t(cp), uint32_t(c.cp));
    }
}

// Literals are split before "A" because a hex escape would otherwise absorb it as another digit.
// E2 82 then A takes 2 bytes, since 82 may follow E2, but E0 80 takes 1, since 80 may not follow
// E0.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeUtf8,
    ::testing::Values(DecodeCase{"Ascii", "A\x80", U'A', 1},
                      DecodeCase{"TwoBytes", "\xC3\xA9", U'\u00E9', 2},
                      DecodeCase{"ThreeBytes", "\xE2\x82\xAC!", U'\u20AC', 3},
                      DecodeCase{"FourBytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4},
                      DecodeCase{"ReplacementItself", "\xEF\xBF\xBD", 0xFFFD, 3},
                      DecodeCase{"LargestScalar", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
                      // Cut off by the end of the input: nothing taken yet.
                      DecodeCase{"CutAfterLead", "\xE2", 0, 0},
                      DecodeCase{"CutInFour", "\xF0\x9F\x98", 0, 0},
                      // Malformed: the maximal subpart becomes one U+FFFD.
                      DecodeCase{"StrayContinuation",
                                 "\x80"
                                 "A",
                                 0xFFFD, 1},
                      DecodeCase{"OverlongLead", "\xC0\xAF", 0xFFFD, 1},
                      DecodeCase{"OverlongThree", "\xE0\x80\xAF", 0xFFFD, 1},
                      DecodeCase{"Surrogate", "\xED\xA0\x80", 0xFFFD, 1},
                      DecodeCase{"AboveMaximum", "\xF4\x90\x80\x80", 0xFFFD, 1},
                      DecodeCase{"InvalidLead", "\xFF", 0xFFFD, 1},
                      DecodeCase{"BrokenAfterTwo",
                                 "\xE2\x82"
                                 "A",
                                 0xFFFD, 2},
                      DecodeCase{"BrokenAfterThree",
                                 "\xF0\x9F\x98"
                                 "A",
                                 0xFFFD, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeUtf8, RoundTripsEveryScalarValueAndReplacesTheRest) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates encode as U+FFFD, so they would not round-trip.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string s;
        appendUtf8(s, cp);
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        char32_t back = 0;
        // ASSERT stops at the first bad value instead of reporting up to a million failures.
        ASSERT_EQ(decodeUtf8(p, p + s.size(), back), int(s.size())) << std::hex << uint32_t(cp);
        ASSERT_EQ(uint32_t(back), uint32_t(cp));
        ASSERT_EQ(s.size(), cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u);
    }
    // Both ends of the surrogate range and the first value past U+10FFFF.
    for (char32_t bad : {char32_t(0xD800), char32_t(0xDFFF), char32_t(0x110000)}) {
        std::string s;
        appendUtf8(s, bad);
        EXPECT_EQ(s, "\xEF\xBF\xBD");
    }
}

}  // namespace
}  // namespace pellwyn::text
