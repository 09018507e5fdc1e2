#pragma once
// UTF-8 for the whole program: the table that says what each lead byte announces, decoding one
// code point, and encoding one. The streaming decoder (utf8_decoder.h) and the terminal engine's
// parser both decode with these; the engine, selection and command capture encode with them.
//
// Malformed input decodes the way the Unicode standard recommends ("maximal subparts"): a lead
// byte and the continuation bytes that fit it become one U+FFFD, and the byte that broke the
// sequence starts afresh.

#include <cstdint>
#include <string>

namespace pellwyn::text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// What a byte announces as the first of a sequence: the continuation bytes that follow (0 for
// ASCII and for bytes that can never lead: continuation bytes, C0/C1 overlong leads, F5..FF) and
// the allowed range of the first continuation byte, narrowed for the leads that could otherwise
// form an overlong encoding (E0, F0), a surrogate (ED) or a code point above U+10FFFF (F4). A
// byte that cannot lead has an empty range (low > high).
struct Utf8Lead {
    unsigned char need;
    unsigned char low;
    unsigned char high;
};

struct Utf8LeadTable {
    Utf8Lead entries[256];
    constexpr Utf8LeadTable() : entries() {
        for (int b = 0; b < 256; ++b) {
            Utf8Lead& e = entries[b];
            e = Utf8Lead{0, 0xFF, 0x00};
            if (b >= 0xC2 && b <= 0xDF) e = Utf8Lead{1, 0x80, 0xBF};
            if (b >= 0xE0 && b <= 0xEF) e = Utf8Lead{2, 0x80, 0xBF};
            if (b >= 0xF0 && b <= 0xF4) e = Utf8Lead{3, 0x80, 0xBF};
            if (b == 0xE0) e.low = 0xA0;
            if (b == 0xED) e.high = 0x9F;
            if (b == 0xF0) e.low = 0x90;
            if (b == 0xF4) e.high = 0x8F;
        }
    }
    constexpr const Utf8Lead& operator[](unsigned char b) const { return entries[b]; }
};

inline constexpr Utf8LeadTable kUtf8Leads;

constexpr bool isUtf8Continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Whether `byte` may stand at continuation position `index` (0-based) after `lead`.
constexpr bool utf8ContinuationFits(unsigned char lead, int index, unsigned char byte) {
    if (index == 0) return byte >= kUtf8Leads[lead].low && byte <= kUtf8Leads[lead].high;
    return isUtf8Continuation(byte);
}

// The general case of decodeUtf8: any lead byte, any room left.
[[gnu::noinline]] inline int decodeUtf8Slow(const unsigned char* p, const unsigned char* end,
                                            char32_t& cp) {
    const unsigned char b = p[0];
    const Utf8Lead lead = kUtf8Leads[b];
    if (b < 0x80 || lead.need == 0) {
        cp = b < 0x80 ? b : kReplacementCharacter;
        return 1;
    }
    int k = 1;
    while (k <= lead.need && p + k < end && utf8ContinuationFits(b, k - 1, p[k])) ++k;
    if (k <= lead.need) {
        cp = kReplacementCharacter;
        return p + k == end ? 0 : k;
    }
    cp = b & (0x7F >> k);
    for (int i = 1; i < k; ++i) cp = (cp << 6) | (p[i] & 0x3F);
    return k;
}

// Decodes the code point at p (p < end). Returns the bytes it takes with `cp` set, U+FFFD for a
// malformed sequence (the bytes of its maximal subpart), or 0 when a well-formed start is cut
// off by `end` (the caller keeps those bytes until more arrive). Inlined for the parser's text
// loop: whole sequences are decoded without a table.
[[gnu::always_inline]] inline int decodeUtf8(const unsigned char* p, const unsigned char* end,
                                             char32_t& cp) {
    const unsigned char b = p[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    if (end - p >= 3) {
        if (b >= 0xC2 && b <= 0xDF && isUtf8Continuation(p[1])) {
            cp = (char32_t(b & 0x1F) << 6) | (p[1] & 0x3F);
            return 2;
        }
        if ((b & 0xF0) == 0xE0 && isUtf8Continuation(p[1]) && isUtf8Continuation(p[2])) {
            cp = (char32_t(b & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
            if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return 3;
        }
        if (end - p >= 4 && b >= 0xF0 && b <= 0xF4 && isUtf8Continuation(p[1]) &&
            isUtf8Continuation(p[2]) && isUtf8Continuation(p[3])) {
            cp = (char32_t(b & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
                 (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            if (cp >= 0x10000 && cp <= 0x10FFFF) return 4;
        }
    }
    return decodeUtf8Slow(p, end, cp);
}

// Writes the UTF-8 form of `cp` to `out` (room for four bytes) and returns its length. Values
// that are not Unicode scalar values (surrogates, above U+10FFFF) are written as U+FFFD.
inline int encodeUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCharacter;
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

inline void appendUtf8(std::string& out, char32_t cp) {
    char buf[4];
    out.append(buf, size_t(encodeUtf8(cp, buf)));
}

}  // namespace pellwyn::text
