#pragma once
// Small UTF-8 helpers shared by command capture and directory detection. Shell output reaches
// them already decoded into whole code points; a stray invalid byte is treated as a visible
// character, never as white space.

#include "core/text/utf8.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace pellwyn::capture::detail {

// White space as shells and most string libraries trim it: ASCII tab to carriage return and
// space, plus the Unicode spaces, line and paragraph separators and the byte-order mark.
inline bool isWhiteSpace(char32_t c) {
    if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes the code point of `s` that starts at `i`; `length` receives its byte count. A
// malformed or cut-off sequence yields U+FFFD.
inline char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    char32_t cp;
    const int n = text::decodeUtf8(bytes + i, bytes + s.size(), cp);
    length = n == 0 ? 1 : static_cast<std::size_t>(n);
    return n == 0 ? text::kReplacementCharacter : cp;
}

// Index of the first character that is not white space, or npos.
inline std::size_t findVisible(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (!isWhiteSpace(b)) return i;
            ++i;
            continue;
        }
        std::size_t length = 1;
        if (!isWhiteSpace(decodeAt(s, i, length))) return i;
        i += length;
    }
    return std::string_view::npos;
}

// The last character of `s` that is not white space, if any.
inline std::optional<char32_t> lastVisible(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        const auto b = static_cast<unsigned char>(s[end - 1]);
        if (b < 0x80) {
            if (!isWhiteSpace(b)) return b;
            --end;
            continue;
        }
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        std::size_t length = 1;
        const char32_t cp = decodeAt(s, start, length);
        if (start + length != end) return 0xFFFD;  // a broken sequence counts as visible
        if (!isWhiteSpace(cp)) return cp;
        end = start;
    }
    return std::nullopt;
}

}  // namespace pellwyn::capture::detail
