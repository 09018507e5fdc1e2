#pragma once
// The byte-level state machine of a DEC/ANSI terminal (ground, escape, CSI parameters and
// intermediates, OSC, DCS and the ignored SOS/PM/APC strings). It knows nothing of a screen: it
// calls its handler, a class given as template parameter so that every call inlines:
//
//   void printAscii(const unsigned char* s, size_t n);   a run of printable ASCII (0x20..0x7E)
//   void print(VtParser::Text& text);                    a run of printable code points (no C0,
//                                                        DEL or C1; ASCII may be among them),
//                                                        decoded as the handler takes them with
//                                                        text.next(cp) until it returns false
//   void print(char32_t cp);                             one printable code point (cut between
//                                                        two slices, or after a broken escape)
//   bool eightBitText() const;                           bytes 0x80..0xFF are characters of
//                                                        their own rather than UTF-8 (asked
//                                                        once per run of such bytes)
//   void printEightBit(const unsigned char* s, size_t n); a run of bytes 0x80..0xFF read that way
//   void execute(unsigned char c);                       a C0 control other than ESC (CAN and
//                                                        SUB only in the ground state), DEL in
//                                                        the ground state, or a C1 control
//                                                        (0x80..0x9F) that does not start a
//                                                        sequence or string
//   void escDispatch(const VtSequence& s, unsigned char final);
//   void csiDispatch(const VtSequence& s, unsigned char final);
//   void oscDispatch(std::string_view payload, bool bell);   ended by BEL (bell) or ST
//   void dcsDispatch(const VtSequence& s, unsigned char final, std::string_view payload);
//
// Input is UTF-8, fed in slices of any size: a code point, a sequence or a string cut between
// two slices is carried over (finish() ends the input: a code point still cut off prints U+FFFD).
// Malformed UTF-8 prints U+FFFD, replaced per maximal subpart exactly like text::Utf8Decoder.
// While the handler says eightBitText() (a character set invoked into GR, as xterm does), text
// bytes 0x80..0xFF in the ground state are not decoded but handed over as they are. C1 controls
// arrive as the code points U+0080..U+009F. CAN and SUB cancel a sequence or string without a
// dispatch; ESC ends a string (dispatching it) and starts a new sequence. Limits keep hostile input
// from growing memory: parameters past kMaxParams and payloads past kMaxStringLength are dropped (a
// payload that overflowed is not dispatched at all).

#include "core/text/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pellwyn::term {

// The collected parts of an escape, CSI or DCS sequence.
struct VtSequence {
    static constexpr int kMaxParams = 32;
    static constexpr int kMaxParamValue = 65535;

    int params[kMaxParams];     // -1 for a parameter left empty
    bool subParam[kMaxParams];  // parameter i followed a ':' (a sub-parameter of the one before)
    int count = 0;
    bool overflow = false;  // more than kMaxParams parameters: the rest were dropped
    char prefix = 0;        // private marker: '?', '>', '<', '='
    char intermediates[2] = {0, 0};
    int intermediateCount = 0;

    int param(int i, int def) const { return i < count && params[i] > 0 ? params[i] : def; }
    int paramRaw(int i) const { return i < count && params[i] >= 0 ? params[i] : 0; }
    void clear() {
        count = 0;
        overflow = false;
        prefix = 0;
        intermediateCount = 0;
        intermediates[0] = intermediates[1] = 0;
    }
};

template <class Handler>
class VtParser {
  public:
    static constexpr size_t kMaxStringLength = 1 << 21;  // OSC/DCS payload (clipboard copies)

    explicit VtParser(Handler& handler) : _handler(handler) {}

    void feed(std::string_view bytes) {
        auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        feed(p, p + bytes.size());
    }
    void feed(const unsigned char* p, const unsigned char* end);

    // While a string is dispatched: how many bytes of the slice being fed come before the end of
    // that string, its terminator included (ESC "\\" counts whole when both are in the slice).
    // Lets the handler tell where in the output a string such as a prompt mark stood.
    size_t stringEndOffset() const { return size_t(_stringEnd - _sliceBegin); }

    // Stretches of input not read as UTF-8 so far: malformed sequences, and text taken as 8-bit
    // characters. With none counted during a feed and no code point cut off at its end, the
    // bytes fed were valid UTF-8, whole but for the start of a code point held at the end.
    uint64_t nonUtf8Input() const { return _nonUtf8; }
    int partialCodePointBytes() const { return _utf8PendingLength; }

