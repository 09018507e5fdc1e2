// The parser alone, driven into a handler that records its events as readable lines.

#include "core/terminal/vt_parser.h"
#include "core/text/utf8_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace pellwyn::term {
namespace {

// Two upper-case digits with a leading zero, the form the expected events use: 0x0D gives "0D".
std::string hexByte(unsigned c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", c);
    return buf;
}

// Writes the sequence back in the order it is sent: marker, parameters, intermediates, final byte.
// The expected strings in the table can then be compared with the input by eye.
std::string describe(const VtSequence& s, unsigned char final) {
    std::string out;
    if (s.prefix) out += s.prefix;
    for (int i = 0; i < s.count; ++i) {
        // The separator depends on the parameter after it: subParam[i] says that parameter i was
        // joined to the one before by a colon.
        if (i > 0) out += s.subParam[i] ? ':' : ';';
        // A negative value stands for a parameter left empty, so "\x1b[;5H" comes back as ";5H"
        // and not as "0;5H".
        if (s.params[i] >= 0) out += std::to_string(s.params[i]);
    }
    // The length is passed explicitly, so nothing here relies on a terminating null.
    out.append(s.intermediates, size_t(s.intermediateCount));
    out += char(final);
    if (s.overflow) out += " overflow";
    return out;
}

// Records events; prints that follow one another are joined into one line (how the parser splits
// text into runs depends on where the input was cut, which the screen never sees).
class Recorder {
  public:
    std::vector<std::string> events;
    bool eightBit = false;  // what eightBitText() answers

    bool eightBitText() const { return eightBit; }
    // Raw bytes are shown as <C3>, so a test can tell them from the same bytes decoded as UTF-8.
    void printEightBit(const unsigned char* s, size_t n) {
        std::string shown;
        for (size_t i = 0; i < n; ++i) shown += "<" + hexByte(s[i]) + ">";
        appendText(shown);
    }

    void printAscii(const unsigned char* s, size_t n) {
        appendText(std::string(reinterpret_cast<const char*>(s), n));
    }
    // Takes decoded characters from the run until next() returns false, and encodes them again so
    // that events compare as plain strings.
    void print(VtParser<Recorder>::Text& text) {
        std::string utf8;
        char32_t cp;
        while (text.next(cp)) text::appendUtf8(utf8, cp);
        appendText(utf8);
    }
    // Single characters end up in the same appendText() as runs, so the recorded events don't show
    // which overload was called.
    void print(char32_t cp) {
        std::string utf8;
        text::appendUtf8(utf8, cp);
        appendText(utf8);
    }
    void execute(unsigned char c) { events.push_back("exec " + hexByte(c)); }
    void escDispatch(const VtSequence& s, unsigned char final) {
        events.push_back("esc " + describe(s, final));
    }
    void csiDispatch(const VtSequence& s, unsigned char final) {
        events.push_back("csi " + describe(s, final));
    }
    void oscDispatch(std::string_view payload, bool bell) {
        events.push_back("osc " + std::string(payload) + (bell ? " bel" : " st"));
    }
    void dcsDispatch(const VtSequence& s, unsigned char final, std::string_view payload) {
        events.push_back("dcs " + describe(s, final) + " " + std::string(payload));
    }

  private:
    // An empty run leaves no event. rfind with position 0 is a prefix test: "ab" then "c" gives
    // "print abc", while a control in between starts a new print line.
    void appendText(const std::string& utf8) {
        if (utf8.empty()) return;
        if (!events.empty() && events.back().rfind("print ", 0) == 0)
            events.back() += utf8;
        else
            events.push_back("print " + utf8);
    }
};

// Each call has a fresh recorder and parser, so no state passes between runs. finish() is needed
// for input that stops inside a character: "a\xF0\x9F\x98" yields its replacement character only
// there.
std::vector<std::string> parse(const std::vector<std::string>& chunks, bool eightBit = false) {
    Recorder recorder;
    recorder.eightBit = eightBit;
    VtParser<Recorder> parser(recorder);
    for (const std::string& chunk : chunks) parser.feed(chunk);
    parser.finish();
    return recorder.events;
}

struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> events;
    bool eightBit = false;  // the handler takes bytes 0x80..0xFF as they are
};

// Names the case in failure messages in place of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class VtParserCases : public ::testing::TestWithParam<Case> {};

// Every case gives the same events whole, cut in two at every position, and byte by byte.
TEST_P(VtParserCases, SameEventsHoweverTheInputIsCut) {
    const Case& c = GetParam();
    EXPECT_EQ(parse({c.input}, c.eightBit), c.events) << "whole";
    // Cuts at 0 and at the full size would only repeat the whole input. ASSERT stops at the first
    // bad cut, so one fault doesn't report every position.
    for (size_t cut = 1; cut < c.input.size(); ++cut)
        ASSERT_EQ(parse({c.input.substr(0, cut), c.input.substr(cut)}, c.eightBit), c.events)
            << "cut at " << cut;
    std::vector<std::string> bytes;
    // Builds a string holding one copy of the byte.
    for (char b : c.input) bytes.emplace_back(1, b);
    EXPECT_EQ(parse(bytes, c.eightBit), c.events) << "byte by byte";
}

