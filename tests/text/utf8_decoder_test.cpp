/*
 * Checks that Utf8Decoder turns any bytes into well-formed UTF-8, with U+FFFD in place of broken
 * parts, however the input is sliced. decodeAll gives the result for a single slice, and the
 * table, split and random tests feed the same bytes in pieces and compare. The random test also
 * judges the output with isWellFormed, which works without the decoder. A decoder holds an
 * unfinished sequence between calls, so finish has to follow the last slice or a cut sequence at
 * the end would be missing from the output. Both calls append to the caller's string.
 */
#include "core/text/utf8_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pellwyn::text {
namespace {

// A std::string rather than a literal, so that the tables can join it with + to literals and to
// itself.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

std::string decodeAll(std::string_view bytes) {
    Utf8Decoder decoder;
    std::string out;
    decoder.decode(bytes, out);
    // Turns a sequence still waiting for bytes into a replacement: "ok\xE2" gives "ok" from decode
    // and U+FFFD from here.
    decoder.finish(out);
    return out;
}

// Independent strict validator: true when `s` is well-formed UTF-8 (RFC 3629 ranges).
bool isWellFormed(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t len;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F, len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F, len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07, len = 4;
        } else {
            // Reached by a continuation byte with no lead (80 to BF) and by F8 to FF.
            return false;
        }
        // A sequence cut off by the end is malformed, and this test also keeps the reads below
        // inside the string.
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
        }
        // The smallest value that needs this length. Anything lower is an overlong form, such as
        // E0 80 AF for 0x2F.
        const uint32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

struct Case {
    const char* name;
    // A std::string, so a case can carry a zero byte by giving its length, as NulAndDel does.
    std::string input;
    std::string expected;
};

class Utf8DecoderCases : public ::testing::TestWithParam<Case> {};

TEST_P(Utf8DecoderCases, DecodesWholeAndByteByByte) {
    const Case& c = GetParam();
    EXPECT_EQ(decodeAll(c.input), c.expected);

    // One-byte slices make every multi-byte sequence cross a call, so the result depends entirely
    // on the state kept between calls.
    Utf8Decoder decoder;
    std::string out;
    for (char ch : c.input) decoder.decode(std::string_view(&ch, 1), out);
    decoder.finish(out);
    EXPECT_EQ(out, c.expected) << "fed one byte at a time";
    // After finish nothing may be left waiting, even when the input ended inside a sequence.
    EXPECT_FALSE(decoder.hasPending());
}

