#include "core/text/utf8_decoder.h"

#include "core/text/utf8.h"

#include <cstdint>
#include <cstring>

namespace pellwyn::text {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// One step of the fast path: the length of the sequence a byte starts, the range of the byte
// after it ([low, low + span]), and the pattern the third and fourth bytes must show (the third
// in the low eight bits). A byte that cannot start a sequence has length 0.
struct Step {
    unsigned char length;
    unsigned char low;
    unsigned char span;
    std::uint16_t mask;
    std::uint16_t value;
};

struct StepTable {
    Step entries[256];
    constexpr StepTable() : entries() {
        for (int b = 0; b < 256; ++b) {
            const auto lead = static_cast<unsigned char>(b);
            Step& step = entries[b];
            if (lead < 0x80) {
                step = Step{1, 0x00, 0xFF, 0, 0};  // the next byte may be anything
                continue;
            }
            const Utf8Lead info = kUtf8Leads[lead];
            const int need = info.need;
            if (need == 0) {
                step = Step{0, 0x00, 0x00, 0, 0};
                continue;
            }
            step.length = static_cast<unsigned char>(need + 1);
            step.low = info.low;
            step.span = static_cast<unsigned char>(info.high - info.low);
            step.mask = need == 1 ? 0 : need == 2 ? 0x00C0 : 0xC0C0;
            step.value = need == 1 ? 0 : need == 2 ? 0x0080 : 0x8080;
        }
    }
    constexpr const Step& operator[](unsigned char b) const { return entries[b]; }
};

constexpr StepTable kSteps;

inline bool isAscii8(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return (word & 0x8080808080808080ULL) == 0;
}

inline bool isAscii16(const unsigned char* p) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return ((a | b) & 0x8080808080808080ULL) == 0;
}

inline void append(std::string& out, const unsigned char* from, const unsigned char* to) {
    out.append(reinterpret_cast<const char*>(from), static_cast<size_t>(to - from));
}

}  // namespace

void Utf8Decoder::decode(std::string_view bytes, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();

    // A sequence held back from the previous slice is completed (or rejected) first.
    if (_pendingLength != 0) {
        const unsigned char lead = _pending[0];
        const int need = kUtf8Leads[lead].need;
        while (_pendingLength < need + 1) {
            if (p == end) return;  // still incomplete: keep waiting
            if (!utf8ContinuationFits(lead, _pendingLength - 1, *p)) {
                // The held bytes are a maximal subpart: one replacement, and the offending byte
                // is decoded afresh below.
                out.append(kReplacement, 3);
                _pendingLength = 0;
                break;
            }
            _pending[_pendingLength++] = *p++;
        }
        if (_pendingLength != 0) {
            out.append(reinterpret_cast<const char*>(_pending),
                       static_cast<size_t>(_pendingLength));
            _pendingLength = 0;
        }
    }

    out.reserve(out.size() + static_cast<size_t>(end - p));
    // Valid bytes are not copied one by one: [validStart, p) is appended in one go whenever a
    // replacement has to be written or the input ends.
    const unsigned char* validStart = p;
    while (p < end) {
        // Fast path: eight ASCII bytes at a time, otherwise one whole, well-formed sequence per
        // step, checked without branching on its length (text that mixes scripts and lengths
        // would mispredict every such branch).
        while (end - p >= 8) {
            if (isAscii8(p)) {
                p += 8;
                while (end - p >= 16 && isAscii16(p)) p += 16;
                continue;
            }
            const Step step = kSteps[p[0]];
            const unsigned next = p[1];
            const unsigned tail = unsigned(p[2]) | (unsigned(p[3]) << 8);
            const bool whole = (step.length != 0) & (unsigned(next - step.low) <= step.span) &
                               ((tail & step.mask) == step.value);
            if (!whole) break;
            p += step.length;
        }
        while (p < end && *p < 0x80) ++p;
        if (p == end) break;

        char32_t cp;
        const int length = decodeUtf8(p, end, cp);
        if (length == 0) {
            // Truncated by the end of this slice: hold the sequence for the next one.
            append(out, validStart, p);
            std::memcpy(_pending, p, static_cast<size_t>(end - p));
            _pendingLength = static_cast<int>(end - p);
            return;
        }
        // U+FFFD itself is EF BF BD; any other replacement stands for a malformed sequence (its
        // maximal subpart), and decoding resumes at the byte that broke it.
        if (cp == kReplacementCharacter && !(length == 3 && *p == 0xEF)) {
            append(out, validStart, p);
            out.append(kReplacement, 3);
            validStart = p + length;
        }
        p += length;
    }
    append(out, validStart, p);
}

void Utf8Decoder::finish(std::string& out) {
    if (_pendingLength != 0) {
        out.append(kReplacement, 3);
        _pendingLength = 0;
    }
}

}  // namespace pellwyn::text
