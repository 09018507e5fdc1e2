/*
 * Builds fixed-size benchmark texts from a seeded generator and stores them as reusable files. A
 * request for bytes seeds one generator, which first fills a vocabulary, then a pool of finished
 * lines, and then picks pool lines until the size is reached. Because that single generator is
 * passed by reference through every step, its number of draws and their order are part of the
 * output: adding, dropping or swapping one changes the bytes that follow. The pool does not depend
 * on the requested size, so a shorter text matches the start of a longer one up to its cut last
 * line.
 */
#include "common/workloads.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace pellwyn::bench {

namespace {

// Holds one 64-bit state that each draw advances once; unsigned wraparound is intended. It is used
// instead of the standard distributions, whose results may differ between library implementations.
class SplitMix64 {
  public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // n must not be zero. The modulo is part of the fixed output, so another way of reducing the
    // range would change every workload.
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    // Both ends are included, so between(1, 4) is 1 + below(4) and gives 1, 2, 3 or 4. Needs a <=
    // b.
    std::uint64_t between(std::uint64_t a, std::uint64_t b) { return a + below(b - a + 1); }

  private:
    std::uint64_t state_;
};

// Longer texts repeat lines from a pool of this size, so the cost of building lines stays
// constant. Changing it alters both the lines built and the later picks.
constexpr std::size_t kPoolLines = 20000;

// Lowercase letters are listed three times to weight the draw: they fill 78 of the 146 entries.
// Every entry is one byte and one column, which lets callers use a word's size as its width.
const std::string& asciiChars() {
    static const std::string chars = std::string("abcdefghijklmnopqrstuvwxyz") +
                                     "abcdefghijklmnopqrstuvwxyz" + "abcdefghijklmnopqrstuvwxyz" +
                                     "ABCDEFGHIJKLMNOPQRSTUVWXYZ" + "0123456789" +
                                     "_-.,:;/()[]{}<>=+*#@$%&!?'\"|~^`\\";
    return chars;
}

// Expects a valid code point, as surrogates and values above 0x10FFFF are not rejected. For
// example 0x4E00 takes the three-byte branch and becomes E4 B8 80.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Splits UTF-8 text into its characters.
std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        // A character is its first byte plus the continuation bytes (10xxxxxx) after it, so C3 A0
        // gives n = 2. Starting at 1 guarantees progress even on a stray continuation byte.
        std::size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        out.emplace_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// Split once into whole characters, because indexing the literal directly would pick single bytes
// of two-byte sequences.
const std::vector<std::string>& accented() {
    static const std::vector<std::string> chars = characters(
        "àáâãäåæçèéêëìíîïñòóôõöøùúûüýÿßÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÑÒÓÔÕÖØÙÚÛÜÝ"
        "āăąćčďđēėęěğīįıłńňōőœřśşšťūůűųźżžŁŚŻ");
    return chars;
}

const std::vector<std::string>& greekCyrillic() {
    static const std::vector<std::string> chars = characters(
        "αβγδεζηθικλμνξοπρστυφχψωΑΒΓΔΘΛΞΠΣΦΨΩабвгдежзийклмнопрстуфхцчшщъыьэюяАБВГДЖЗИЛПФЦЧШЩЮЯ");
    return chars;
}

// Column width of a line: mostly short and medium, about 10% wrapping.
std::size_t lineWidthTarget(SplitMix64& r) {
    const std::uint64_t x = r.below(100);
    // 5% of lines are empty, 55% have 10 to 80 columns, 30% have 81 to 120 and 10% have 121 to
    // 500.
    if (x < 5) return 0;
    if (x < 60) return r.between(10, 80);
    if (x < 90) return r.between(81, 120);
    return r.between(121, 500);
}

std::string asciiWord(SplitMix64& r) {
    const std::uint64_t n = r.between(1, 12);
    const std::string& chars = asciiChars();
    std::string word;
    for (std::uint64_t i = 0; i < n; ++i) word += chars[r.below(chars.size())];
    return word;
}

std::string asciiLine(SplitMix64& r, const std::vector<std::string>& vocab) {
    const std::size_t target = lineWidthTarget(r);
    std::string line;
    std::size_t w = 0;
    while (w < target) {
        const std::string& word = vocab[r.below(vocab.size())];
        if (!line.empty() || w > 0) line += ' ';
        line += word;
        // Counts the separator too, so the loop stops once the line has at least target - 1
        // characters. With target 10, words of 4 and 4 end at 9 characters, while 4 and 7 reach 12
        // and are cut to 10 below.
        w += word.size() + 1;
    }
    if (line.size() > target) line.resize(target);
    return line;
}

std::string sgr(SplitMix64& r) {
    const std::uint64_t kind = r.below(3);
    if (kind == 0) {  // 16 colours and attributes
        // Built on the first call without drawing from r, so the initialization does not shift the
        // sequence.
        static const std::vector<std::string> choices = [] {
            std::vector<std::string> c;
            for (int base : {30, 90, 40, 100}) {
                for (int i = 0; i < 8; ++i) c.push_back(std::to_string(base + i));
            }
            for (const char* a : {"1", "3", "4", "7", "22", "23", "24", "27", "39", "49", "0"}) {
                c.emplace_back(a);
            }
            return c;
        }();
        const std::uint64_t n = r.between(1, 2);
        std::string out = "\x1b[";
        for (std::uint64_t i = 0; i < n; ++i) {
            if (i) out += ';';
            out += choices[r.below(choices.size())];
        }
        return out + "m";
    }
    // Two draws in three are non-zero and choose the foreground (38); the rest choose the
    // background (48).
    const int layer = r.below(3) ? 38 : 48;
    if (kind == 1)
        return "\x1b[" + std::to_string(layer) + ";5;" + std::to_string(r.below(256)) + "m";
    // Drawn in separate statements because the evaluation order of operands within one +
    // expression is unspecified, which could swap the components between compilers.
    const std::uint64_t red = r.below(256);
    const std::uint64_t green = r.below(256);
    const std::uint64_t blue = r.below(256);
    return "\x1b[" + std::to_string(layer) + ";2;" + std::to_string(red) + ";" +
           std::to_string(green) + ";" + std::to_string(blue) + "m";
}

std::string colorLine(SplitMix64& r, const std::vector<std::string>& vocab) {
    const std::size_t target = lineWidthTarget(r);
    std::string out;
    std::size_t w = 0;
    std::uint64_t untilEscape = r.between(1, 4);
    while (w < target) {
        std::string word = vocab[r.below(vocab.size())];
        // Trims the last word to the columns left. Only words and spaces count towards w, never
        // escape bytes, so the visible width is exactly target, possibly ending in a space.
        word.resize(std::min(word.size(), std::max<std::size_t>(1, target - w)));
        if (--untilEscape == 0) {
            out += sgr(r);
            untilEscape = r.between(1, 4);
        }
        out += word;
        w += word.size();
        if (w < target) {
            out += ' ';
            ++w;
        }
    }
    return out + "\x1b[0m";
}

std::string cjkChar(SplitMix64& r) {
    const std::uint64_t x = r.below(10);
    std::string out;
    if (x < 6) {
        appendUtf8(out, static_cast<std::uint32_t>(r.between(0x4E00, 0x9FA5)));  // ideographs
    } else if (x < 8) {
        appendUtf8(out, static_cast<std::uint32_t>(r.between(0x3041, 0x3093)));  // hiragana
    } else {
        appendUtf8(out, static_cast<std::uint32_t>(r.between(0xAC00, 0xD7A3)));  // hangul
    }
    return out;
}

// Keeps the display width beside the text, since byte length says little about columns here: one
// ideograph is three bytes but two columns.
struct Word {
    std::string text;
    std::size_t columns;
};

Word utf8Word(SplitMix64& r) {
    const std::uint64_t x = r.below(100);
    // Drawn before the kind is examined, so even the ASCII branch, which draws its own length,
    // consumes it. Moving it into the branches would change all later output.
    std::uint64_t n = r.between(1, 8);
    std::string s;
    if (x < 30) {
        s = asciiWord(r);
        return {s, s.size()};
    }
    if (x < 60) {  // Latin words with accented letters mixed in
        static const std::string latin = "abcdefghijklmnopqrstuvwxyz";
        for (std::uint64_t i = 0; i < n; ++i) {
            if (r.below(3) == 0) {
                s += accented()[r.below(accented().size())];
            } else {
                s += latin[r.below(26)];
            }
        }
        return {s, n};
    }
    if (x < 75) {
        for (std::uint64_t i = 0; i < n; ++i) s += greekCyrillic()[r.below(greekCyrillic().size())];
        return {s, n};
    }
    if (x < 96) {
        n = r.between(1, 5);
        for (std::uint64_t i = 0; i < n; ++i) s += cjkChar(r);
        return {s, 2 * n};
    }
    n = r.between(1, 3);
    for (std::uint64_t i = 0; i < n; ++i) {
        appendUtf8(s, static_cast<std::uint32_t>(r.between(0x1F600, 0x1F64F)));
    }
    return {s, 2 * n};
}

std::string utf8Line(SplitMix64& r, const std::vector<Word>& vocab) {
    const std::size_t target = lineWidthTarget(r);
    std::string line;
    bool any = false;
    std::size_t w = 0;
    while (w < target) {
        const Word& word = vocab[r.below(vocab.size())];
        // Stops before a word that would not fit rather than cutting it, so no UTF-8 sequence is
        // split. The first word is accepted whatever its width: a 12-column word still goes on a
        // line with target 10.
        if (w + word.columns > target && any) break;
        if (any) line += ' ';
        line += word.text;
        any = true;
        w += word.columns + 1;
    }
    return line;
}

// The vocabulary must be complete before the first line, as both draw from the same generator. On
// return r is left where makeWorkload continues picking.
std::vector<std::string> buildPool(Workload workload, SplitMix64& r) {
    std::vector<std::string> pool;
    pool.reserve(kPoolLines);
    if (workload == Workload::Utf8) {
        std::vector<Word> vocab;
        for (int i = 0; i < 6000; ++i) vocab.push_back(utf8Word(r));
        for (std::size_t i = 0; i < kPoolLines; ++i) pool.push_back(utf8Line(r, vocab) + "\n");
        return pool;
    }
    std::vector<std::string> vocab;
    for (int i = 0; i < 4000; ++i) vocab.push_back(asciiWord(r));
    for (std::size_t i = 0; i < kPoolLines; ++i) {
        pool.push_back((workload == Workload::Ascii ? asciiLine(r, vocab) : colorLine(r, vocab)) +
                       "\n");
    }
    return pool;
}

std::uint64_t seedFor(Workload workload) {
    switch (workload) {
        case Workload::Ascii:
            return 0x7E57A5C11ULL;
        case Workload::Color:
            return 0xC0104C0104ULL;
        case Workload::Utf8:
            return 0x07F8C0DEULL;
    }
    return 0;
}

// Length of `text` without a UTF-8 sequence cut off at its end.
std::size_t withoutTruncatedTail(std::string_view text) {
    std::size_t i = text.size();
    // Three bytes back are enough, since a cut sequence has at most three bytes left. For "a" E4
    // B8, the second step back finds E4, which needs 3 bytes but has 2, so the result is 1; a
    // complete sequence is kept.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (length > back) i = text.size() - back;
        break;
    }
    return i;
}

}  // namespace

