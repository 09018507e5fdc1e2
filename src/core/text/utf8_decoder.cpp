#include "text/utf8_decoder.h"

#include <cstdint>
#include <cstring>

namespace pellwyn {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Number of continuation bytes a lead byte announces, or -1 for a byte that can never start a
// sequence (continuation bytes, C0/C1 overlong leads, F5..FF beyond U+10FFFF).
constexpr int continuationCount(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 1;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead >= 0xF0 && lead <= 0xF4) return 3;
    return -1;
}

// The first continuation byte is narrowed for the leads that could otherwise form an overlong
// encoding (E0, F0), a surrogate (ED) or a code point above U+10FFFF (F4); later ones are 80..BF.
constexpr bool continuationFits(unsigned char lead, int index, unsigned char byte) {
    if (index == 0) {
        switch (lead) {
            case 0xE0:
                return byte >= 0xA0 && byte <= 0xBF;
            case 0xED:
                return byte >= 0x80 && byte <= 0x9F;
            case 0xF0:
                return byte >= 0x90 && byte <= 0xBF;
            case 0xF4:
                return byte >= 0x80 && byte <= 0x8F;
            default:
                break;
        }
    }
    return (byte & 0xC0) == 0x80;
}

struct LeadInfo {
    unsigned char need;  // continuation bytes; 0 for a byte that cannot lead
    unsigned char low;   // allowed range of the first continuation byte
    unsigned char high;
};

struct LeadTable {
    LeadInfo entries[256];
    constexpr LeadTable() : entries() {
        for (int b = 0; b < 256; ++b) {
            const auto lead = static_cast<unsigned char>(b);
            const int need = continuationCount(lead);
            entries[b].need = static_cast<unsigned char>(need < 0 ? 0 : need);
            // An empty range (low > high) sends every byte that cannot lead to the slow path.
            entries[b].low = 0xFF;
            entries[b].high = 0x00;
            if (need > 0) {
                entries[b].low = 0x80;
                entries[b].high = 0xBF;
                for (int c = 0x80; c <= 0xBF; ++c) {
                    if (!continuationFits(lead, 0, static_cast<unsigned char>(c))) {
                        if (c == entries[b].low) {
                            ++entries[b].low;
                        } else if (c <= entries[b].high) {
                            entries[b].high = static_cast<unsigned char>(c - 1);
                            break;
                        }
                    }
                }
            }
        }
    }
    constexpr const LeadInfo& operator[](unsigned char b) const { return entries[b]; }
};

constexpr LeadTable kLeadTable;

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
            const int need = continuationCount(lead);
            if (need < 0) {
                step = Step{0, 0x00, 0x00, 0, 0};
                continue;
            }
            const LeadInfo info = kLeadTable[lead];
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
    if (pendingLength_ != 0) {
        const unsigned char lead = pending_[0];
        const int need = continuationCount(lead);
        while (pendingLength_ < need + 1) {
            if (p == end) return;  // still incomplete: keep waiting
            if (!continuationFits(lead, pendingLength_ - 1, *p)) {
                // The held bytes are a maximal subpart: one replacement, and the offending byte
                // is decoded afresh below.
                out.append(kReplacement, 3);
                pendingLength_ = 0;
                break;
            }
            pending_[pendingLength_++] = *p++;
        }
        if (pendingLength_ != 0) {
            out.append(reinterpret_cast<const char*>(pending_),
                       static_cast<size_t>(pendingLength_));
            pendingLength_ = 0;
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

        const unsigned char lead = *p;
        // Fast path for a whole, well-formed sequence with room to spare: one range check for
        // the first continuation byte, bit tests for the rest.
        if (end - p >= 4) {
            const LeadInfo info = kLeadTable[lead];
            const unsigned char c1 = p[1];
            if (c1 >= info.low && c1 <= info.high) {
                if (info.need == 1) {
                    p += 2;
                    continue;
                }
                if (info.need == 2 && (p[2] & 0xC0) == 0x80) {
                    p += 3;
                    continue;
                }
                if (info.need == 3 && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80) {
                    p += 4;
                    continue;
                }
            }
        }
        const int need = continuationCount(lead);
        if (need < 0) {
            append(out, validStart, p);
            out.append(kReplacement, 3);
            validStart = ++p;
            continue;
        }
        const unsigned char* q = p + 1;
        int got = 0;
        while (got < need && q < end && continuationFits(lead, got, *q)) {
            ++q;
            ++got;
        }
        if (got == need) {
            p = q;
            continue;
        }
        append(out, validStart, p);
        if (q == end) {
            // Truncated by the end of this slice: hold the sequence for the next one.
            std::memcpy(pending_, p, static_cast<size_t>(q - p));
            pendingLength_ = static_cast<int>(q - p);
            return;
        }
        // Broken by a byte that does not fit: the lead and the continuation bytes before it form
        // one maximal subpart and become one replacement; decoding resumes at that byte.
        out.append(kReplacement, 3);
        validStart = p = q;
    }
    append(out, validStart, p);
}

void Utf8Decoder::finish(std::string& out) {
    if (pendingLength_ != 0) {
        out.append(kReplacement, 3);
        pendingLength_ = 0;
    }
}

}  // namespace pellwyn