    // The end of the input: a code point cut off by the last slice becomes U+FFFD.
    void finish() {
        if (_utf8PendingLength == 0) return;
        _utf8PendingLength = 0;
        if (_state == State::Ground)
            _handler.print(text::kReplacementCharacter);
        else
            codepointOutsideGround(text::kReplacementCharacter);
    }

    const VtSequence& sequence() const { return _seq; }
    bool inGround() const { return _state == State::Ground; }

    // A run of text for the handler: next() gives its code points until a control, DEL, a C1
    // control, a long stretch of ASCII (which takes the fast path), a code point cut off by the
    // end of the slice or the end itself.
    class Text {
      public:
        [[gnu::always_inline]] bool next(char32_t& cp) {
            if (_p == _end) return false;
            const unsigned char b = *_p;
            if (b < 0x80) {
                if (b < 0x20 || b == 0x7F || ++_asciiRun > kAsciiInText) return false;
                ++_p;
                cp = b;
                return true;
            }
            _asciiRun = 0;
            const int length = text::decodeUtf8(_p, _end, cp);
            if (length == 0) {
                _stop = Stop::Cut;
                _end = _p;
                return false;
            }
            // U+FFFD itself is EF BF BD; any other replacement stands for malformed input.
            if (cp == text::kReplacementCharacter && !(length == 3 && *_p == 0xEF)) ++_malformed;
            _p += length;
            if (cp < 0xA0) {
                _stop = Stop::C1;
                _c1 = cp;
                _end = _p;
                return false;
            }
            return true;
        }

      private:
        friend class VtParser;
        enum class Stop : uint8_t { None, Cut, C1 };
        Text(const unsigned char* p, const unsigned char* end) : _p(p), _end(end) {}
        const unsigned char* _p;
        const unsigned char* _end;
        int _asciiRun = 0;
        uint32_t _malformed = 0;
        Stop _stop = Stop::None;
        char32_t _c1 = 0;
    };

  private:
    enum class State : uint8_t {
        Ground,
        Escape,
        EscapeIntermediate,
        CsiEntry,  // also collects parameters
        CsiIntermediate,
        CsiIgnore,
        OscString,
        DcsEntry,
        DcsIntermediate,
        DcsPassthrough,
        DcsIgnore,
        IgnoreString,  // SOS, PM, APC
    };
    static constexpr unsigned char ESC = 0x1B, BEL = 0x07, CAN = 0x18, SUB = 0x1A;
    // ASCII between non-ASCII characters (spaces, words of mixed-script text) stays in the run
    // up to this length; a longer stretch goes to the ASCII fast path.
    static constexpr int kAsciiInText = 16;

    static const unsigned char* printableRunEnd(const unsigned char* p, const unsigned char* end);
    const unsigned char* printText(const unsigned char* p, const unsigned char* end);
    bool nextCodepoint(const unsigned char*& p, const unsigned char* end, char32_t& cp);
    const unsigned char* holdPending(const unsigned char* p, const unsigned char* end);
    void c1(char32_t cp);
    void codepointOutsideGround(char32_t cp);
    const unsigned char* feedControlState(const unsigned char* p, const unsigned char* end);
    const unsigned char* feedString(const unsigned char* p, const unsigned char* end);
    const unsigned char* csiParameters(const unsigned char* p, const unsigned char* end);
    void beginSequence(State s) {
        _seq.clear();
        _state = s;
    }
    void beginString(State s) {
        _str.clear();
        _strOverflow = false;
        _state = s;
    }
    void endString(bool bell);
    // An intermediate byte; more than two are not kept.
    void collect(unsigned char c) {
        if (_seq.intermediateCount < 2) _seq.intermediates[_seq.intermediateCount++] = char(c);
    }
    // The final byte of a CSI sequence dispatches it; that of a DCS starts its payload.
    void finalByte(unsigned char c, bool dcs) {
        if (dcs) {
            _dcsFinal = c;
            beginString(State::DcsPassthrough);
        } else {
            _state = State::Ground;
            _handler.csiDispatch(_seq, c);
        }
    }
    bool isString() const {
        return _state == State::OscString || _state == State::DcsPassthrough ||
               _state == State::DcsIgnore || _state == State::IgnoreString;
    }

