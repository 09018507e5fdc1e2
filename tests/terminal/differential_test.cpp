// The engine against libvterm's screen layer as an oracle: recorded pty streams of real
// full-screen programs and random streams of sequences are fed to both, and the screen text (and
// cursor) must match after every chunk.
//
// Where the two differ because of libvterm's own faults, the random generator leaves the
// construct out; the list, with reasons, is kLibvtermFaults below.

#include "core/terminal/terminal.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace pellwyn::term {
namespace {

// Constructs the random streams avoid, because libvterm 0.1.x differs from xterm there:
[[maybe_unused]] constexpr const char* kLibvtermFaults[] = {
    // Overwriting one half of a wide character leaves libvterm with a width-2 cell holding the
    // new character (xterm and the engine erase the other half). Wide characters therefore only
    // appear in streams that write text on freshly erased lines ("\r\n\e[J" first) and
    // erase only whole lines or the whole screen (no ICH, DCH, ECH, IRM, scroll regions or
    // partial erases).
    "overwriting half of a wide character",
    // After a wide character printed into the last two columns, libvterm leaves the cursor on
    // the wide character's first cell (columns - 2) instead of the last column with a pending
    // wrap, so BS, relative moves and erases that follow land one column off. The generator
    // follows such text with an absolute position (CR, CRLF or CUP) only.
    "wide character at the right margin followed by a relative move",
    // With G0 set to DEC line drawing, libvterm stops translating ASCII that follows a non-ASCII
    // character in the same run of text. Streams use either line drawing or non-ASCII text.
    "DEC line drawing mixed with non-ASCII text",
    // DECSTBM with top >= bottom homes the cursor in libvterm; xterm ignores the sequence.
    // Generated margins are always valid.
    "invalid DECSTBM",
    // With auto-wrap off, libvterm still wraps a wide character that does not fit at the right
    // margin (the engine puts it in the last two columns). Wide-text streams keep auto-wrap on.
    "wide character at the margin without auto-wrap",
    // IL and DL leave the cursor column alone in libvterm; xterm moves it to the left margin.
    // Generated IL/DL come after a carriage return.
    "IL/DL cursor column",
    // libvterm has one saved cursor for both screens; xterm keeps one per screen (and 1049
    // saves the main screen's). Generated streams save and restore only on the main screen and
    // enter the alternate screen only from the main one.
    "DECSC/DECRC on the alternate screen",
    // CUU and CUD ignore the top/bottom margins in libvterm unless origin mode is on; xterm
    // stops at a margin whenever the cursor starts inside the region. Generated only without
    // margins.
    "CUU/CUD with margins",
    // DECSC/DECRC do not save the character sets in libvterm. Saves and restores are generated
    // with G0 set to ASCII.
    "character sets in the saved cursor",
    // Turning auto-wrap off leaves libvterm's pending wrap in place, so the next character still
    // wraps; xterm overwrites the last column. Generated after a carriage return.
    "DECAWM reset with a pending wrap",
    // A pending wrap survives LF, IND, RI, EL, ED, ECH, ICH and DCH in libvterm, so the next
    // character still wraps; in xterm these end it (HT keeps it in both). Generated after
    // a step left and right.
    "pending wrap across LF/IND/RI and the line edits (EL, ED, ECH, ICH, DCH)",
    // CNL and CPL ignore the top/bottom margins in libvterm (xterm stops at them like CUD/CUU).
    "CNL/CPL with margins",
    // Restoring a cursor saved in another origin mode: libvterm and xterm clamp differently.
    // Generated saves and restores happen with origin mode off.
    "DECSC/DECRC across origin mode changes",
    // ICH and DCH do nothing in libvterm when the cursor is outside the top/bottom margins
    // (they only depend on the left/right margins). Generated only without margins.
    "ICH/DCH outside the scroll region",
    // A combining mark on a character in the last column (pending wrap) goes to the start of
    // the next line in libvterm; xterm and the engine join it to that character.
    "combining mark at the right margin",
    // A combining mark after a cursor movement becomes a cell of its own in libvterm; the engine
    // (like xterm) joins it to the character before the cursor. Marks follow a character.
    "combining mark after a cursor movement",
    // 0x5F in the DEC line-drawing set is a blank in xterm (and the engine); libvterm keeps the
    // underscore. Line-drawing streams print '^' in its place.
    "0x5F in DEC line drawing",
};

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class Oracle {
  public:
    Oracle(int cols, int rows) : rows_(rows), cols_(cols) {
        vt_ = vterm_new(rows, cols);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_enable_altscreen(screen_, 1);
        vterm_screen_reset(screen_, 1);
    }
    ~Oracle() { vterm_free(vt_); }
    void write(std::string_view s) { vterm_input_write(vt_, s.data(), s.size()); }
    std::string row(int r) const {
        std::string out;
        for (int c = 0; c < cols_; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
            if (cell.chars[0] == 0 || cell.chars[0] == uint32_t(-1)) {
                out.push_back(' ');
                continue;
            }
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) {
                // libvterm draws DEC line-drawing y/z as the slanted forms; xterm uses <= and >=.
                uint32_t ch = cell.chars[i] == 0x2A7D   ? 0x2264
                              : cell.chars[i] == 0x2A7E ? 0x2265
                                                        : cell.chars[i];
                appendUtf8(out, ch);
            }
            if (cell.width == 2) ++c;
        }
        return rtrim(out);
    }
    std::pair<int, int> cursor() const {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return {pos.row, pos.col};
    }
    int rows() const { return rows_; }

