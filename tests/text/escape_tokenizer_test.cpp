// The escape tokenizer: how text from terminal output splits into text, controls and sequences.
#include "core/text/escape_tokenizer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace pellwyn::text {
namespace {

// The switch has no default, so a compiler can warn when an enumerator is added without a name
// here. The "?" after it is reached by a value that matches no case, and it keeps the function
// from running off its end.
const char* kindName(EscapeKind kind) {
    switch (kind) {
        case EscapeKind::Text:
            return "Text";
        case EscapeKind::Control:
            return "Control";
        case EscapeKind::Escape:
            return "Escape";
        case EscapeKind::Csi:
            return "Csi";
        case EscapeKind::Osc:
            return "Osc";
        case EscapeKind::String:
            return "String";
    }
    return "?";
}

// Units made visible: C0 controls as ^X, DEL as ^?, other units below 0x20 or above 0x7E in hex.
template <typename Unit>
std::string show(const Unit* p, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // The cast goes through the unsigned type of the same width first. Where char is signed,
        // byte 0xC3 would otherwise widen to 0xFFFFFFC3 and no longer print as <C3>.
        const auto u = static_cast<unsigned>(static_cast<std::make_unsigned_t<Unit>>(p[i]));
        if (u < 0x20) {
            out += '^';
            // Adding 0x40 gives the caret letter: BEL 0x07 becomes ^G and ESC 0x1B becomes ^[. An
            // expected string such as "^[[m" is therefore three units: ESC, a bracket and m.
            out += char(u + 0x40);
        } else if (u == 0x7F) {
            out += "^?";
        } else if (u > 0x7E) {
            // A 16-bit unit needs at most seven characters with its end, as in <D83D>, so eight
            // are enough for both unit types used here.
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%X>", u);
            out += hex;
        } else {
            out += char(u);
        }
    }
    return out;
}

// The tokens of a text as "Kind[units]", an incomplete one as "Kind![units]", joined by spaces.
template <typename Unit>
std::string tokens(std::basic_string_view<Unit> text, EscapeRules rules = {}) {
    // A caller that passes a std::string has to name Unit itself, because a basic_string_view
    // parameter cannot be deduced from a string.
    EscapeTokenizer<Unit> tokenizer(text, rules);
    std::string out;
    // One token object is reused for the whole text. Each successful next overwrites it, and a
    // false result ends the loop, so an empty text gives an empty string.
    for (EscapeToken t; tokenizer.next(t);) {
        if (!out.empty()) out += ' ';
        out += kindName(t.kind);
        if (!t.complete) out += '!';
        // begin is an offset in units from the start of the text, not from the previous token, so
        // it is added straight to the data pointer.
        out += '[' + show(text.data() + t.begin, t.size()) + ']';
    }
    return out;
}

struct TokenCase {
    // Becomes the suffix of the generated test's name, so it must be unique in its table and hold
    // only letters, digits and underscores.
    const char* name;
    std::string text;
    std::string expected;
    // Kept last and defaulted, so cases for the default rules can leave it out. Those rules split
    // controls into tokens of their own and read C2 9B as text.
    EscapeRules rules = {};
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// TokenCase. A failure then names the case rather than dumping its fields.
void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << c.name;
}

// With both switches on, C1 controls count as controls and introducers (in UTF-8 the pair C2 9B
// opens a control sequence), and controls are tokens of their own.
constexpr EscapeRules kEightBit{true, true, StringEnd::FirstTerminator};
// With both switches off, C1 units stay text and controls remain inside the text around them, so
// "a\r\nb" is a single Text token.
constexpr EscapeRules kControlsInText{false, false, StringEnd::FirstTerminator};
// Differs from kControlsInText in how strings end. An OSC runs to the first BEL even past a string
// terminator, and ends at that terminator when no BEL follows. Other strings ignore BEL:
// "\x1bPa\x07b\x1b\\" is one String.
constexpr EscapeRules kStoredText{false, false, StringEnd::OscToFirstBel};

class EscapeTokenizerTest : public ::testing::TestWithParam<TokenCase> {};

// Kinds, bounds and completeness are compared in one string, so a wrong split shows the whole
// token list at once.
TEST_P(EscapeTokenizerTest, Splits) {
    EXPECT_EQ(tokens<char>(GetParam().text, GetParam().rules), GetParam().expected);
}

