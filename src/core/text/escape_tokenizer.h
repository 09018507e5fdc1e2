#pragma once
// Splits text as a terminal would read it into runs of plain text and whole control sequences, for
// the code that reads terminal output as text (stored and searched records, the results shown of
// them, prompt lines, directory detection). The terminal engine has a streaming parser of its own;
// this one sees the whole text at once, keeps no state between texts and allocates nothing.
//
// Units are bytes of UTF-8 (char) or UTF-16 code units (char16_t). Every sequence starts and ends
// with ASCII, and neither encoding uses ASCII units inside a multi-byte character, so a token never
// splits a character. The tokens:
//
//   Text     a run of characters without controls (with `controls` off, controls stay in it)
//   Control  one C0 control other than ESC, DEL, or a C1 control that begins no sequence
//   Escape   ESC, intermediates (0x20..0x2F) and a final (0x30..0x7E): ESC 7, ESC ( B; an ESC that
//            begins nothing (before a control, a non-ASCII character or the end) is one alone
//   Csi      ESC [ (or C1 CSI), parameters (0x30..0x3F), intermediates, a final (0x40..0x7E)
//   Osc      ESC ] (or C1 OSC) and its payload up to its terminator
//   String   DCS, SOS, PM, APC (ESC P, X, ^, _ or their C1 forms) and its payload up to ST
//
// A sequence that a unit breaks (a control inside a CSI, an escape without a final) ends before
// that unit, which starts the next token; it is marked incomplete. So is a sequence or string cut
// off by the end of the text, which then runs to the end. The work is linear in the text: each
// search for a terminator remembers its answer for the searches after it, so even a reader that
// resumes right after the introducer of every unterminated string stays linear.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace pellwyn::text {

enum class EscapeKind : std::uint8_t { Text, Control, Escape, Csi, Osc, String };

// Where control strings end.
enum class StringEnd : std::uint8_t {
    // At the first BEL or ST (ESC \, or C1 ST when 8-bit controls are read), as a terminal reads
    // them.
    FirstTerminator,
    // Stored text's rule: an OSC runs to the first BEL after it, past any ESC \ before that BEL,
    // and only without a BEL to the first ESC \; the other strings end at ESC \ alone.
    OscToFirstBel,
};

struct EscapeRules {
    // 8-bit controls (U+0080..U+009F) are controls and introducers: single units in UTF-16, the
    // encoded pairs C2 80..C2 9F in UTF-8.
    bool c1 = false;
    // C0 controls and DEL are tokens of their own; off, they are part of the text around them.
    bool controls = true;
    StringEnd strings = StringEnd::FirstTerminator;
};

struct EscapeToken {
    EscapeKind kind = EscapeKind::Text;
    // Ended by its final unit or terminator. Text and controls are always complete.
    bool complete = true;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::uint8_t introducer = 0;  // units before the parameters or payload (ESC [ is 2)
    std::uint8_t terminator = 0;  // units of the final or terminator at the end (ESC \ is 2)
    bool endedByBel = false;      // a string ended by BEL
    // A CSI whose parameters are digits and semicolons alone, without intermediates: the form of
    // colours, cursor moves and erases (no private marker, no sub-parameters).
    bool plainParameters = false;

    std::size_t size() const { return end - begin; }
    // The parameters and intermediates of a CSI, the payload of a string.
    std::size_t bodyBegin() const { return begin + introducer; }
    std::size_t bodyEnd() const { return end - terminator; }
};

template <typename Unit>
class EscapeTokenizer {
    static_assert(sizeof(Unit) <= 2, "UTF-8 or UTF-16 code units");

  public:
    EscapeTokenizer(const Unit* data, std::size_t size, EscapeRules rules = {})
        : _p(data), _n(size), _rules(rules) {}
    explicit EscapeTokenizer(std::basic_string_view<Unit> text, EscapeRules rules = {})
        : EscapeTokenizer(text.data(), text.size(), rules) {}

