// A recorded vttest session (its VT420 menus: DECCRA, DECFRA, DECSERA, DECFRA inside left/right
// margins, DECIC/DECDC, DECBI/DECFI, cursor movement inside margins) replayed into the engine.
// The stored screens are xterm 379's, printed by xterm itself at the moment vttest waited for
// RETURN; data/record_vttest.py records both. vttest's questions (DA, DECRQSS) were answered by
// xterm during the recording; the engine's answers are ignored here.

#include "terminal_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pellwyn::term {
namespace {

using test::rtrim;

struct StoredScreen {
    size_t offset = 0;  // bytes of the stream written when xterm showed it
    std::vector<std::string> rows;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "@ OFFSET" lines, each followed by the screen's rows.
std::vector<StoredScreen> readScreens(const std::string& path, int rows) {
    std::vector<StoredScreen> screens;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("@ ", 0) != 0) continue;
        StoredScreen s;
        s.offset = std::stoul(line.substr(2));
        for (int r = 0; r < rows && std::getline(in, line); ++r) s.rows.push_back(rtrim(line));
        screens.push_back(std::move(s));
    }
    return screens;
}

TEST(VttestReplayTest, Vt420ScreensAsXtermShowedThem) {
    const std::string dir = PELLWYN_TEST_DATA_DIR;
    const std::string stream = readFile(dir + "/vttest_vt420_80x24.stream");
    const std::vector<StoredScreen> screens = readScreens(dir + "/vttest_vt420_80x24.screens", 24);
    ASSERT_FALSE(stream.empty());
    ASSERT_GE(screens.size(), 10u);

    test::RecordingEvents ev;
    Terminal t(80, 24, 100, &ev);
    size_t pos = 0;
    for (const StoredScreen& s : screens) {
        ASSERT_LE(s.offset, stream.size());
        ASSERT_EQ(s.rows.size(), 24u) << "screen at " << s.offset;
        // In small pieces, so that sequences are cut between writes too.
        for (; pos < s.offset; pos += std::min<size_t>(61, s.offset - pos))
            t.write(std::string_view(stream).substr(pos, std::min<size_t>(61, s.offset - pos)));
        const int base = t.lineCount() - t.rows();
        std::vector<std::string> mine;
        for (int r = 0; r < t.rows(); ++r) mine.push_back(rtrim(t.lineText(base + r)));
        // The last rows tell which test and step this is.
        EXPECT_EQ(mine, s.rows) << "at byte " << s.offset << ": " << s.rows[20] << " / "
                                << s.rows[21];
    }
}

}  // namespace
}  // namespace pellwyn::term