// The benchmarks and workloadFromName iterate over this list, so a new enum value must be added
// here to be reached.
const std::vector<Workload>& allWorkloads() {
    static const std::vector<Workload> all = {Workload::Ascii, Workload::Color, Workload::Utf8};
    return all;
}

const char* workloadName(Workload workload) {
    switch (workload) {
        case Workload::Ascii:
            return "ascii";
        case Workload::Color:
            return "color";
        case Workload::Utf8:
            return "utf8";
    }
    return "?";
}

std::optional<Workload> workloadFromName(std::string_view name) {
    for (Workload w : allWorkloads()) {
        if (name == workloadName(w)) return w;
    }
    return std::nullopt;
}

std::size_t workloadBytesFromEnv() {
    double mb = 30;
    if (const char* value = std::getenv("PELLWYN_BENCH_MB")) {
        char* end = nullptr;
        const double parsed = std::strtod(value, &end);
        // Text with no leading number, zero and negative values keep the default; "0.5" gives
        // 500000 bytes.
        if (end != value && parsed > 0) mb = parsed;
    }
    return static_cast<std::size_t>(mb * 1'000'000);
}

std::string makeWorkload(Workload workload, std::size_t bytes) {
    SplitMix64 r(seedFor(workload));
    const std::vector<std::string> pool = buildPool(workload, r);
    std::string out;
    out.reserve(bytes);
    while (out.size() < bytes) {
        const std::string& line = pool[r.below(pool.size())];
        if (out.size() + line.size() <= bytes) {
            out += line;
            continue;
        }
        // The last line is cut to fit, never inside a UTF-8 sequence or an escape, and padded
        // with dots to the exact size (the same steps, in the same order, as gen_data.py, so the
        // bytes stay identical to its files).
        const std::size_t room = bytes - out.size() - 1;
        // With 10 bytes left, room is 9 and the final newline takes the tenth. A plain line keeps
        // 9 characters; a colored one whose first escape is at offset 4 keeps 4 and gets 5 dots.
        std::string cut = line.substr(0, room);
        cut.resize(withoutTruncatedTail(cut));
        cut += '\n';
        cut.resize(std::min(cut.find('\x1b'), cut.size()));
        // Drops the newline added above when nothing was trimmed. After a trimmed UTF-8 tail it
        // fits and stays, so any dots form a line of their own.
        cut.resize(std::min(cut.size(), room));
        out += cut;
        out.append(room - cut.size(), '.');
        out += '\n';
    }
    return out;
}

std::optional<std::string> writeWorkloadFile(Workload workload, std::size_t bytes,
                                             const std::string& directory, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(directory, ec);
    const fs::path path = fs::path(directory) / (std::string(workloadName(workload)) + "-" +
                                                 std::to_string(bytes) + ".txt");
    // Name and size alone decide reuse, so delete existing files after changing the generator.
    if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == bytes) return path.string();
    const std::string data = makeWorkload(workload, bytes);
    // Written under a temporary name and renamed when complete, so an interrupted run leaves no
    // partial file under the final name. The inner scope closes the stream before the rename.
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!file) {
            if (error) *error = "cannot write " + temporary.string();
            return std::nullopt;
        }
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        if (error) *error = "cannot rename " + temporary.string() + ": " + ec.message();
        return std::nullopt;
    }
    return path.string();
}

std::string defaultWorkloadDirectory() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // The user id keeps users of a shared temporary directory from colliding on file names.
    const fs::path dir = base / ("pellwyn-bench-" + std::to_string(::getuid()));
    fs::create_directories(dir, ec);
    return dir.string();
}

}  // namespace pellwyn::bench