  private:
    VTerm* vt_;
    VTermScreen* screen_;
    int rows_, cols_;
};

// Compares both screens; on a difference returns a readable report.
std::string compare(const Terminal& t, const Oracle& o, bool withCursor) {
    std::ostringstream diff;
    int base = t.lineCount() - t.rows();
    for (int r = 0; r < t.rows(); ++r) {
        std::string mine = rtrim(t.lineText(base + r));
        std::string theirs = o.row(r);
        if (mine != theirs)
            diff << "row " << r << ":\n  engine:   [" << mine << "]\n  libvterm: [" << theirs
                 << "]\n";
    }
    if (withCursor && diff.str().empty()) {
        auto [row, col] = o.cursor();
        // libvterm's cursor after a wide character in the last two columns sits on its first
        // half (see kLibvtermFaults); the engine's is on the last column.
        const int cols = t.columns();
        if (row == t.cursorRow() && col == cols - 2 && t.cursorColumn() == cols - 1 &&
            (t.screenLine(row).cells[cols - 2].attrs & kWideLead))
            col = cols - 1;
        if (row != t.cursorRow() || col != t.cursorColumn())
            diff << "cursor: engine " << t.cursorRow() << "," << t.cursorColumn() << " libvterm "
                 << row << "," << col << "\n";
    }
    return diff.str();
}

std::string context(const std::string& data, size_t end) {
    size_t from = end > 120 ? end - 120 : 0;
    std::string out;
    for (size_t i = from; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == 0x1B)
            out += "\\e";
        else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else
            out.push_back(char(c));
    }
    return out;
}

// Feeds `data` to both in chunks and compares after each one. Returns "" when they agree.
std::string replay(const std::string& data, int cols, int rows, const std::vector<size_t>& cuts,
                   bool withCursor) {
    Terminal t(cols, rows, 1000);
    Oracle o(cols, rows);
    size_t pos = 0;
    for (size_t cut : cuts) {
        // Cuts fall between code points, as the decoder delivers them (libvterm 0.1.4 also
        // turns a UTF-8 sequence split across writes into U+FFFD).
        cut = std::min(cut, data.size());
        while (cut < data.size() && (static_cast<unsigned char>(data[cut]) & 0xC0) == 0x80) ++cut;
        if (cut <= pos) continue;
        std::string_view chunk(data.data() + pos, cut - pos);
        t.write(chunk);
        o.write(chunk);
        pos = cut;
        std::string d = compare(t, o, withCursor);
        if (!d.empty())
            return "after byte " + std::to_string(pos) + " (" + context(data, pos) + "):\n" + d;
    }
    return {};
}

