#pragma once
// The engine behind Terminal: parser state, cursor, pen, modes and the two screen buffers.
// Private to the terminal library. The work is split by concern:
//   vt_parser.h     bytes -> parser states -> the events below (print / execute / dispatch)
//   print.cpp       runs of text written into cells
//   emulator.cpp    printing, C0 and C1 controls, cursor and scrolling primitives, escapes
//   csi.cpp         CSI sequences: cursor, erase, modes, SGR, reports
//   osc.cpp         OSC and DCS strings: title, directory, links, clipboard, colours, marks

#include "invariant.h"
#include "screen_buffer.h"
#include "terminal.h"
#include "vt_parser.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellwyn::term {

class Emulator {
  public:
    Emulator(int columns, int rows, int maxLines, TerminalEvents* events);

    void setEvents(TerminalEvents* events) { events_ = events ? events : &nullEvents_; }
    void setTheme(const Theme& t) { theme_ = t; }
    void write(std::string_view bytes);
    // With reflow (a window resize) wrapped lines of the main screen are wrapped again at the new
    // width; without (a column switch, which clears the screen) lines are cut or padded.
    void resize(int columns, int rows, bool reflow = true);
    void clearAll();

    // Read access for Terminal.
    const ScreenBuffer& buffer() const { return *buf_; }
    int columns() const { return cols_; }
    int rows() const { return rows_; }
    int maxLines() const { return maxLines_; }
    int cursorRow() const { return cy_; }
    int cursorColumn() const { return cx_; }
    const Modes& modes() const { return modes_; }
    const std::string& title() const { return title_; }
    const std::string& workingDirectoryUrl() const { return cwdUrl_; }
    std::string_view hyperlink(uint16_t id) const {
        return id > 0 && id <= links_.size() ? std::string_view(links_[id - 1])
                                             : std::string_view();
    }
    Color underlineColor(uint16_t id) const {
        return id > 0 && id <= linkUnderline_.size() ? linkUnderline_[id - 1] : kDefaultColor;
    }
    bool pendingWrap() const { return pendingWrap_; }

    // Limits that keep hostile input from growing memory without bound.
    static constexpr int kMaxCombining = 8;  // marks kept per cell
    static constexpr size_t kMaxLinks = 65535;
    static constexpr size_t kMaxLinkBytes = 4 << 20;  // URIs kept at once
    static constexpr size_t kMaxUriLength = 8192;

    // The cursor is on the screen, the scroll region within it, the tab stops as wide as the
    // screen (checked in debug builds when an operation that may change them ends).
    void checkInvariants() const {
        PELLWYN_INVARIANT(cx_ >= 0 && cx_ < cols_ && cy_ >= 0 && cy_ < rows_);
        PELLWYN_INVARIANT(top_ >= 0 && top_ <= bottom_ && bottom_ < rows_);
        PELLWYN_INVARIANT(top_ < bottom_ || rows_ == 1);
        PELLWYN_INVARIANT(buf_->rows() == rows_ && buf_->columns() == cols_);
        PELLWYN_INVARIANT(int(tabStops_.size()) == cols_);
    }

  private:
    friend class VtParser<Emulator>;

    // The parser's events (see vt_parser.h).
    void printAscii(const unsigned char* s, size_t n);             // emulator.cpp
    void print(VtParser<Emulator>::Text& text);                    // print.cpp
    void print(char32_t cp);                                       // emulator.cpp
    void execute(unsigned char c);                                 // emulator.cpp
    void escDispatch(const VtSequence& seq, unsigned char final);  // emulator.cpp
    void csiDispatch(const VtSequence& seq, unsigned char final);  // csi.cpp
    void oscDispatch(std::string_view payload, bool bell);         // osc.cpp
    void dcsDispatch(const VtSequence& seq, unsigned char final, std::string_view payload);

    // emulator.cpp
    void addCombining(char32_t cp);
    void linefeed();
    void index();
    void reverseIndex();
    void carriageReturn();
    void wrapNow();
    void tab(int n);
    void backTab(int n);
    Cell blank() const {
        Cell c;
        c.bg = pen_.bg;
        return c;
    }
    Line& curLine() { return buf_->row(cy_); }
    void eraseCells(int row, int from, int to);  // [from, to), mending wide halves at the edges
    void insertCells(int n);
    void deleteCells(int n);
    void setCursor(int row, int col);  // absolute screen coordinates, clamped
    // The columns a screen row can hold: half of them on a double-size line.
    int lineColumns(int row) const {
        return buf_->row(row).size == LineSize::Single ? cols_ : std::max(1, cols_ / 2);
    }
    void saveCursor();
    void restoreCursor();
    void switchScreen(bool alternate);
    void softReset();
    void fullReset();
    void resetTabs();
    char32_t translate(unsigned char c) const;

    // csi.cpp
    // The sequence being dispatched.
    const VtSequence& sequence() const { return parser_.sequence(); }
    int param(int i, int def) const { return sequence().param(i, def); }
    int paramRaw(int i) const { return sequence().paramRaw(i); }
    void sgr();
    void setMode(int mode, bool priv, bool on);
    int modeState(int mode, bool priv) const;  // DECRQM: 1 set, 2 reset, 0 unknown
    void eraseDisplay(int how);
    void eraseLine(int how);
    void deviceStatus(int what, bool priv);
    void respond(std::string_view s) { events_->response(s); }

    // osc.cpp
    void setHyperlink(std::string_view params, std::string_view uri);
    void setUnderlineColor(Color color);
    // The id of a link and underline colour pair, made when new; 0 when there is neither or the
    // table is full of pairs still on screen.
    uint16_t internLink(std::string key, std::string_view uri, Color underline);
    void compactLinks();
    void answerColor(int which, uint32_t rgb, bool bell);

    struct SavedCursor {
        int x = 0, y = 0;
        bool pendingWrap = false;
        Cell pen;
        bool originMode = false;
        std::array<char, 4> charsets{'B', 'B', 'B', 'B'};
        int gl = 0;
        bool valid = false;
    };

    TerminalEvents nullEvents_;
    TerminalEvents* events_;
    Theme theme_;
    int cols_, rows_, maxLines_;
    ScreenBuffer main_, alt_;
    ScreenBuffer* buf_;

    int cx_ = 0, cy_ = 0;
    bool pendingWrap_ = false;
    Cell pen_;
    Modes modes_;
    bool newlineMode_ = false;  // LNM: LF also returns the carriage
    int top_ = 0, bottom_ = 0;  // scroll region, inclusive
    std::vector<uint8_t> tabStops_;
    std::array<char, 4> charsets_{'B', 'B', 'B', 'B'};
    int gl_ = 0;
    bool translating_ = false;  // the active charset is not plain ASCII
    SavedCursor savedMain_, savedAlt_;
    char32_t lastPrinted_ = 0;
    // Where the last character went, for combining marks that follow it directly; -1 once a
    // control or sequence came in between (then the cell before the cursor is used).
    int lastCol_ = -1;

    std::string title_, cwdUrl_;
    std::vector<std::string> links_;     // id - 1 -> URI
    std::vector<std::string> linkKeys_;  // id - 1 -> "id\x1fURI" ("" for no link)
    std::vector<Color> linkUnderline_;   // id - 1 -> underline colour
    std::unordered_map<std::string, uint16_t> linkIds_;
    size_t linkBytes_ = 0;

    VtParser<Emulator> parser_{*this};
};

}  // namespace pellwyn::term