// One U+FFFD stands for the longest start of a sequence that could still have become valid, and
// for each byte that fits nowhere. E2 82 before "A" gives one, while ED A0 80 gives three, because
// A0 cannot follow ED. The byte that breaks a sequence is decoded afresh: in E2 C3 A9 the last two
// bytes still form a character.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8DecoderCases,
    ::testing::Values(
        Case{"Empty", "", ""}, Case{"Ascii", "hello, world\r\n\x1b[0m", "hello, world\r\n\x1b[0m"},
        Case{"NulAndDel", std::string("a\0b\x7f", 4), std::string("a\0b\x7f", 4)},
        Case{"ValidAllLengths", "\x24\xC2\xA2\xE2\x82\xAC\xF0\x9F\x98\x80",
             "\x24\xC2\xA2\xE2\x82\xAC\xF0\x9F\x98\x80"},
        Case{"Boundaries",
             "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
             "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        Case{"LastBeforeSurrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        Case{"FirstAfterSurrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
        Case{"StrayContinuation",
             "a\x80"
             "b",
             "a" + R + "b"},
        Case{"TwoStrayContinuations", "\x80\xBF", R + R},
        Case{"OverlongLeadsC0C1", "\xC0\xAF\xC1\xBF", R + R + R + R},
        Case{"OverlongThreeByte", "\xE0\x80\xAF", R + R + R},
        Case{"OverlongFourByte", "\xF0\x8F\xBF\xBF", R + R + R + R},
        Case{"Surrogate", "\xED\xA0\x80", R + R + R},
        Case{"SurrogatePairEncoded", "\xED\xA0\xBD\xED\xB8\x80", R + R + R + R + R + R},
        Case{"AboveMaxViaF4", "\xF4\x90\x80\x80", R + R + R + R},
        Case{"LeadsF5ToFF", "\xF5\xF8\xFC\xFE\xFF", R + R + R + R + R},
        Case{"TruncatedTwoByteBeforeAscii",
             "\xC3"
             "A",
             R + "A"},
        Case{"TruncatedThreeByte",
             "\xE2\x82"
             "A",
             R + "A"},
        Case{"TruncatedFourByte",
             "\xF0\x9F\x98"
             "A",
             R + "A"},
        Case{"TruncatedAtEnd", "ok\xF0\x9F\x98", "ok" + R},
        Case{"TruncatedLeadAtEnd", "ok\xE2", "ok" + R},
        Case{"LeadFollowedByLead", "\xE2\xC3\xA9", R + "\xC3\xA9"},
        // Examples from the Unicode standard's discussion of maximal subparts.
        Case{"UnicodeMixed", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
             "\x61" + R + R + R + "\x62" + R + "\x63" + R + R + "\x64"},
        Case{"UnicodeOverlongs", "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41",
             R + R + R + R + R + R + R + R + "\x41"},
        Case{"UnicodeSurrogates", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41",
             R + R + R + R + R + R + R + R + "\x41"},
        Case{"UnicodeBeyondMax", "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42",
             R + R + R + R + R + "\x41" + R + R + "\x42"},
        Case{"UnicodeTruncated", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", R + R + R + R + "\x41"},
        Case{"InvalidInsideLongAsciiRun", "abcdefghijklmnop\xFFqrstuvwxyz0123456789",
             "abcdefghijklmnop" + R + "qrstuvwxyz0123456789"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A mixed stream of valid and broken sequences: splitting it anywhere into two slices must give
// exactly what one slice gives.
TEST(Utf8Decoder, SplitAtEveryPositionMatchesUnsplit) {
    // The literal is broken before "B" because \x82B would be read as one longer escape. The input
    // ends in a lone C3, so finish matters at every cut.
    const std::string input =
        "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE4\xB8\xAD\x80\xE2\x82"
        "B\xED\xA0\x80\xF4\x90"
        "\xC3\xA9\xF0\x9F\x98\xC3";
    const std::string whole = decodeAll(input);
    // The cut runs from 0 up to and including the size, so an empty first or second slice is tried
    // as well.
    for (size_t cut = 0; cut <= input.size(); ++cut) {
        Utf8Decoder decoder;
        std::string out;
        decoder.decode(std::string_view(input).substr(0, cut), out);
        decoder.decode(std::string_view(input).substr(cut), out);
        decoder.finish(out);
        EXPECT_EQ(out, whole) << "cut at " << cut;
    }
}

TEST(Utf8Decoder, SplitSequenceIsHeldUntilCompleted) {
    Utf8Decoder decoder;
    std::string out;
    decoder.decode("x\xF0\x9F", out);
    EXPECT_EQ(out, "x");
    EXPECT_TRUE(decoder.hasPending());
    // Three of the four bytes are now in, and still nothing may be written, neither part of the
    // character nor a replacement.
    decoder.decode("\x98", out);
    EXPECT_EQ(out, "x");
    decoder.decode("\x80y", out);
    EXPECT_EQ(out, "x\xF0\x9F\x98\x80y");
    EXPECT_FALSE(decoder.hasPending());
}

// Random byte soup (biased towards bytes that start or continue sequences) in random slices: the
// output is always well-formed, independent of the slicing, and well-formed input passes through.
TEST(Utf8Decoder, RandomInputIsAlwaysWellFormedAndSliceIndependent) {
    // A fixed seed makes a failing round repeatable by its number.
    std::mt19937_64 rng(12345);
    // Values at the edges of the ranges: 8F and 90 separate what may follow F0 and F4, 9F and A0
    // what may follow E0 and ED.
    const unsigned char interesting[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                         0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    for (int round = 0; round < 300; ++round) {
        // A third of the rounds are long ASCII stretches with the odd other byte, which is where
        // the wide fast paths run.
        const bool mostlyAscii = round % 3 == 0;
        std::string input;
        const size_t length = rng() % (mostlyAscii ? 600 : 200);
        for (size_t i = 0; i < length; ++i) {
            // In an ASCII round about one byte in 24 falls through to the draw below.
            if (mostlyAscii && rng() % 24 != 0) {
                input.push_back(static_cast<char>('a' + rng() % 26));
                continue;
            }
            // Half of the bytes come from the list and half are uniform over all 256 values.
            input.push_back(static_cast<char>(rng() % 2 ? interesting[rng() % sizeof interesting]
                                                        : static_cast<unsigned char>(rng())));
        }
        const std::string whole = decodeAll(input);
        ASSERT_TRUE(isWellFormed(whole)) << "round " << round;

        Utf8Decoder decoder;
        std::string out;
        for (size_t pos = 0; pos < input.size();) {
            // Slices of 1 to 7 bytes both split sequences and hold whole ones. The size is at
            // least 1, so the loop ends.
            const size_t n = std::min<size_t>(1 + rng() % 7, input.size() - pos);
            decoder.decode(std::string_view(input).substr(pos, n), out);
            pos += n;
        }
        decoder.finish(out);
        ASSERT_EQ(out, whole) << "round " << round;
        // Decoding is idempotent on its own output.
        ASSERT_EQ(decodeAll(whole), whole) << "round " << round;
    }
}

TEST(Utf8Decoder, EveryScalarValueRoundTrips) {
    std::string all;
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates are not scalar values, and their encoded form would come back as
        // replacements. That leaves 0x110000 - 0x800 = 1112064 values.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        if (cp < 0x80) {
            all.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // For U+00E9 this gives C0 | 3 = C3, and the next line gives 80 | 29 = A9.
            all.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            all.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            all.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            all.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            all.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            all.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            all.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            all.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            all.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    EXPECT_EQ(decodeAll(all), all);
}

TEST(Utf8Decoder, FinishWithoutPendingAddsNothing) {
    Utf8Decoder decoder;
    // Starts non-empty to show that decode and finish append and leave earlier content alone.
    std::string out = "kept";
    decoder.decode("\xC3\xA9", out);
    decoder.finish(out);
    EXPECT_EQ(out, "kept\xC3\xA9");
    // The decoder is reusable after finish.
    decoder.decode("\xE2", out);
    decoder.finish(out);
    EXPECT_EQ(out, "kept\xC3\xA9" + R);
}

}  // namespace
}  // namespace pellwyn::text