// --- Recorded programs ----------------------------------------------------------------------

TEST(DifferentialTest, RecordedPrograms) {
    namespace fs = std::filesystem;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(PELLWYN_TEST_DATA_DIR)) {
        if (entry.path().extension() != ".bin") continue;
        std::string name = entry.path().stem().string();  // e.g. vim_80x24
        int cols = 0, rows = 0;
        ASSERT_EQ(std::sscanf(name.substr(name.rfind('_') + 1).c_str(), "%dx%d", &cols, &rows), 2)
            << name;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(data.empty()) << name;
        std::vector<size_t> cuts;
        for (size_t c = 97; c < data.size(); c += 97)
            cuts.push_back(c);  // cuts split escape sequences
        cuts.push_back(data.size());
        EXPECT_EQ(replay(data, cols, rows, cuts, true), "") << name;
        ++files;
    }
    EXPECT_GE(files, 5);
}

// --- Fixed cases ----------------------------------------------------------------------------

// Margins, erase and insert, scroll regions and wrap: the cases where libvterm and xterm 379
// leave the same screen and cursor (checked with xterm's printed screen and cursor report). Each
// starts from a fresh 80x24 screen. Left/right margins take part only where libvterm honours them
// (it does not stop the cursor, wrap or index at them).
TEST(DifferentialTest, FixedCasesWhereLibvtermAgreesWithXterm) {
    const std::string line(80, 'x');
    struct Case {
        const char* name;
        std::string input;
    };
    const Case cases[] = {
        {"margins: CR left of the margin goes to column 1", "\x1b[?69h\x1b[5;10s\x1b[1;2HAB\rC"},
        {"margins: LF at the bottom scrolls inside", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[24;6H\n"},
        {"margins: RI at the top scrolls inside", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[1;6H\x1bM"},
        {"margins: IL", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;5H\x1b[2L"},
        {"margins: DL", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;5H\x1b[2M"},
        {"margins: ICH", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;6H\x1b[2@"},
        {"margins: DCH", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;6H\x1b[2P"},
        {"margins: ICH outside", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;12H\x1b[2@"},
        {"margins: DCH outside", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;12H\x1b[2P"},
        {"margins: SU", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[2S"},
        {"margins: SD", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[2T"},
        {"margins: SU in a region", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;6r\x1b[2S"},
        {"margins: insert mode", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[4h\x1b[3;6HXY\x1b[4l"},
        {"margins: CUP in origin mode", "\x1b[?69h\x1b[5;10s\x1b[3;8r\x1b[?6h\x1b[2;3HX"},
        {"margins: DECLRMM off resets", "\x1b[?69h\x1b[5;10s\x1b[?69l\x1b[1;8HABCDEF"},
        {"margins: ECH ignores them", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;8H\x1b[5X"},
        {"margins: EL ignores them", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;8H\x1b[K"},
        {"margins: DECIC", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;6H\x1b[2'}"},
        {"margins: DECDC", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;6H\x1b[2'~"},
        {"DECIC", "\x1b#8\x1b[3;6H\x1b[2'}"},
        {"DECDC", "\x1b#8\x1b[3;6H\x1b[2'~"},
        {"ED below", "\x1b#8\x1b[12;40H\x1b[J"},
        {"ED above", "\x1b#8\x1b[12;40H\x1b[1J"},
        {"ED all", "\x1b#8\x1b[12;40H\x1b[2J"},
        {"EL right", "\x1b#8\x1b[5;40H\x1b[K"},
        {"EL left", "\x1b#8\x1b[5;40H\x1b[1K"},
        {"EL all", "\x1b#8\x1b[5;40H\x1b[2K"},
        {"ECH", "\x1b#8\x1b[5;40H\x1b[10X"},
        {"ECH past the end", "\x1b#8\x1b[5;75H\x1b[20X"},
        {"ICH", "\x1b#8\x1b[5;40H\x1b[3@"},
        {"DCH", "\x1b#8\x1b[5;40H\x1b[3P"},
        {"DCH past the end", "\x1b#8\x1b[5;70H\x1b[30P"},
        {"IL in a region", "\x1b#8\x1b[5;10r\x1b[7;1H\x1b[2L"},
        {"DL in a region", "\x1b#8\x1b[5;10r\x1b[7;1H\x1b[2M"},
        {"IL below the region", "\x1b#8\x1b[5;10r\x1b[12;1H\x1b[2L"},
        {"insert mode pushes text", "abcdef\x1b[1;3H\x1b[4hXY\x1b[4l"},
        {"region: LF at the bottom scrolls", "1\r\n2\r\n3\r\n4\r\n5\r\n6\x1b[2;5r\x1b[5;1H\nX"},
        {"region: RI at the top scrolls down", "1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[2;1H\x1bMX"},
        {"region: SU", "1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[S"},
        {"region: SD", "1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[2T"},
        {"region: LF below the region at the screen bottom", "1\x1b[2;4r\x1b[24;1H\nX"},
        {"region: origin mode CUP", "\x1b[5;10r\x1b[?6h\x1b[2;2HX"},
        {"region: origin mode CUP clamped", "\x1b[5;10r\x1b[?6h\x1b[20;2HX"},
        {"region: IND and NEL",
         "1\r\n2\r\n3\x1b[1;3r\x1b[3;2H\x1b"
         "DA\x1b"
         "EB"},
        {"region: DECSTBM homes the cursor", "\x1b[10;10H\x1b[5;10rX"},
        {"wrap: pending then a character", line + "Y"},
        {"wrap: pending then CR", line + "\rY"},
        {"wrap: pending then BS", line + "\bY"},
        {"wrap: autowrap off overwrites", "\x1b[?7l" + std::string(85, 'x') + "Y"},
        {"wrap: at the bottom scrolls", "\x1b[24;1H" + std::string(81, 'x')},
        {"wrap: at the bottom of a region scrolls it", "\x1b[3;5r\x1b[5;1H" + std::string(81, 'y')},
        {"wrap: pending then CUP", line + "\x1b[3;3HY"},
        {"wrap: pending then TAB keeps it", line + "\tY"},
    };
    for (const Case& c : cases) {
        Terminal t(80, 24, 1000);
        Oracle o(80, 24);
        t.write(c.input);
        o.write(c.input);
        EXPECT_EQ(compare(t, o, true), "") << c.name;
    }
}

// --- Random streams -------------------------------------------------------------------------

class StreamGenerator {
    // Left and right again: ends a pending wrap the same way in both (see kLibvtermFaults).
    inline static const std::string kDropWrap = "\x1b[D\x1b[C";

  public:
    enum class Kind { LineDrawing, NarrowText, WideText };
    StreamGenerator(uint32_t seed, Kind kind, int rows) : rng_(seed), kind_(kind), rows_(rows) {}

    std::string make(size_t pieces) {
        std::string s;
        for (size_t i = 0; i < pieces; ++i) piece(s);
        return s;
    }

  private:
    bool wide() const { return kind_ == Kind::WideText; }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    std::string num(int lo, int hi) { return std::to_string(pick(lo, hi)); }

    // Returns true when the text ends in a wide character.
    // Combining marks only go on characters known to be clear of the right margin: the text
    // must start at column 0 and the mark come within the first nine cells.
    bool text(std::string& s, bool fromLineStart) {
        static const uint32_t kWide[] = {0x4E2D, 0x6587, 0x5B57, 0xAC00, 0x3042, 0xFF21};
        static const uint32_t kNarrow[] = {0xE9, 0x3B1, 0x416, 0x2500, 0x2502};
        int n = pick(1, 12);
        bool wideLast = false;
        int cells = 0;
        for (int i = 0; i < n; ++i) {
            int k = kind_ == Kind::LineDrawing ? pick(0, 77) : pick(0, 99);
            if (kind_ == Kind::NarrowText && k >= 78 && k < 88) k = 90;
            if (k < 70) {
                const char c = char(pick(0x21, 0x7E));
                s.push_back(kind_ == Kind::LineDrawing && c == '_' ? '^' : c);
                wideLast = false;
                ++cells;
            } else if (k < 78) {
                s.push_back(' ');
                wideLast = false;
                ++cells;
            } else if (k < 88) {
                appendUtf8(s, kWide[pick(0, 5)]);
                wideLast = true;
                cells += 2;
            } else if (k < 96) {
                appendUtf8(s, kNarrow[pick(0, 4)]);
                wideLast = false;
                ++cells;
            } else if (cells > 0 && fromLineStart && cells <= 9) {
                appendUtf8(s, 0x301);  // combining acute on the character before: keeps wideLast
            }
        }
        return wideLast;
    }

    void piece(std::string& s) {
        if (afterWide_) {
            afterWide_ = false;
            switch (pick(0, 2)) {
                case 0:
                    s += "\r";
                    return;
                case 1:
                    s += "\r\n";
                    return;
                default:
                    s += "\x1b[" + num(0, 30) + ";" + num(0, 90) + "H";
                    return;
            }
        }
        switch (pick(0, 40)) {
            case 0:
                s += "\r\n";
                break;
            case 1:
                s += kDropWrap + "\n";
                break;
            case 2:
                s += "\r";
                break;
            case 3:
                s += "\b";
                break;
            case 4:
                s += kDropWrap + "\t";
                break;
            case 5:
                s += "\x1b[" + num(0, 30) + ";" + num(0, 90) + "H";
                break;
            case 6:  // libvterm's CUU/CUD pass the margins outside origin mode
                s += "\x1b[" + num(0, 5) + "ABCD"[region_ ? pick(2, 3) : pick(0, 3)];
                break;
            // Partial erases may start on half of a wide character (see kLibvtermFaults).
            case 7:
                s += kDropWrap + "\x1b[" + (wide() ? "2" : num(0, 2)) + "J";
                break;
            case 8:
                s += kDropWrap + "\x1b[" + (wide() ? "2" : num(0, 2)) + "K";
                break;
            // libvterm ignores ICH/DCH outside the top/bottom margins.
            case 9:
                if (!region_ && !wide()) s += kDropWrap + "\x1b[" + num(0, 5) + "@";
                break;
            case 10:
                if (!region_ && !wide()) s += kDropWrap + "\x1b[" + num(0, 5) + "P";
                break;
            case 11:
                if (!wide()) s += kDropWrap + "\x1b[" + num(0, 5) + "X";
                break;
            // IL/DL move the cursor to the left margin (xterm); libvterm leaves it where it was.
            case 12:
                s += "\r\x1b[" + num(0, 4) + "L";
                break;
            case 13:
                s += "\r\x1b[" + num(0, 4) + "M";
                break;
            case 14: {
                // Below a scroll region text wraps onto its own line: none in wide streams.
                if (wide()) break;
                int top = pick(1, rows_ - 1), bottom = pick(top + 1, rows_ + 2);
                s += "\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r";
                region_ = !(top == 1 && bottom >= rows_);
                break;
            }
            case 15:
                s += "\x1b[r";
                region_ = false;
                break;
            case 16:
                s += "\x1b[" + num(0, 3) + "S";
                break;
            case 17:
                s += "\x1b[" + num(0, 3) + "T";
                break;
            case 18:
                s += kDropWrap + (pick(0, 1) ? "\x1b"
                                               "D"
                                             : "\x1bM");
                break;
            case 19:
                s += "\x1b"
                     "E";
                break;
            case 20:
                if (!alt_)
                    s += pick(0, 1) ? "\x1b[?6l\x1b(B\x1b"
                                      "7"
                                    : "\x1b[?6l\x1b(B\x1b"
                                      "8";
                break;
            case 21:
                s += "\x1b[" + num(0, 107) + ";" + num(0, 9) + "m";
                break;
            case 22:
                s += "\x1b[38;5;" + num(0, 255) + ";48;2;1;" + num(0, 255) + ";3m";
                break;
            case 23:
                s += pick(0, 1) && !wide() ? "\x1b[4h" : "\x1b[4l";
                break;
            case 24:
                // Without auto-wrap libvterm still wraps wide characters.
                // libvterm keeps a pending wrap when auto-wrap goes off: turn it off after CR.
                s += pick(0, 3) || kind_ == Kind::WideText ? "\x1b[?7h" : "\r\x1b[?7l";
                break;
            case 25:
                s += pick(0, 1) ? "\x1b[?6h" : "\x1b[?6l";
                break;
            case 26:
                alt_ = !alt_ && pick(0, 1);
                s += alt_ ? "\x1b[?6l\x1b(B\x1b[?1049h" : "\x1b[?6l\x1b(B\x1b[?1049l";
                break;
            case 27:
                s += "\x1b[" + num(0, 80) + "G";
                break;
            case 28:
                s += "\x1b[" + num(0, 30) + "d";
                break;
            case 29:
                s += pick(0, 1) ? "\x1bH" : "\x1b[" + num(0, 3) + "g";
                break;
            case 30:
                s += kDropWrap + "\x1b[" + num(0, 3) + "I";
                break;
            case 31:
                s += "\x1b[" + num(0, 3) + "Z";
                break;
            case 32:
                if (kind_ == Kind::LineDrawing) s += pick(0, 1) ? "\x1b(0" : "\x1b(B";
                break;
            // libvterm's CNL/CPL ignore the margins.
            case 33:
                if (!region_) s += "\x1b[" + num(0, 3) + "E";
                break;
            case 34:
                if (!region_) s += "\x1b[" + num(0, 3) + "F";
                break;
            case 35:
                s += "\x1b]2;title " + num(0, 9) + "\x07";
                break;
            default:
                bool fromLineStart = kind_ == Kind::WideText || pick(0, 2) == 0;
                if (kind_ == Kind::WideText)
                    s += "\r\n\x1b[J";
                else if (fromLineStart)
                    s += "\r";
                afterWide_ = text(s, fromLineStart);
                break;
        }
    }

    std::mt19937 rng_;
    Kind kind_;
    int rows_;
    bool alt_ = false;
    bool region_ = false;  // top/bottom margins narrower than the screen
    bool afterWide_ = false;
};

TEST(DifferentialTest, RandomStreams) {
    int failures = 0;
    for (uint32_t seed = 1; seed <= 1000 && failures < 3; ++seed) {
        const int cols = 10 + int(seed % 30), rows = 3 + int(seed % 12);
        StreamGenerator gen(seed, StreamGenerator::Kind(seed % 3), rows);
        std::string data = gen.make(300);
        std::mt19937 cutRng(seed);
        std::vector<size_t> cuts;
        for (size_t c = 0; c < data.size();) {
            c += std::uniform_int_distribution<size_t>(1, 64)(cutRng);
            cuts.push_back(c);
        }
        std::string d = replay(data, cols, rows, cuts, true);
        if (!d.empty()) {
            if (const char* dir = std::getenv("PELLWYN_DIFF_DUMP")) {  // for investigating
                std::ofstream(std::string(dir) + "/seed" + std::to_string(seed) + ".bin",
                              std::ios::binary)
                    << data;
            }
            ++failures;
            ADD_FAILURE() << "seed " << seed << " (" << cols << "x" << rows << ") " << d;
        }
    }
}

}  // namespace
}  // namespace pellwyn::term