    // The next token, false at the end of the text.
    [[gnu::always_inline]] bool next(EscapeToken& token) {
        if (_at >= _n) return false;
        // Field by field: a whole-struct store followed by reads of its single bytes stalls.
        token.complete = true;
        token.begin = _at;
        token.introducer = 0;
        token.terminator = 0;
        token.endedByBel = false;
        token.plainParameters = false;
        const unsigned u = unit(_at);
        const std::size_t c1 = c1Length(_at);
        if (u == kEsc) {
            // Control sequences are most of what text holds: they take the short way.
            if (_at + 1 < _n && unit(_at + 1) == '[')
                csi(token, 2);
            else
                escape(token);
        } else if (c1 != 0) {
            c1Control(token, unit(_at + c1 - 1), std::uint8_t(c1));
        } else if (_rules.controls && isControl(u)) {
            token.kind = EscapeKind::Control;
            token.end = _at + 1;
        } else {
            token.kind = EscapeKind::Text;
            token.end = textEnd(_at + 1);
        }
        _at = token.end;
        return true;
    }

    // Goes on from `position` (a reader that keeps part of a token resumes inside it).
    void resumeAt(std::size_t position) { _at = position < _n ? position : _n; }
    std::size_t position() const { return _at; }

  private:
    static constexpr unsigned kEsc = 0x1B, kBel = 0x07;
    static constexpr unsigned kC1Csi = 0x9B, kC1Osc = 0x9D, kC1St = 0x9C;

    unsigned unit(std::size_t i) const { return static_cast<std::make_unsigned_t<Unit>>(_p[i]); }
    static bool inRange(unsigned u, unsigned low, unsigned high) { return u >= low && u <= high; }
    static bool isControl(unsigned u) { return u < 0x20 || u == 0x7F; }
    static bool isStringIntroducer(unsigned u) {
        return u == 'P' || u == 'X' || u == '^' || u == '_';
    }

    // The units of the C1 control at `i` (1 in UTF-16, 2 in UTF-8), 0 when there is none.
    std::size_t c1Length(std::size_t i) const {
        if (!_rules.c1) return 0;
        if constexpr (sizeof(Unit) == 1) {
            return unit(i) == 0xC2 && i + 1 < _n && inRange(unit(i + 1), 0x80, 0x9F) ? 2 : 0;
        } else {
            return inRange(unit(i), 0x80, 0x9F) ? 1 : 0;
        }
    }

    // The end of a run of text that starts before `i`.
    std::size_t textEnd(std::size_t i) const {
        if constexpr (sizeof(Unit) == 1) {
            if (!_rules.controls && !_rules.c1) {
                const void* hit = std::memchr(_p + i, kEsc, _n - i);
                return hit ? std::size_t(static_cast<const Unit*>(hit) - _p) : _n;
            }
        }
        for (; i < _n; ++i) {
            const unsigned u = unit(i);
            if (u == kEsc || (_rules.controls && isControl(u)) || c1Length(i) != 0) return i;
        }
        return _n;
    }

    [[gnu::noinline]] void escape(EscapeToken& t) {
        t.kind = EscapeKind::Escape;
        t.introducer = 1;
        const std::size_t j = _at + 1;
        if (j >= _n) {
            t.complete = false;
            t.end = j;
            return;
        }
        const unsigned c = unit(j);
        if (c == '[') {
            csi(t, 2);
        } else if (c == ']') {
            string(t, EscapeKind::Osc, 2);
        } else if (isStringIntroducer(c)) {
            string(t, EscapeKind::String, 2);
        } else if (inRange(c, 0x20, 0x2F)) {
            std::size_t k = j;
            while (k < _n && inRange(unit(k), 0x20, 0x2F)) ++k;
            t.complete = k < _n && inRange(unit(k), 0x30, 0x7E);
            t.terminator = t.complete ? 1 : 0;
            t.end = t.complete ? k + 1 : k;
        } else if (inRange(c, 0x30, 0x7E)) {
            t.terminator = 1;
            t.end = j + 1;
        } else {
            t.complete = false;  // an ESC before a control, DEL or a non-ASCII character
            t.end = j;
        }
    }

    [[gnu::noinline]] void c1Control(EscapeToken& t, unsigned c, std::uint8_t length) {
        if (c == kC1Csi) {
            csi(t, length);
        } else if (c == kC1Osc) {
            string(t, EscapeKind::Osc, length);
        } else if (c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F) {
            string(t, EscapeKind::String, length);
        } else {
            t.kind = EscapeKind::Control;
            t.end = _at + length;
        }
    }