// A sequence that breaks leaves the breaking unit for the next token: "\x1b[1\nm" gives the
// incomplete Csi, then the line feed, then m as text. Several inputs are written as adjacent
// literals because a hex escape takes every hex digit after it: "\x9b31m" in one piece would read
// 9b31 as a single escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeTokenizerTest,
    ::testing::Values(
        TokenCase{"empty", "", ""}, TokenCase{"plain_text", "ls -la", "Text[ls -la]"},
        TokenCase{"multibyte_text", "caf\u00e9 \u6f22", "Text[caf<C3><A9> <E6><BC><A2>]"},
        TokenCase{"colour", "a\x1b[1;32mb\x1b[m", "Text[a] Csi[^[[1;32m] Text[b] Csi[^[[m]"},
        TokenCase{"private_mode", "\x1b[?2004hls", "Csi[^[[?2004h] Text[ls]"},
        TokenCase{"intermediate", "\x1b[2 qx", "Csi[^[[2 q] Text[x]"},
        TokenCase{"sub_parameters", "\x1b[38:2:1:2:3m", "Csi[^[[38:2:1:2:3m]"},
        TokenCase{"csi_broken_by_control", "\x1b[1\nm", "Csi![^[[1] Control[^J] Text[m]"},
        TokenCase{"csi_broken_by_escape", "\x1b[1\x1b[m", "Csi![^[[1] Csi[^[[m]"},
        TokenCase{"csi_broken_by_non_ascii", "\x1b[1\u00e9", "Csi![^[[1] Text[<C3><A9>]"},
        TokenCase{"csi_cut_by_the_end", "x\x1b[38;5", "Text[x] Csi![^[[38;5]"},
        TokenCase{"parameter_after_intermediate", "\x1b[ 1m", "Csi![^[[ ] Text[1m]"},
        TokenCase{"escape_at_the_end", "done\x1b", "Text[done] Escape![^[]"},
        TokenCase{"escape_before_escape", "\x1b\x1b[m", "Escape![^[] Csi[^[[m]"},
        TokenCase{"escape_before_control", "a\x1b\nb", "Text[a] Escape![^[] Control[^J] Text[b]"},
        TokenCase{"escape_before_non_ascii", "\x1b\u00e9", "Escape![^[] Text[<C3><A9>]"},
        TokenCase{"escape_before_del", "\x1b\x7f", "Escape![^[] Control[^?]"},
        TokenCase{"two_character_escapes",
                  "\x1b"
                  "7\x1b=\x1b"
                  "c",
                  "Escape[^[7] Escape[^[=] Escape[^[c]"},
        TokenCase{"character_set", "\x1b(B\x1b)0x", "Escape[^[(B] Escape[^[)0] Text[x]"},
        TokenCase{"character_set_with_bracket_final", "\x1b([", "Escape[^[([]"},
        TokenCase{"character_set_cut", "x\x1b(", "Text[x] Escape![^[(]"},
        TokenCase{"character_set_broken", "\x1b(\nB", "Escape![^[(] Control[^J] Text[B]"},
        TokenCase{"osc_ended_by_bel", "\x1b]0;title\x07$ ", "Osc[^[]0;title^G] Text[$ ]"},
        TokenCase{"osc_ended_by_st", "\x1b]2;t\x1b\\x", "Osc[^[]2;t^[\\] Text[x]"},
        TokenCase{"osc_first_terminator_wins", "\x1b]0;t\x1b\\mid\x07z",
                  "Osc[^[]0;t^[\\] Text[mid] Control[^G] Text[z]"},
        TokenCase{"escape_inside_a_string_does_not_end_it", "\x1b]0;a\x1b[1mb\x07",
                  "Osc[^[]0;a^[[1mb^G]"},
        TokenCase{"osc_cut_by_the_end", "keep\x1b]0;no end", "Text[keep] Osc![^[]0;no end]"},
        TokenCase{"osc_introducer_at_the_end", "\x1b]", "Osc![^[]]"},
        TokenCase{"dcs", "a\x1bPq#0;2\x1b\\b", "Text[a] String[^[Pq#0;2^[\\] Text[b]"},
        TokenCase{"sos_pm_apc", "\x1bXs\x1b\\\x1b^p\x1b\\\x1b_a\x07",
                  "String[^[Xs^[\\] String[^[^p^[\\] String[^[_a^G]"},
        TokenCase{"dcs_cut_by_the_end", "\x1bP1$r", "String![^[P1$r]"},
        TokenCase{"controls", "\a\b\t\r\n\x7f",
                  "Control[^G] Control[^H] Control[^I] "
                  "Control[^M] Control[^J] Control[^?]"},
        TokenCase{"eight_bit_off_is_text",
                  "\xc2\x9b"
                  "31m",
                  "Text[<C2><9B>31m]"},
        TokenCase{"eight_bit_csi",
                  "\xc2\x9b"
                  "31mred",
                  "Csi[<C2><9B>31m] Text[red]", kEightBit},
        TokenCase{"eight_bit_osc_and_st",
                  "\xc2\x9d"
                  "0;t\xc2\x9c"
                  "end",
                  "Osc[<C2><9D>0;t<C2><9C>] Text[end]", kEightBit},
        TokenCase{"eight_bit_dcs", "\xc2\x90q\x1b\\", "String[<C2><90>q^[\\]", kEightBit},
        TokenCase{"eight_bit_other_control",
                  "a\xc2\x85"
                  "b",
                  "Text[a] Control[<C2><85>] Text[b]", kEightBit},
        TokenCase{"eight_bit_lookalike_is_text", "\xc2\xa0\xc2", "Text[<C2><A0><C2>]", kEightBit},
        TokenCase{"malformed_utf8_is_text", "\xff\xc3(\x1b[m", "Text[<FF><C3>(] Csi[^[[m]"},
        TokenCase{"controls_in_text", "a\r\nb\x07\x1b[mc", "Text[a^M^Jb^G] Csi[^[[m] Text[c]",
                  kControlsInText},
        TokenCase{"stored_osc_runs_to_a_later_bel", "a\x1b]0;t\x1b\\mid\nline\x07z",
                  "Text[a] Osc[^[]0;t^[\\mid^Jline^G] Text[z]", kStoredText},
        TokenCase{"stored_osc_without_bel_ends_at_st", "\x1b]0;t\x1b\\x", "Osc[^[]0;t^[\\] Text[x]",
                  kStoredText},
        TokenCase{"stored_dcs_ignores_bel",
                  "\x1bPa\x07"
                  "b\x1b\\c",
                  "String[^[Pa^Gb^[\\] Text[c]", kStoredText},
        TokenCase{"shown_dcs_ends_at_bel",
                  "\x1bPa\x07"
                  "b",
                  "String[^[Pa^G] Text[b]"}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

TEST(EscapeTokenizerUtf16, EightBitControlsAreSingleUnits) {
    const std::u16string text = u"\u009B31mred\u009D0;t\u009Cend\u0085\U0001F600";
    EXPECT_EQ(tokens<char16_t>(text, kEightBit),
              "Csi[<9B>31m] Text[red] Osc[<9D>0;t<9C>] Text[end] Control[<85>] Text[<D83D><DE00>]");
    // The same units under the default rules form one Text token, since neither the C1 introducers
    // nor 0x85 are recognised.
    EXPECT_EQ(tokens<char16_t>(text), "Text[<9B>31mred<9D>0;t<9C>end<85><D83D><DE00>]");
    EXPECT_EQ(tokens<char16_t>(u"\x1b[1m\x1b]0;t\x1b\\"), "Csi[^[[1m] Osc[^[]0;t^[\\]");
}

// Where a sequence's parameters or payload lie, and what ended it.
struct BodyCase {
    const char* name;
    std::string text;
    EscapeRules rules;
    // The units between the introducer and the final or terminator. For "\x1b(B" that is the
    // intermediate "(", and for a cut sequence it is everything after the introducer.
    std::string body;
    // Stays false for a string terminator of either form, for a cut string and for kinds that are
    // not strings.
    bool endedByBel;
};

void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.name;
}

class EscapeTokenBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(EscapeTokenBodyTest, Body) {
    const BodyCase& c = GetParam();
    EscapeTokenizer<char> tokenizer(c.text, c.rules);
    EscapeToken t;
    // A fatal check, because the offsets read below mean nothing when no token was produced.
    ASSERT_TRUE(tokenizer.next(t));
    // The body offsets count from the start of the text, like begin and end, so they index c.text
    // directly.
    EXPECT_EQ(c.text.substr(t.bodyBegin(), t.bodyEnd() - t.bodyBegin()), c.body);
    EXPECT_EQ(t.endedByBel, c.endedByBel);
}

// Introducers and terminators differ in length, which is what these cases pin down. ESC with a
// bracket, C2 9B, ESC with a backslash and C2 9C each take two bytes, while BEL takes one. In
// stored_osc_bel_past_st the string terminator that was passed over belongs to the body.
INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeTokenBodyTest,
    ::testing::Values(BodyCase{"csi", "\x1b[12;3H", {}, "12;3", false},
                      BodyCase{"csi_without_parameters", "\x1b[K", {}, "", false},
                      BodyCase{"csi_cut", "\x1b[12", {}, "12", false},
                      BodyCase{"eight_bit_csi",
                               "\xc2\x9b"
                               "0K",
                               kEightBit, "0", false},
                      BodyCase{"osc_bel", "\x1b]7;file://h/p\x07", {}, "7;file://h/p", true},
                      BodyCase{"osc_st", "\x1b]7;x\x1b\\", {}, "7;x", false},
                      BodyCase{"osc_eight_bit_st", "\x1b]7;x\xc2\x9c", kEightBit, "7;x", false},
                      BodyCase{"osc_cut", "\x1b]7;x", {}, "7;x", false},
                      BodyCase{"stored_osc_bel_past_st", "\x1b]0;a\x1b\\b\x07", kStoredText,
                               "0;a\x1b\\b", true},
                      BodyCase{"escape", "\x1b(B", {}, "(", false}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST(EscapeTokenizerCsi, PlainParametersAreDigitsAndSemicolonsAlone) {
    // No parameters at all count as plain, and so does the cut "\x1b[1;2", because the flag does
    // not depend on completeness. A private marker, a colon or an intermediate space makes the
    // sequence not plain.
    const std::pair<std::string, bool> cases[] = {
        {"\x1b[1;32m", true},   {"\x1b[m", true},      {"\x1b[10;5H", true},
        {"\x1b[?2004h", false}, {"\x1b[>4;1m", false}, {"\x1b[38:5:1m", false},
        {"\x1b[2 q", false},    {"\x1b[=5u", false},   {"\x1b[1;2", true},
    };
    for (const auto& [text, plain] : cases) {
        EscapeTokenizer<char> tokenizer(text);
        EscapeToken t;
        ASSERT_TRUE(tokenizer.next(t));
        EXPECT_EQ(t.kind, EscapeKind::Csi) << show(text.data(), text.size());
        EXPECT_EQ(t.plainParameters, plain) << show(text.data(), text.size());
    }
}

// Any input, however broken: the tokens cover it exactly, in order, none empty, text never holds
// an escape character, and a complete sequence ends in its final or terminator.
void expectWellFormed(const std::string& text, EscapeRules rules) {
    EscapeTokenizer<char> tokenizer(text, rules);
    // End of the previous token. Each token must begin exactly here, which rules out both gaps and
    // overlaps.
    std::size_t at = 0;
    for (EscapeToken t; tokenizer.next(t);) {
        ASSERT_EQ(t.begin, at);
        // An empty token would also let the loop run without getting any further.
        ASSERT_GT(t.end, t.begin);
        ASSERT_LE(t.end, text.size());
        ASSERT_LE(t.bodyBegin(), t.bodyEnd());
        const std::string_view units(text.data() + t.begin, t.size());
        if (t.kind == EscapeKind::Text) {
            ASSERT_EQ(units.find('\x1b'), std::string_view::npos);
        }
        if (t.kind == EscapeKind::Csi && t.complete) {
            const auto final = static_cast<unsigned char>(units.back());
            ASSERT_TRUE(final >= 0x40 && final <= 0x7E);
        }
        if ((t.kind == EscapeKind::Osc || t.kind == EscapeKind::String) && t.complete) {
            // All three terminators are accepted under every rule set here. Which one has to win
            // under which rules is left to the tables above.
            ASSERT_TRUE(units.back() == '\x07' || units.ends_with("\x1b\\") ||
                        units.ends_with("\xc2\x9c"));
        }
        // A control sequence broken before the end stops before a unit that cannot end it.
        if (t.kind == EscapeKind::Csi && !t.complete && t.end < text.size()) {
            const auto next = static_cast<unsigned char>(text[t.end]);
            ASSERT_FALSE(next >= 0x40 && next <= 0x7E);
        }
        at = t.end;
    }
    // Catches a tokenizer that stops early, and an empty text passes with no token at all.
    ASSERT_EQ(at, text.size());
}

TEST(EscapeTokenizerInput, RandomInputIsCoveredExactly) {
    const std::vector<std::string> pieces = {
        "\x1b",     "\x1b",     "[",        "]",    "P",    "X",    "^",      "_",
        "\\",       "\x07",     "\n",       "\r",   "\x18", "\x7f", "0",      ";",
        ":",        "?",        " ",        "(",    "m",    "H",    "B",      "x",
        "\xc2\x9b", "\xc2\x9c", "\xc2\x9d", "\xc2", "\x9b", "\xff", "\u00e9", "\U0001F600"};
    // The seed is fixed and the standard defines mt19937's output, so a failing round comes back
    // on every run. Plain remainders are used because the results of the library's distributions
    // differ between implementations.
    std::mt19937 rng(20270101);
    // The last entry combines C1 controls with the stored-text string end, a mix that no table
    // case covers.
    const EscapeRules allRules[] = {
        {}, kEightBit, kControlsInText, kStoredText, {true, false, StringEnd::OscToFirstBel}};
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // From 0 to 23 pieces, so empty texts occur too. The lone C2 and 9B pieces can meet and
        // form an introducer across a piece boundary.
        const int length = int(rng() % 24);
        for (int i = 0; i < length; ++i) text += pieces[rng() % pieces.size()];
        for (const EscapeRules& rules : allRules) {
            expectWellFormed(text, rules);
            // A failed ASSERT leaves only the helper that holds it. The flag has to be tested here
            // to print the offending text and stop at the first failure.
            if (HasFatalFailure()) {
                ADD_FAILURE() << show(text.data(), text.size());
                return;
            }
        }
    }
}