    Handler& _handler;
    State _state = State::Ground;
    VtSequence _seq;
    unsigned char _dcsFinal = 0;
    std::string _str;                            // OSC / DCS payload
    const unsigned char* _sliceBegin = nullptr;  // the slice being fed
    const unsigned char* _stringEnd = nullptr;   // just past the last string's terminator
    bool _strOverflow = false;
    unsigned char _utf8Pending[4] = {};  // the start of a code point split across slices
    int _utf8PendingLength = 0;
    uint64_t _nonUtf8 = 0;
};

template <class Handler>
inline const unsigned char* VtParser<Handler>::printableRunEnd(const unsigned char* p,
                                                               const unsigned char* end) {
    // Eight bytes at a time.
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    while (end - p >= 8) {
        uint64_t x;
        std::memcpy(&x, p, 8);
        uint64_t below = (x - kOnes * 0x20) & ~x & kHigh;  // some byte < 0x20
        uint64_t above = ((x + kOnes) | x) & kHigh;        // some byte >= 0x7F
        if (below | above) break;
        p += 8;
    }
    while (p < end && static_cast<unsigned char>(*p - 0x20) < 0x5F) ++p;
    return p;
}

template <class Handler>
const unsigned char* VtParser<Handler>::holdPending(const unsigned char* p,
                                                    const unsigned char* end) {
    std::memcpy(_utf8Pending, p, size_t(end - p));
    _utf8PendingLength = int(end - p);
    return end;
}

// Decodes the code point at p, joined to the bytes held back from an earlier slice. Returns
// false when the input ends inside a sequence (its bytes are held back for the next slice). A
// sequence broken by a byte gives U+FFFD and leaves that byte to be read afresh.
template <class Handler>
bool VtParser<Handler>::nextCodepoint(const unsigned char*& p, const unsigned char* end,
                                      char32_t& cp) {
    if (_utf8PendingLength == 0) {
        const int length = text::decodeUtf8(p, end, cp);
        if (length > 0) {
            if (cp == text::kReplacementCharacter && !(length == 3 && *p == 0xEF)) ++_nonUtf8;
            p += length;
            return true;
        }
        p = holdPending(p, end);
        return false;
    }
    while (p < end) {
        _utf8Pending[_utf8PendingLength++] = *p;
        const int length = text::decodeUtf8(_utf8Pending, _utf8Pending + _utf8PendingLength, cp);
        if (length == 0) {
            ++p;
            continue;
        }
        if (cp == text::kReplacementCharacter && !(length == 3 && _utf8Pending[0] == 0xEF))
            ++_nonUtf8;
        if (length == _utf8PendingLength) ++p;
        _utf8PendingLength = 0;
        return true;
    }
    return false;
}

template <class Handler>
void VtParser<Handler>::feed(const unsigned char* p, const unsigned char* end) {
    _sliceBegin = p;
    _stringEnd = p;
    while (p < end) {
        if (_state != State::Ground) {
            p = feedControlState(p, end);
            continue;
        }
        if (_utf8PendingLength != 0) {
            // A code point split across slices.
            char32_t cp;
            if (nextCodepoint(p, end, cp)) {
                if (cp >= 0x80 && cp < 0xA0)
                    c1(cp);
                else
                    _handler.print(cp);
            }
            continue;
        }
        // Fast path: a run of printable ASCII.
        const unsigned char* q = printableRunEnd(p, end);
        if (q != p) {
            _handler.printAscii(p, size_t(q - p));
            p = q;
            continue;
        }
        const unsigned char b = *p++;
        if (b == ESC) {
            beginSequence(State::Escape);
        } else if (b < 0x20) {
            _handler.execute(b);
        } else if (b == 0x7F) {
            _handler.execute(b);  // a character in a 96-character set, ignored otherwise
        } else if (_handler.eightBitText()) {
            const unsigned char* q = p;
            while (q < end && *q >= 0x80) ++q;
            _handler.printEightBit(p - 1, size_t(q - (p - 1)));
            ++_nonUtf8;
            p = q;
        } else {
            p = printText(p - 1, end);
        }
    }
}