    [[gnu::always_inline]] void csi(EscapeToken& t, std::uint8_t introducer) {
        t.kind = EscapeKind::Csi;
        t.introducer = introducer;
        std::size_t k = _at + introducer;
        // Bits of the parameter bytes other than digits and ";" (":" and "<" to "?"), by their
        // offset from "0".
        constexpr unsigned kNotPlain = 0xF400;
        unsigned notPlain = 0;
        for (; k < _n && inRange(unit(k), 0x30, 0x3F); ++k)
            notPlain |= kNotPlain >> (unit(k) - 0x30);
        const std::size_t parametersEnd = k;
        while (k < _n && inRange(unit(k), 0x20, 0x2F)) ++k;
        t.plainParameters = (notPlain & 1) == 0 && k == parametersEnd;
        t.complete = k < _n && inRange(unit(k), 0x40, 0x7E);
        t.terminator = t.complete ? 1 : 0;
        t.end = t.complete ? k + 1 : k;
    }

    void string(EscapeToken& t, EscapeKind kind, std::uint8_t introducer) {
        t.kind = kind;
        t.introducer = introducer;
        const std::size_t from = _at + introducer;
        std::size_t bel = kNone, st = kNone, c1St = kNone;
        if (_rules.strings == StringEnd::OscToFirstBel) {
            if (kind == EscapeKind::Osc) bel = _bel.next(*this, from);
            if (bel == kNone) st = _st.next(*this, from);
        } else {
            bel = _bel.next(*this, from);
            st = _st.next(*this, from);
            if (_rules.c1) c1St = _c1St.next(*this, from);
        }
        // The first of them ends the string.
        std::size_t at = bel, length = 1;
        t.endedByBel = bel != kNone;
        if (st < at) {
            at = st;
            length = 2;
            t.endedByBel = false;
        }
        if (c1St < at) {
            at = c1St;
            length = sizeof(Unit) == 1 ? 2 : 1;
            t.endedByBel = false;
        }
        if (at == kNone) {
            t.complete = false;
            t.end = _n;
            return;
        }
        t.terminator = std::uint8_t(length);
        t.end = at + length;
    }

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // The first BEL, ESC \ or C1 ST at or after a position. An answer for a search from `from`
    // says there is none between `from` and it, so it serves every later search that starts at
    // or after `from` and not after it.
    enum class Target : std::uint8_t { Bel, St, C1St };
    template <Target target>
    struct NextTerminator {
        std::size_t from = kNone;
        std::size_t found = kNone;

        std::size_t next(const EscapeTokenizer& t, std::size_t at) {
            if (from == kNone || at < from || (found != kNone && found < at)) {
                from = at;
                found = t.find<target>(at);
            }
            return found;
        }
    };

    template <Target target>
    std::size_t find(std::size_t i) const {
        if constexpr (target == Target::Bel) {
            return findUnit(kBel, i);
        } else if constexpr (target == Target::C1St && sizeof(Unit) == 2) {
            return findUnit(kC1St, i);
        } else {
            // A pair: ESC \ or, in UTF-8, the encoded C1 ST.
            const unsigned first = target == Target::St ? kEsc : 0xC2;
            const unsigned second = target == Target::St ? unsigned('\\') : kC1St;
            for (i = findUnit(first, i); i != kNone; i = findUnit(first, i + 1))
                if (i + 1 < _n && unit(i + 1) == second) return i;
            return kNone;
        }
    }

    std::size_t findUnit(unsigned u, std::size_t i) const {
        if (i >= _n) return kNone;
        if constexpr (sizeof(Unit) == 1) {
            const void* hit = std::memchr(_p + i, int(u), _n - i);
            return hit ? std::size_t(static_cast<const Unit*>(hit) - _p) : kNone;
        } else {
            for (; i < _n; ++i)
                if (unit(i) == u) return i;
            return kNone;
        }
    }

    const Unit* _p;
    std::size_t _n;
    EscapeRules _rules;
    std::size_t _at = 0;
    NextTerminator<Target::Bel> _bel;
    NextTerminator<Target::St> _st;
    NextTerminator<Target::C1St> _c1St;
};

}  // namespace pellwyn::text