// Values equal their place in the list, so the result shows which parameters were kept: n = 3
// gives ESC [1;2;3m.
std::string manyParams(int n) {
    std::string s = "\x1b[";
    for (int i = 0; i < n; ++i) s += (i ? ";" : "") + std::to_string(i + 1);
    return s + "m";
}

// Parameters past the 32nd are discarded, yet the sequence is still dispatched, with its overflow
// flag set.
std::string first32Params() {
    std::string s = "csi ";
    for (int i = 0; i < 32; ++i) s += (i ? ";" : "") + std::to_string(i + 1);
    return s + "m overflow";
}

// Literals are split after some hex escapes because "\x7Fb" would read the b as another hex digit.
// In MalformedUtf8 the cut-off \xE2\x82 gives one replacement character, but the surrogate
// \xED\xA0\x80 gives three. A control inside a CSI acts at once, ahead of the sequence around it:
// "1\n2H" records exec 0A, then csi 12H. CAN and SUB drop a sequence without an event, while in
// plain text they are executed. C1 controls arrive here as two UTF-8 bytes, so \xC2\x9B opens a
// CSI just as ESC [ does.
INSTANTIATE_TEST_SUITE_P(
    Table, VtParserCases,
    ::testing::Values(
        // Text and C0 controls.
        Case{"AsciiAndControls",
             "ab\r\n\tc\a",
             {"print ab", "exec 0D", "exec 0A", "exec 09", "print c", "exec 07"}},
        Case{"MixedScripts",
             "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xB8\xAD",
             {"print caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xB8\xAD"}},
        Case{"LongAsciiBetweenWideText",
             "\xE4\xB8\xAD" + std::string(40, 'x') + "\xE4\xB8\xAD",
             {"print \xE4\xB8\xAD" + std::string(40, 'x') + "\xE4\xB8\xAD"}},
        Case{"DeleteInGroundIsExecuted",
             "a\x7F"
             "b",
             {"print a", "exec 7F", "print b"}},
        Case{"DeleteInsideSequencesIsIgnored",
             "\x1b[1\x7Fm\x1b]0;a\x7F\a",
             {"csi 1m", "osc 0;a bel"}},
        Case{"MalformedUtf8",
             "a\xFF"
             "b\xE2\x82"
             "c\xED\xA0\x80",
             {"print a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
        Case{"CanAndSubInGroundAreControls", "\x18\x1a", {"exec 18", "exec 1A"}},
        Case{"CutOffAtTheEndIsReplaced", "a\xF0\x9F\x98", {"print a\xEF\xBF\xBD"}},
        Case{"EightBitBytesAreNotDecoded",
             "a\xC3\xA9"
             "b\x85\xFF\x1b[m\xE2",
             {"print a<C3><A9>b<85><FF>", "csi m", "print <E2>"},
             true},
        // Escape sequences.
        Case{"EscDispatch",
             "\x1b"
             "7\x1b(0\x1b#8\x1b%G",
             {"esc 7", "esc (0", "esc #8", "esc %G"}},
        Case{"EscThenTextDropsTheEscape", "\x1b\xC3\xA9", {"print \xC3\xA9"}},
        // CSI.
        Case{"CsiParams", "\x1b[1;22;333m\x1b[H", {"csi 1;22;333m", "csi H"}},
        Case{"CsiEmptyParams", "\x1b[;5H\x1b[2;;m", {"csi ;5H", "csi 2;;m"}},
        Case{"CsiPrivateMarker", "\x1b[?25h\x1b[>c", {"csi ?25h", "csi >c"}},
        Case{"CsiSubParams", "\x1b[38:2::10:20:30;4:3m", {"csi 38:2::10:20:30;4:3m"}},
        Case{"CsiIntermediates", "\x1b[2 q\x1b[?1$p\x1b[!p", {"csi 2 q", "csi ?1$p", "csi !p"}},
        Case{"CsiValueIsClamped", "\x1b[99999999C", {"csi 65535C"}},
        Case{"CsiTooManyParams", manyParams(40), {first32Params()}},
        Case{"CsiMisplacedMarkerIsIgnored", "\x1b[1?2hX", {"print X"}},
        Case{"C0InsideCsiActs", "\x1b[1\n2H", {"exec 0A", "csi 12H"}},
        Case{"CsiTextAbortsIt", "\x1b[1\xC3\xA9m", {}},
        Case{"C1Csi",
             "\xC2\x9B"
             "1m",
             {"csi 1m"}},
        // Cancelled and restarted sequences.
        Case{"CanAbortsCsi", "\x1b[1;2\x18x", {"print x"}},
        Case{"SubAbortsOsc", "\x1b]0;title\x1ax", {"print x"}},
        Case{"EscRestartsCsi", "\x1b[1\x1b[2J", {"csi 2J"}},
        // Strings.
        Case{"OscEndedByBel", "\x1b]0;title\a", {"osc 0;title bel"}},
        Case{"OscEndedBySt", "\x1b]2;t\x1b\\", {"osc 2;t st", "esc \\"}},
        Case{"OscEndedByC1St",
             "\xC2\x9D"
             "0;x\xC2\x9C",
             {"osc 0;x st"}},
        Case{"OscKeepsUtf8AndSkipsControls",
             "\x1b]2;\xC3\xA9\n\xE2\x82\xAC\a",
             {"osc 2;\xC3\xA9\xE2\x82\xAC bel"}},
        Case{"OscBrokenUtf8",
             "\x1b]2;\xE2\x82"
             "a\a",
             {"osc 2;\xEF\xBF\xBD"
              "a bel"}},
        Case{"DcsWithParamsAndIntermediates", "\x1bP1$qm\x1b\\", {"dcs 1$q m", "esc \\"}},
        Case{"DcsBelDoesNotEndIt", "\x1bPq#\a1\x1b\\", {"dcs q #1", "esc \\"}},
        Case{"IgnoredStrings",
             "\x1b_apc\x1b\\\x1b^pm\x1b\\\x1bXsos\x1b\\ok",
             {"esc \\", "esc \\", "esc \\", "print ok"}},
        Case{"C1ControlsExecute",
             "a\xC2\x85"
             "b\xC2\x8D",
             {"print a", "exec 85", "print b", "exec 8D"}},
        Case{"C1EndsAnOsc", "\x1b]0;t\xC2\x84", {"osc 0;t st", "exec 84"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The engine reads a program's raw output while command capture reads it through Utf8Decoder:
// both must see the same characters, however the bytes are cut.
TEST(VtParser, DecodesLikeUtf8DecoderOnRandomBytes) {
    // The seed is fixed, so a failing round comes back the same on the next run.
    std::mt19937 random(25);
    // Whole characters, pieces of sequences and a truncated surrogate: joined at random they often
    // form real sequences, which purely random bytes would seldom do.
    const std::string pieces[] = {"a",
                                  "\x1b",
                                  "[",
                                  "1;",
                                  "m",
                                  "\a",
                                  "\xC3\xA9",
                                  "\xE2\x82\xAC",
                                  "\xF0\x9F\x98\x80",
                                  "\xC2\x9B",
                                  "]0;",
                                  "\n",
                                  "\xED\xA0"};
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        // Counts pieces, not bytes, from 0 to 23; zero checks empty input.
        const int length = int(random() % 24);
        for (int i = 0; i < length; ++i) {
            if (random() % 3 == 0)
                input += char(0x80 + random() % 0x80);  // any byte above ASCII
            else
                input += pieces[random() % std::size(pieces)];
        }
        std::vector<std::string> raw;
        std::vector<std::string> decoded;
        text::Utf8Decoder decoder;
        for (size_t at = 0; at < input.size();) {
            // Chunks are 1 to 6 bytes, capped at what is left, so the loop always moves forward
            // and often cuts inside a character.
            const size_t n = std::min(input.size() - at, size_t(1 + random() % 6));
            raw.push_back(input.substr(at, n));
            // One decoder serves the whole round, because a character split between chunks has to
            // be carried over to the next call.
            decoded.push_back(decoder.decode(raw.back()));
            at += n;
        }
        // An extra chunk takes whatever the decoder still holds at the end. Without it a cut-off
        // last character would be missing here, while parse() replaces it for the raw bytes in its
        // own finish().
        decoded.emplace_back();
        decoder.finish(decoded.back());
        ASSERT_EQ(parse(raw), parse(decoded)) << "round " << round;
    }
}

TEST(VtParser, OverlongStringIsDroppedWholeAndParsingGoesOn) {
    // The x's alone exceed the limit by one. No osc event appears, and no "exec 07" either: the
    // bell is still taken as the end of the string, and "ok" prints normally.
    const std::string payload(VtParser<Recorder>::kMaxStringLength + 1, 'x');
    EXPECT_EQ(parse({"\x1b]52;c;", payload, "\a", "ok"}), std::vector<std::string>{"print ok"});
    // One byte less is kept.
    const std::string fits(VtParser<Recorder>::kMaxStringLength - 2, 'x');
    const auto events = parse({"\x1b]1;", fits, "\a"});
    ASSERT_EQ(events.size(), 1u);
    // The 4 is for " bel". Comparing sizes keeps a failure from printing the huge string.
    EXPECT_EQ(events[0].size(), std::string("osc 1;").size() + fits.size() + 4);
}

// The bare ESC [m is the telling one: it follows a sequence with a marker, two parameters and a
// space intermediate, and must come out as "csi m" with none of them.
TEST(VtParser, SequenceStateIsFreshForEachSequence) {
    // Parameters, marker and intermediates of one sequence never leak into the next.
    EXPECT_EQ(parse({"\x1b[?1;2 q\x1b[m\x1b(B\x1b"
                     "7"}),
              (std::vector<std::string>{"csi ?1;2 q", "csi m", "esc (B", "esc 7"}));
}

}  // namespace
}  // namespace pellwyn::term