// Non-ASCII text: the handler takes its code points one by one from the bytes (no copy in
// between: with the handler's loop inlined here, decoding and writing cells are one loop).
template <class Handler>
const unsigned char* VtParser<Handler>::printText(const unsigned char* p,
                                                  const unsigned char* end) {
    Text text(p, end);
    _handler.print(text);
    _nonUtf8 += text._malformed;
    if (text._stop == Text::Stop::Cut) return holdPending(text._p, end);
    if (text._stop == Text::Stop::C1) c1(text._c1);  // may leave the ground state
    return text._p;
}

// C1 controls (as code points U+0080..U+009F) act anywhere, like their ESC forms.
template <class Handler>
void VtParser<Handler>::c1(char32_t cp) {
    if (isString()) {
        if (cp == 0x9C) {  // ST
            endString(false);
            return;
        }
        if (_state == State::OscString || _state == State::DcsPassthrough) endString(false);
    }
    switch (cp) {
        case 0x90:
            beginSequence(State::DcsEntry);
            break;
        case 0x98:
        case 0x9E:
        case 0x9F:
            beginString(State::IgnoreString);
            break;
        case 0x9B:
            beginSequence(State::CsiEntry);
            break;
        case 0x9D:
            beginString(State::OscString);
            break;
        default:
            // IND, NEL, HTS, RI, ST and the rest end whatever was going on.
            _state = State::Ground;
            _handler.execute(static_cast<unsigned char>(cp));
            break;
    }
}

template <class Handler>
void VtParser<Handler>::codepointOutsideGround(char32_t cp) {
    if (cp >= 0x80 && cp < 0xA0) {
        c1(cp);
        return;
    }
    switch (_state) {
        case State::Escape:
        case State::EscapeIntermediate:
            // Not a sequence after all: drop the escape, keep the character.
            _state = State::Ground;
            _handler.print(cp);
            break;
        case State::CsiEntry:
        case State::CsiIntermediate:
            _state = State::CsiIgnore;
            break;
        case State::DcsEntry:
        case State::DcsIntermediate:
            _state = State::DcsIgnore;
            break;
        default:
            break;
    }
}

// Parameters (digits, ';' and ':') of a CSI or DCS sequence, in a tight loop: they are most of
// a CSI sequence (SGR colours above all).
template <class Handler>
const unsigned char* VtParser<Handler>::csiParameters(const unsigned char* p,
                                                      const unsigned char* end) {
    int n = _seq.count;
    while (p < end) {
        const unsigned c = *p;
        if (c - '0' < 10u) {
            if (n == 0) {
                _seq.params[0] = -1;
                _seq.subParam[0] = false;
                n = 1;
            }
            if (!_seq.overflow) {
                int v = _seq.params[n - 1];
                v = v < 0 ? int(c - '0') : v * 10 + int(c - '0');
                _seq.params[n - 1] =
                    v > VtSequence::kMaxParamValue ? VtSequence::kMaxParamValue : v;
            }
        } else if (c == ';' || c == ':') {
            if (n == 0) {
                _seq.params[0] = -1;
                _seq.subParam[0] = false;
                n = 1;
            }
            if (n < VtSequence::kMaxParams) {
                _seq.params[n] = -1;
                _seq.subParam[n] = c == ':';
                ++n;
            } else {
                _seq.overflow = true;
            }
        } else {
            break;
        }
        ++p;
    }
    _seq.count = n;
    return p;
}

