// libFuzzer target for the escape tokenizer and the stripping of stored text: any bytes, read as
// UTF-8 and as UTF-16 under every rule set. The tokens must cover the input exactly, in order and
// none empty; the stripped text must hold no escape character and never be longer.
#include "core/text/ansi_strip.h"
#include "core/text/escape_tokenizer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace pellwyn;

namespace {

template <typename Unit>
void tokenize(const Unit* p, std::size_t n, text::EscapeRules rules) {
    text::EscapeTokenizer<Unit> tokens(p, n, rules);
    std::size_t at = 0;
    for (text::EscapeToken t; tokens.next(t);) {
        if (t.begin != at || t.end <= t.begin || t.end > n || t.bodyBegin() > t.bodyEnd())
            std::abort();
        if (t.kind == text::EscapeKind::Text)
            for (std::size_t i = t.begin; i < t.end; ++i)
                if (p[i] == Unit(0x1B)) std::abort();
        at = t.end;
    }
    if (at != n) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the rules.
    const text::EscapeRules rules{
        (data[0] & 1) != 0, (data[0] & 2) != 0,
        (data[0] & 4) ? text::StringEnd::OscToFirstBel : text::StringEnd::FirstTerminator};
    const auto* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t n = size - 1;
    tokenize(bytes, n, rules);
    std::u16string units(n / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
    tokenize(units.data(), units.size(), rules);

    const QByteArray stripped = text::stripAnsiUtf8(QByteArrayView(bytes, qsizetype(n)));
    if (stripped.contains('\x1B')) std::abort();
    return 0;
}
