// The text handed on from the engine's reading of a program's output must be, write for write
// and cut at the places where the engine saw a string end, exactly what the UTF-8 decoder alone
// gives: on recorded programs and on streams with malformed sequences, code points cut between
// writes and 8-bit character sets, however they are cut.

#include "core/terminal/output_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace pellwyn::term {
namespace {

// Feeds `data` in pieces cut at `cuts` and compares every write's text with the decoder's.
void expectSameText(const std::string& data, const std::vector<size_t>& cuts,
                    const std::string& name) {
    Terminal terminal(80, 24, 200);
    OutputText output;
    text::Utf8Decoder decoder;
    size_t at = 0;
    int raw = 0, decoded = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t end = i < cuts.size() ? cuts[i] : data.size();
        if (end <= at) continue;
        const std::string_view piece(data.data() + at, end - at);
        const std::string_view got = output.write(terminal, piece);
        // Cut where a string the engine reports (a prompt mark) can end: after any ASCII byte.
        std::vector<size_t> offsets;
        std::vector<std::string> wantPieces(1);
        for (size_t o = 1; o <= piece.size(); ++o)
            if (static_cast<unsigned char>(piece[o - 1]) < 0x80 && (o % 3 == 0 || o == 1)) {
                offsets.push_back(o);
                wantPieces.emplace_back();
            }
        size_t from = 0;
        for (size_t k = 0; k < offsets.size(); ++k) {
            decoder.decode(piece.substr(from, offsets[k] - from), wantPieces[k]);
            from = offsets[k];
        }
        decoder.decode(piece.substr(from), wantPieces.back());
        std::string want;
        for (const std::string& w : wantPieces) want += w;
        ASSERT_EQ(got, want) << name << ": write " << i << " at byte " << at;
        const std::vector<std::string_view>& pieces = output.cut(offsets);
        ASSERT_EQ(pieces.size(), wantPieces.size()) << name;
        for (size_t k = 0; k < pieces.size(); ++k)
            ASSERT_EQ(pieces[k], wantPieces[k]) << name << ": write " << i << ", piece " << k;
        (got.data() == piece.data() ? raw : decoded) += 1;
        at = end;
    }
    std::string tail;
    decoder.finish(tail);
    EXPECT_EQ(output.finish(terminal), tail) << name;
}

std::vector<size_t> randomCuts(size_t size, std::mt19937& rng, size_t maxPiece) {
    std::uniform_int_distribution<size_t> piece(1, maxPiece);
    std::vector<size_t> cuts;
    for (size_t at = piece(rng); at < size; at += piece(rng)) cuts.push_back(at);
    return cuts;
}

TEST(OutputText, SameAsTheDecoderOnRecordedPrograms) {
    namespace fs = std::filesystem;
    std::mt19937 rng(7);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(PELLWYN_TEST_DATA_DIR)) {
        if (entry.path().extension() != ".bin") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        ++files;
        for (const size_t maxPiece : {size_t(1), size_t(7), size_t(300), size_t(64 * 1024)})
            expectSameText(
                data, randomCuts(data.size(), rng, maxPiece),
                entry.path().filename().string() + " pieces <= " + std::to_string(maxPiece));
    }
    EXPECT_GT(files, 0);
}

TEST(OutputText, SameAsTheDecoderWhereTheBytesAreNotWholeUtf8) {
    const std::string cases[] = {
        "plain ascii\r\n",
        "caf\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80\r\n",  // whole code points
        "\xEF\xBF\xBD is a real replacement character\r\n",
        "stray \x80 continuation, lone \xC3 lead, \xE6\xBC truncated\r\n",
        "overlong \xC0\xAF, surrogate \xED\xA0\x80, too large \xF4\x90\x80\x80\r\n",
        "\x1B]0;title \xC3 bad\x07 then \xC3\xA9\r\n",  // inside an operating system command
        "\x1B[31\xC3\xA9m in a control sequence\r\n",   // a code point inside CSI
        "\x1B)0\x1B~ \xE1\xE2\xE3 eight-bit set \x1B}\xC3\xA9",  // GR invoked, then released
        "C1 as UTF-8: \xC2\x9B"
        "31m red \xC2\x9B"
        "0m\r\n",
        "ends in a cut code point \xF0\x9F\x98",
    };
    std::mt19937 rng(11);
    for (const std::string& data : cases) {
        // Every single cut, then random pieces.
        for (size_t cut = 0; cut <= data.size(); ++cut) expectSameText(data, {cut}, data);
        for (int round = 0; round < 50; ++round)
            expectSameText(data, randomCuts(data.size(), rng, 5), data);
    }
    // All of them one after the other through one engine, in random pieces.
    std::string all;
    for (const std::string& data : cases) all += data;
    for (int round = 0; round < 200; ++round)
        expectSameText(all, randomCuts(all.size(), rng, 9), "all cases");
}

TEST(OutputText, ValidUtf8IsHandedOnWithoutACopy) {
    Terminal terminal(80, 24, 200);
    OutputText output;
    const std::string text = "caf\xC3\xA9 \xE6\xBC\xA2\r\n";
    EXPECT_EQ(output.write(terminal, text).data(), text.data());
    // A code point cut at the end is held back and joins the next write's text.
    const std::string first = "x\xE6\xBC", second = "\xA2y";
    const std::string_view head = output.write(terminal, first);
    EXPECT_EQ(head, "x");
    EXPECT_EQ(head.data(), first.data());
    EXPECT_EQ(output.write(terminal, second), "\xE6\xBC\xA2y");
    EXPECT_EQ(output.write(terminal, text).data(), text.data());
}

}  // namespace
}  // namespace pellwyn::term
