// libFuzzer target for the paste encoder: any bytes, bracketed or not (the first byte decides).
// The result may hold no control character but tab and carriage return, no DEL, no C1 and no
// malformed UTF-8; bracketed, it is the start marker, that text and the end marker.
#include "core/terminal/input_encoder.h"
#include "core/text/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace pellwyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    term::Modes modes;
    modes.bracketedPaste = data[0] & 1;
    const std::string out = term::encodePaste(
        std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), modes);
    std::string_view body = out;
    if (modes.bracketedPaste) {
        if (!body.starts_with("\x1b[200~") || !body.ends_with("\x1b[201~")) std::abort();
        body = body.substr(6, body.size() - 12);
    }
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    const auto* end = p + body.size();
    while (p < end) {
        char32_t cp = 0;
        const int len = text::decodeUtf8(p, end, cp);
        if (len == 0) std::abort();  // cut off
        if (cp == text::kReplacementCharacter &&
            !(len == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBD))
            std::abort();  // malformed
        if ((cp < 0x20 && cp != '\t' && cp != '\r') || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F))
            std::abort();
        p += len;
    }
    return 0;
}