TEST(EscapeTokenizerInput, HugeParametersAreOneSequence) {
    std::string text = "\x1b[";
    for (int i = 0; i < 500000; ++i) text += "99999999;";
    text += "mok";
    // Only the first eight characters are compared, which keeps megabytes out of a failure
    // message. The missing "!" already shows that the sequence is complete.
    EXPECT_EQ(tokens<char>(text).substr(0, 8), "Csi[^[[9");
    EscapeTokenizer<char> tokenizer(text);
    EscapeToken t;
    ASSERT_TRUE(tokenizer.next(t));
    EXPECT_TRUE(t.complete);
    // The text is 2 + 500000 * 9 + 3 = 4500005 units long. The sequence ends after its m at
    // 4500003, leaving "ok" as text.
    EXPECT_EQ(t.end, text.size() - 2);
    ASSERT_TRUE(tokenizer.next(t));
    EXPECT_EQ(t.kind, EscapeKind::Text);
    EXPECT_FALSE(tokenizer.next(t));
}

// A reader that keeps the rest of every unterminated string and reads it again (as stored text is
// stripped) must not search to the end once per string: a quadratic reading of these texts would
// run for hours and fail on the test's time limit.
TEST(EscapeTokenizerInput, ResumingAfterUnterminatedStringsStaysLinear) {
    struct Flood {
        std::string piece;
        EscapeRules rules;
    };
    for (const Flood& flood :
         {Flood{"\x1b]0;", {}}, Flood{"\x1bPq", {}}, Flood{"\x1b]0;", kStoredText},
          Flood{"\xc2\x9d"
                "0;",
                kEightBit}}) {
        // A four-byte piece makes 1.6 million bytes. Searching to the end from each of the 400000
        // strings would read about 800000 bytes on average, some 3.2e11 in all.
        std::string text;
        for (int i = 0; i < 400000; ++i) text += flood.piece;
        EscapeTokenizer<char> tokenizer(text, flood.rules);
        std::size_t strings = 0;
        for (EscapeToken t; tokenizer.next(t);) {
            // After each resume the payload, such as "0;", comes back as a Text token before the
            // next string starts.
            if (t.kind != EscapeKind::Osc && t.kind != EscapeKind::String) continue;
            ASSERT_FALSE(t.complete);
            ASSERT_EQ(t.end, text.size());
            ++strings;
            // Moves back from the end of the text to just past the introducer. Without it the
            // first string would cover everything and the count would be 1.
            tokenizer.resumeAt(t.bodyBegin());
        }
        EXPECT_EQ(strings, 400000u) << show(flood.piece.data(), flood.piece.size());
    }
}

TEST(EscapeTokenizerInput, ResumeInsideAToken) {
    const std::string text = "\x1b[12;\u00e9";
    EscapeTokenizer<char> tokenizer(text);
    EscapeToken t;
    ASSERT_TRUE(tokenizer.next(t));
    EXPECT_EQ(t.kind, EscapeKind::Csi);
    // ESC, the bracket, "12" and ";" fill offsets 0 to 4, so the sequence stops at 5, before the
    // first byte of the non-ASCII character.
    EXPECT_EQ(tokenizer.position(), 5u);
    // Offset 1 lies past the ESC, so the bracket no longer introduces anything and the rest reads
    // as one Text token.
    tokenizer.resumeAt(1);
    ASSERT_TRUE(tokenizer.next(t));
    EXPECT_EQ(t.kind, EscapeKind::Text);
    EXPECT_EQ(text.substr(t.begin, t.size()), "[12;\u00e9");
    // A position beyond the seven bytes of the text is accepted and simply leaves no tokens.
    tokenizer.resumeAt(99);
    EXPECT_FALSE(tokenizer.next(t));
}

}  // namespace
}  // namespace pellwyn::text