template <class Handler>
const unsigned char* VtParser<Handler>::feedControlState(const unsigned char* p,
                                                         const unsigned char* end) {
    if (isString()) return feedString(p, end);
    while (p < end && _state != State::Ground) {
        if (isString()) return p;
        if ((_state == State::CsiEntry || _state == State::DcsEntry) && _utf8PendingLength == 0) {
            // Digits and separators; what follows them is handled below.
            p = csiParameters(p, end);
            if (p == end) break;
            const unsigned char f = *p;
            if (_state == State::CsiEntry && f >= 0x40 && f <= 0x7E) {
                ++p;
                _state = State::Ground;
                _handler.csiDispatch(_seq, f);
                continue;
            }
        }
        const unsigned char c = *p;
        if (c >= 0x80 || _utf8PendingLength != 0) {
            char32_t cp;
            if (nextCodepoint(p, end, cp)) codepointOutsideGround(cp);
            continue;
        }
        ++p;
        if (c < 0x20) {
            if (c == CAN || c == SUB)
                _state = State::Ground;
            else if (c == ESC)
                beginSequence(State::Escape);
            else
                _handler.execute(c);  // C0 controls act even in the middle of a sequence
            continue;
        }
        if (c == 0x7F) continue;
        switch (_state) {
            case State::Escape:
                if (c < 0x30) {
                    collect(c);
                    _state = State::EscapeIntermediate;
                } else if (c == '[') {
                    beginSequence(State::CsiEntry);
                } else if (c == ']') {
                    beginString(State::OscString);
                } else if (c == 'P') {
                    beginSequence(State::DcsEntry);
                } else if (c == 'X' || c == '^' || c == '_') {
                    beginString(State::IgnoreString);
                } else {
                    _state = State::Ground;
                    _handler.escDispatch(_seq, c);
                }
                break;
            case State::EscapeIntermediate:
                if (c < 0x30) {
                    collect(c);
                } else {
                    _state = State::Ground;
                    _handler.escDispatch(_seq, c);
                }
                break;
            case State::CsiEntry:
            case State::DcsEntry: {
                const bool dcs = _state == State::DcsEntry;
                if (c >= 0x3C && c <= 0x3F) {
                    if (_seq.count == 0 && _seq.prefix == 0)
                        _seq.prefix = char(c);
                    else
                        _state = dcs ? State::DcsIgnore : State::CsiIgnore;
                } else if (c < 0x30) {
                    collect(c);
                    _state = dcs ? State::DcsIntermediate : State::CsiIntermediate;
                } else {
                    finalByte(c, dcs);
                }
                break;
            }
            case State::CsiIntermediate:
            case State::DcsIntermediate: {
                const bool dcs = _state == State::DcsIntermediate;
                if (c < 0x30) {
                    collect(c);
                } else if (c < 0x40) {
                    _state = dcs ? State::DcsIgnore : State::CsiIgnore;
                } else {
                    finalByte(c, dcs);
                }
                break;
            }
            case State::CsiIgnore:
                if (c >= 0x40) _state = State::Ground;
                break;
            default:
                _state = State::Ground;
                break;
        }
    }
    return p;
}

// OSC, DCS and the ignored strings: collect (or skip) bytes up to the terminator. BEL ends an OSC
// (xterm's form); ESC ends any string, and the escape sequence it starts (normally "\\") follows.
template <class Handler>
const unsigned char* VtParser<Handler>::feedString(const unsigned char* p,
                                                   const unsigned char* end) {
    const bool collect = _state == State::OscString || _state == State::DcsPassthrough;
    while (p < end) {
        if (*p >= 0x80 || _utf8PendingLength != 0) {
            char32_t cp;
            if (!nextCodepoint(p, end, cp)) continue;
            if (cp >= 0x80 && cp < 0xA0) {
                _stringEnd = p;
                c1(cp);
                return p;
            }
            if (collect && !_strOverflow) text::appendUtf8(_str, cp);
            continue;
        }
        // The plain part in one go.
        const unsigned char* q = p;
        while (q < end && *q >= 0x20 && *q != 0x7F && *q < 0x80) ++q;
        if (q != p) {
            if (collect && !_strOverflow) {
                if (_str.size() + size_t(q - p) > kMaxStringLength)
                    _strOverflow = true;
                else
                    _str.append(reinterpret_cast<const char*>(p), size_t(q - p));
            }
            p = q;
            continue;
        }
        const unsigned char c = *p++;
        if (c == BEL) {
            if (_state == State::OscString) {
                _stringEnd = p;
                endString(true);
                return p;
            }
        } else if (c == ESC) {
            _stringEnd = p < end && *p == '\\' ? p + 1 : p;
            endString(false);
            beginSequence(State::Escape);
            return p;
        } else if (c == CAN || c == SUB) {
            _state = State::Ground;  // cancelled: nothing is dispatched
            return p;
        }
        // Other controls inside a string are ignored.
    }
    return p;
}

template <class Handler>
void VtParser<Handler>::endString(bool bell) {
    const State s = _state;
    _state = State::Ground;
    if (_strOverflow) return;  // too long to trust: dropped whole
    if (s == State::OscString)
        _handler.oscDispatch(std::string_view(_str), bell);
    else if (s == State::DcsPassthrough)
        _handler.dcsDispatch(_seq, _dcsFinal, std::string_view(_str));
}

}  // namespace pellwyn::term
