// The byte-level state machine (after the DEC/ANSI parser model: ground, escape, CSI, OSC, DCS and
// the ignored strings). Runs of printable ASCII in the ground state go straight to printAscii,
// which writes cells without any per-byte dispatch; everything else is handled byte by byte here.

#include "emulator.h"

#include "char_width.h"
#include "text/utf8.h"

#include <cstring>

namespace pellwyn::term {

namespace {
constexpr unsigned char ESC = 0x1B, BEL = 0x07, CAN = 0x18, SUB = 0x1A;

// The end of the run of printable ASCII (0x20..0x7E) at p, found eight bytes at a time.
inline const unsigned char* printableRunEnd(const unsigned char* p, const unsigned char* end) {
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
}  // namespace

void Emulator::write(std::string_view bytes) {
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    feed(p, p + bytes.size());
    events_->changed();
}

// Decodes the code point at p, joining it to the bytes held back from an earlier write. Returns
// false when the input ends inside a sequence (its bytes are held back for the next write).
// A sequence broken by a byte gives U+FFFD and leaves that byte to be read afresh.
const unsigned char* Emulator::holdPending(const unsigned char* p, const unsigned char* end) {
    std::memcpy(utf8Pending_, p, size_t(end - p));
    utf8PendingLength_ = int(end - p);
    return end;
}

bool Emulator::nextCodepoint(const unsigned char*& p, const unsigned char* end, char32_t& cp) {
    if (utf8PendingLength_ == 0) {
        const int length = text::decodeUtf8(p, end, cp);
        if (length > 0) {
            p += length;
            return true;
        }
        p = holdPending(p, end);
        return false;
    }
    while (p < end) {
        utf8Pending_[utf8PendingLength_++] = *p;
        const int length = text::decodeUtf8(utf8Pending_, utf8Pending_ + utf8PendingLength_, cp);
        if (length == 0) {
            ++p;
            continue;
        }
        if (length == utf8PendingLength_) ++p;
        utf8PendingLength_ = 0;
        return true;
    }
    return false;
}

void Emulator::clearSequence() {
    nParams_ = 0;
    paramOverflow_ = false;
    prefix_ = 0;
    nInter_ = 0;
    inter_[0] = inter_[1] = 0;
}

void Emulator::beginString(State s) {
    str_.clear();
    strOverflow_ = false;
    state_ = s;
}

void Emulator::feed(const unsigned char* p, const unsigned char* end) {
    while (p < end) {
        if (state_ != State::Ground) {
            p = feedControlState(p, end);
            continue;
        }
        if (utf8PendingLength_ != 0) {
            // A code point split across writes.
            char32_t cp;
            if (nextCodepoint(p, end, cp)) {
                if (cp >= 0x80 && cp < 0xA0)
                    c1(cp);
                else
                    print(cp);
            }
            continue;
        }
        // Fast path: a run of printable ASCII.
        const unsigned char* q = printableRunEnd(p, end);
        if (q != p) {
            printAscii(p, size_t(q - p));
            p = q;
            continue;
        }
        unsigned char b = *p;
        if (b < 0x20) {
            execute(b);
            ++p;
            continue;
        }
        if (b == 0x7F) {
            ++p;
            continue;
        }
        // Non-ASCII text: a run of whole code points printed in one go.
        p = printNonAscii(p, end);
    }
}

const unsigned char* Emulator::printNonAscii(const unsigned char* p, const unsigned char* end) {
    // The cursor, width and pen live in locals here: cell stores could otherwise alias them and
    // force a reload for every character.
    Cell* c = curLine().cells.data();
    int x = cx_;
    const int cols = cols_;
    const Cell pen = pen_;
    const bool slowAlways = modes_.insert;
    char32_t last = 0;
    int lastCol = lastCol_;
    auto sync = [&] {
        cx_ = x;
        if (last) {
            lastPrinted_ = last;
            lastCol_ = lastCol;
        }
        last = 0;
    };
    // Short ASCII stretches between non-ASCII characters (spaces, words of mixed-script text)
    // are printed here too; a longer run goes back to the ASCII fast path.
    // (Not while a character set translates ASCII: that is the general path's business.)
    const int asciiLimit = translating_ ? 0 : 16;
    int asciiRun = 0;
    while (p < end) {
        char32_t cp = *p;
        int w = 1;
        if (cp < 0x80) {
            if (cp < 0x20 || cp == 0x7F || ++asciiRun > asciiLimit) break;
            ++p;
        } else {
            asciiRun = 0;
            const int length = text::decodeUtf8(p, end, cp);
            if (length == 0) {
                sync();  // the start of a split sequence waits for the next write
                return holdPending(p, end);
            }
            p += length;
            if (cp < 0xA0) {
                sync();
                c1(cp);  // may leave the ground state
                return p;
            }
            w = charWidth(cp);
        }
        if (w == 0 || pendingWrap_ || slowAlways || (w == 2 && x >= cols - 1)) {
            sync();
            print(cp);  // marks, wrapping, insertion: the general path
            c = curLine().cells.data();
            x = cx_;
            lastCol = lastCol_;
            continue;
        }
        // Overwriting half of a wide character erases the other half.
        if ((c[x].attrs & kWideTrail) && x > 0) c[x - 1] = Cell{0, kDefaultColor, c[x - 1].bg};
        int after = x + w;
        if (after < cols && (c[after].attrs & kWideTrail))
            c[after] = Cell{0, kDefaultColor, c[after].bg};
        Cell t = pen;
        t.ch = cp;
        if (w == 2) {
            t.attrs |= kWideLead;
            c[x] = t;
            t.ch = 0;
            t.attrs = uint16_t(pen.attrs | kWideTrail);
            c[x + 1] = t;
        } else {
            c[x] = t;
        }
        last = cp;
        lastCol = x;
        x = after;
        if (x >= cols) {
            x = cols - 1;
            pendingWrap_ = modes_.autoWrap;
        }
    }
    sync();
    return p;
}

// C1 controls (as code points U+0080..U+009F) act anywhere, like their ESC forms.
void Emulator::c1(char32_t cp) {
    lastCol_ = -1;
    if (state_ == State::OscString || state_ == State::DcsPassthrough ||
        state_ == State::IgnoreString || state_ == State::DcsIgnore) {
        if (cp == 0x9C) {
            endString(false);
            return;
        }
        if (state_ == State::OscString || state_ == State::DcsPassthrough) endString(false);
    }
    switch (cp) {
        case 0x84:
            index();
            state_ = State::Ground;
            break;  // IND
        case 0x85:
            carriageReturn();
            index();
            state_ = State::Ground;
            break;  // NEL
        case 0x88:
            escDispatch('H');
            state_ = State::Ground;
            break;  // HTS
        case 0x8D:
            reverseIndex();
            state_ = State::Ground;
            break;  // RI
        case 0x90:
            clearSequence();
            state_ = State::DcsEntry;
            str_.clear();
            break;
        case 0x98:
        case 0x9E:
        case 0x9F:
            beginString(State::IgnoreString);
            break;
        case 0x9B:
            clearSequence();
            state_ = State::CsiEntry;
            break;
        case 0x9D:
            beginString(State::OscString);
            break;
        default:
            state_ = State::Ground;
            break;  // ST and the rest: end whatever was going on
    }
}

void Emulator::handleCodepointOutsideGround(char32_t cp) {
    if (cp >= 0x80 && cp < 0xA0) {
        c1(cp);
        return;
    }
    switch (state_) {
        case State::Escape:
        case State::EscapeIntermediate:
            // Not a sequence after all: drop the escape, keep the character.
            state_ = State::Ground;
            print(cp);
            break;
        case State::CsiEntry:
        case State::CsiIntermediate:
            state_ = State::CsiIgnore;
            break;
        case State::DcsEntry:
        case State::DcsIntermediate:
            state_ = State::DcsIgnore;
            break;
        default:
            break;
    }
}

const unsigned char* Emulator::feedControlState(const unsigned char* p, const unsigned char* end) {
    switch (state_) {
        case State::OscString:
        case State::DcsPassthrough:
        case State::DcsIgnore:
        case State::IgnoreString:
            return feedString(p, end);
        default:
            break;
    }
    while (p < end && state_ != State::Ground) {
        if (state_ == State::OscString || state_ == State::DcsPassthrough ||
            state_ == State::DcsIgnore || state_ == State::IgnoreString)
            return p;
        if (state_ == State::CsiEntry && utf8PendingLength_ == 0) {
            // Parameters are most of a CSI sequence (SGR colours above all): take them in a
            // tight loop, and dispatch at once when the final byte follows.
            p = csiParameters(p, end);
            if (p == end) break;
            unsigned char f = *p;
            if (f >= 0x40 && f <= 0x7E) {
                ++p;
                state_ = State::Ground;
                csiDispatch(f);
                continue;
            }
        }
        unsigned char c = *p;
        if (c >= 0x80 || utf8PendingLength_ != 0) {
            char32_t cp;
            if (nextCodepoint(p, end, cp)) handleCodepointOutsideGround(cp);
            continue;
        }
        ++p;
        if (c < 0x20) {
            if (c == CAN || c == SUB) {
                state_ = State::Ground;
            } else if (c == ESC) {
                clearSequence();
                state_ = State::Escape;
            } else {
                execute(c);  // C0 controls act even in the middle of a sequence
            }
            continue;
        }
        if (c == 0x7F) continue;
        switch (state_) {
            case State::Escape:
                if (c < 0x30) {
                    inter_[0] = char(c);
                    nInter_ = 1;
                    state_ = State::EscapeIntermediate;
                } else if (c == '[') {
                    clearSequence();
                    state_ = State::CsiEntry;
                } else if (c == ']') {
                    beginString(State::OscString);
                } else if (c == 'P') {
                    clearSequence();
                    str_.clear();
                    state_ = State::DcsEntry;
                } else if (c == 'X' || c == '^' || c == '_') {
                    beginString(State::IgnoreString);
                } else {
                    state_ = State::Ground;
                    escDispatch(c);
                }
                break;
            case State::EscapeIntermediate:
                if (c < 0x30) {
                    if (nInter_ < 2) inter_[nInter_++] = char(c);
                } else {
                    state_ = State::Ground;
                    escDispatch(c);
                }
                break;
            case State::CsiEntry:
            case State::DcsEntry: {
                bool dcs = state_ == State::DcsEntry;
                if (c >= '0' && c <= '9') {
                    if (nParams_ == 0) {
                        params_[0] = -1;
                        subParam_[0] = false;
                        nParams_ = 1;
                    }
                    if (!paramOverflow_) {
                        int& v = params_[nParams_ - 1];
                        v = v < 0 ? c - '0' : v * 10 + (c - '0');
                        if (v > kMaxParamValue) v = kMaxParamValue;
                    }
                } else if (c == ';' || c == ':') {
                    if (nParams_ == 0) {
                        params_[0] = -1;
                        subParam_[0] = false;
                        nParams_ = 1;
                    }
                    if (nParams_ < kMaxParams) {
                        params_[nParams_] = -1;
                        subParam_[nParams_] = c == ':';
                        ++nParams_;
                    } else {
                        paramOverflow_ = true;  // the rest is dropped
                    }
                } else if (c >= 0x3C && c <= 0x3F) {
                    if (nParams_ == 0 && prefix_ == 0)
                        prefix_ = char(c);
                    else
                        state_ = dcs ? State::DcsIgnore : State::CsiIgnore;
                } else if (c < 0x30) {
                    inter_[0] = char(c);
                    nInter_ = 1;
                    state_ = dcs ? State::DcsIntermediate : State::CsiIntermediate;
                } else if (dcs) {
                    dcsFinal_ = char(c);
                    beginString(State::DcsPassthrough);
                } else {
                    state_ = State::Ground;
                    csiDispatch(c);
                }
                break;
            }
            case State::CsiIntermediate:
            case State::DcsIntermediate: {
                bool dcs = state_ == State::DcsIntermediate;
                if (c < 0x30) {
                    if (nInter_ < 2) inter_[nInter_++] = char(c);
                } else if (c < 0x40) {
                    state_ = dcs ? State::DcsIgnore : State::CsiIgnore;
                } else if (dcs) {
                    dcsFinal_ = char(c);
                    beginString(State::DcsPassthrough);
                } else {
                    state_ = State::Ground;
                    csiDispatch(c);
                }
                break;
            }
            case State::CsiIgnore:
                if (c >= 0x40) state_ = State::Ground;
                break;
            default:
                state_ = State::Ground;
                break;
        }
    }
    return p;
}

const unsigned char* Emulator::csiParameters(const unsigned char* p, const unsigned char* end) {
    int n = nParams_;
    while (p < end) {
        unsigned c = *p;
        if (c - '0' < 10u) {
            if (n == 0) {
                params_[0] = -1;
                subParam_[0] = false;
                n = 1;
            }
            if (!paramOverflow_) {
                int v = params_[n - 1];
                v = v < 0 ? int(c - '0') : v * 10 + int(c - '0');
                params_[n - 1] = v > kMaxParamValue ? kMaxParamValue : v;
            }
        } else if (c == ';' || c == ':') {
            if (n == 0) {
                params_[0] = -1;
                subParam_[0] = false;
                n = 1;
            }
            if (n < kMaxParams) {
                params_[n] = -1;
                subParam_[n] = c == ':';
                ++n;
            } else {
                paramOverflow_ = true;
            }
        } else {
            break;
        }
        ++p;
    }
    nParams_ = n;
    return p;
}

// OSC, DCS and the ignored strings: collect (or skip) bytes up to the terminator. BEL ends an OSC
// (xterm's form); ESC ends any string, and the escape sequence it starts (normally "\\") follows.
const unsigned char* Emulator::feedString(const unsigned char* p, const unsigned char* end) {
    const bool collect = state_ == State::OscString || state_ == State::DcsPassthrough;
    while (p < end) {
        if (*p >= 0x80 || utf8PendingLength_ != 0) {
            char32_t cp;
            if (!nextCodepoint(p, end, cp)) continue;
            if (cp >= 0x80 && cp < 0xA0) {
                c1(cp);
                return p;
            }
            if (collect && !strOverflow_) text::appendUtf8(str_, cp);
            continue;
        }
        // Scan the plain part in one go.
        const unsigned char* q = p;
        while (q < end && *q >= 0x20 && *q != 0x7F && *q < 0x80) ++q;
        if (q != p) {
            if (collect && !strOverflow_) {
                if (str_.size() + size_t(q - p) > kMaxStringLength)
                    strOverflow_ = true;
                else
                    str_.append(reinterpret_cast<const char*>(p), size_t(q - p));
            }
            p = q;
            continue;
        }
        unsigned char c = *p++;
        if (c == BEL) {
            if (state_ == State::OscString) {
                endString(true);
                return p;
            }
        } else if (c == ESC) {
            endString(false);
            clearSequence();
            state_ = State::Escape;
            return p;
        } else if (c == CAN || c == SUB) {
            state_ = State::Ground;  // cancelled: nothing is dispatched
            return p;
        }
        // Other controls inside a string are ignored.
    }
    return p;
}

void Emulator::endString(bool bell) {
    State s = state_;
    state_ = State::Ground;
    if (strOverflow_) return;  // too long to trust: dropped whole
    if (s == State::OscString)
        oscDispatch(bell);
    else if (s == State::DcsPassthrough)
        dcsDispatch();
}

}  // namespace pellwyn::term
