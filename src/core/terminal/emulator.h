#pragma once
// The engine behind Terminal: parser state, cursor, pen, modes and the two screen buffers.
// Private to the terminal library. The work is split by concern:
//   vt_parser.h     bytes -> parser states -> the events below (print / execute / dispatch)
//   print.cpp       runs of text written into cells
//   emulator.cpp    printing, C0 and C1 controls, cursor and scrolling primitives, escapes
//   csi.cpp         CSI sequences: cursor, erase, modes, SGR
//   osc.cpp         OSC and DCS strings: title, directory, links, clipboard, colours, marks
//   rect.cpp        rectangular areas and the column operations
//   reports.cpp     device status, window reports, the title stack, rectangle checksums

#include "core/terminal/invariant.h"
#include "core/terminal/screen_buffer.h"
#include "core/terminal/terminal_types.h"
#include "core/terminal/vt_parser.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellwyn::term {

class Emulator {
  public:
    Emulator(int columns, int rows, int maxLines, TerminalEvents* events);

    void setEvents(TerminalEvents* events) { _events = events ? events : &_nullEvents; }
    void setTheme(const Theme& t) { _theme = t; }
    void setAllowReadback(bool allow) { _allowReadback = allow; }
    void setWindowMetrics(const WindowMetrics& m) { _metrics = m; }
    std::optional<uint32_t> paletteOverride(int index) const {
        if (index < 0 || index >= kPaletteSize || !_paletteSet[size_t(index)]) return {};
        return _palette[size_t(index)];
    }
    std::optional<uint32_t> dynamicColorOverride(int which) const {
        if (which < 10 || which > 19 || !_dynamicSet[size_t(which - 10)]) return {};
        return _dynamic[size_t(which - 10)];
    }
    void write(std::string_view bytes);
    void finish();  // the end of the output: a character cut short shows as U+FFFD
    // With reflow (a window resize) wrapped lines of the main screen are wrapped again at the new
    // width; without (a column switch, which clears the screen) lines are cut or padded.
    void resize(int columns, int rows, bool reflow = true);
    void clearAll();

    // Read access for Terminal.
    const ScreenBuffer& buffer() const { return *_buf; }
    int columns() const { return _cols; }
    int rows() const { return _rows; }
    int maxLines() const { return _maxLines; }
    int cursorRow() const { return _cy; }
    int cursorColumn() const { return _cx; }
    const Modes& modes() const { return _modes; }
    const std::string& title() const { return _title; }
    const std::string& workingDirectoryUrl() const { return _cwdUrl; }
    std::string_view hyperlink(uint16_t id) const {
        return id > 0 && id <= _links.size() ? std::string_view(_links[id - 1])
                                             : std::string_view();
    }
    Color underlineColor(uint16_t id) const {
        return id > 0 && id <= _linkUnderline.size() ? _linkUnderline[id - 1] : kDefaultColor;
    }
    bool pendingWrap() const { return _pendingWrap; }

    // Limits that keep hostile input from growing memory without bound.
    static constexpr int kMaxCombining = 8;  // marks kept per cell
    static constexpr size_t kMaxLinks = 65535;
    static constexpr size_t kMaxLinkBytes = 4 << 20;  // URIs kept at once
    static constexpr size_t kMaxUriLength = 8192;
    static constexpr size_t kLinksPerCompaction = 4096;  // new pairs between two compactions
    size_t linkCompactions() const { return _linkCompactions; }

    // The cursor is on the screen, the scroll region within it, the tab stops as wide as the
    // screen (checked in debug builds when an operation that may change them ends).
    void checkInvariants() const {
        PELLWYN_INVARIANT(_cx >= 0 && _cx < _cols && _cy >= 0 && _cy < _rows);
        PELLWYN_INVARIANT(_top >= 0 && _top <= _bottom && _bottom < _rows);
        PELLWYN_INVARIANT(_top < _bottom || _rows == 1);
        PELLWYN_INVARIANT(_buf->rows() == _rows && _buf->columns() == _cols);
        // Left and right margins: ordered, on the screen, and narrower only with DECLRMM set.
        PELLWYN_INVARIANT(_left >= 0 && _left <= _right && _right < _cols);
        PELLWYN_INVARIANT(_lrMarginMode || (_left == 0 && _right == _cols - 1));
        PELLWYN_INVARIANT(int(_tabStops.size()) == _cols);
    }

    // What the parser did not read as whole UTF-8 (see VtParser::nonUtf8Input).
    uint64_t nonUtf8Input() const { return _parser.nonUtf8Input(); }
    int partialCodePointBytes() const { return _parser.partialCodePointBytes(); }

  private:
    friend class VtParser<Emulator>;

    // The parser's events (see vt_parser.h).
    void printAscii(const unsigned char* s, size_t n);  // emulator.cpp
    void print(VtParser<Emulator>::Text& text);         // print.cpp
    void print(char32_t cp);                            // emulator.cpp
    // A set other than ASCII invoked into GR makes bytes 0x80..0xFF characters of that set
    // instead of UTF-8 (xterm's behaviour); 0xA0..0xFF are mapped, 0x80..0x9F show nothing.
    bool eightBitText() const { return _eightBitText; }
    void printEightBit(const unsigned char* s, size_t n);          // emulator.cpp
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
        c.bg = _pen.bg;
        return c;
    }
    // What the VT420's rectangle and column operations leave: spaces, which (unlike erased
    // cells) count in a rectangle's checksum, as in xterm.
    Cell writtenBlank() const {
        Cell c = blank();
        c.ch = ' ';
        return c;
    }
    Line& curLine() { return _buf->row(_cy); }
    // [from, to), mending wide halves at the edges; a selective erase leaves protected cells.
    // `written` leaves written blanks (as ECH and the erases to the left of the cursor do in
    // xterm: they count in a rectangle's checksum) instead of empty cells.
    void eraseCells(int row, int from, int to, bool selective = false, bool written = false);
    void insertCells(int n, int end = -1);
    void deleteCells(int n);
    void setCursor(int row, int col);  // absolute screen coordinates, clamped
    // The columns a screen row can hold: half of them on a double-size line.
    int lineColumns(int row) const {
        return _buf->row(row).size == LineSize::Single ? _cols : std::max(1, _cols / 2);
    }
    void saveCursor();
    void restoreCursor();
    void switchScreen(bool alternate);
    void softReset();
    void fullReset();
    void resetTabs();
    // The character a GL byte (0x20..0x7F) stands for in the invoked set (G0..G3 by a locking
    // shift, or the set of a pending single shift, which this use consumes).
    char32_t translate(unsigned char c);
    // The character byte c (0x20..0x7F) stands for in the set designated as `set`.
    static char32_t mapThrough(char set, unsigned char c);
    int glSet() const { return _singleShift >= 0 ? _singleShift : _gl; }
    // After any change of the designations or of what GL and GR invoke.
    void updateTranslating() {
        _translating = _charsets[size_t(_gl)] != 'B' || _singleShift >= 0;
        _eightBitText = _charsets[size_t(_gr)] != 'B';
    }

    // csi.cpp
    // The sequence being dispatched.
    const VtSequence& sequence() const { return _parser.sequence(); }
    int param(int i, int def) const { return sequence().param(i, def); }
    int paramRaw(int i) const { return sequence().paramRaw(i); }
    void sgr();
    void setMode(int mode, bool priv, bool on);
    int modeState(int mode, bool priv) const;  // DECRQM: 1 set, 2 reset, 0 unknown
    void eraseDisplay(int how, bool selective = false);
    void eraseLine(int how, bool selective = false);
    void deviceStatus(int what, bool priv);
    void windowOperation();    // CSI Ps ; ... t
    void checksumRectangle();  // DECRQCRA
    void respondf(const char* format, ...);
    void respond(std::string_view s) { _events->response(s); }
    // DA1 and DECID: a VT420-class terminal with 132 columns (1), selective erase (6), national
    // replacement sets (9), horizontal scrolling (21), ANSI colour (22) and rectangular editing
    // (28).
    static constexpr std::string_view kPrimaryAttributes = "\x1b[?64;1;6;9;21;22;28c";
    void switchColumns(int columns);
    void pushKeyboardFlags(int flags);
    void popKeyboardFlags(int n);
    static constexpr int kKeyboardFlagsKnown = 0x1F;
    static constexpr size_t kKeyboardStackDepth = 16;

    // rect.cpp
    struct Rect {
        int top, left, bottom, right;  // screen coordinates, inclusive
    };
    // The rectangle in parameters first .. first + 3; false when it is empty.
    bool rectangleAt(int first, Rect& r) const;
    void mendEdges(int row, int left, int right);
    void fillRectangle(const Rect& r, const Cell& value, bool selective);
    void copyRectangle();
    void changeAttributes(bool reverse);
    void rectangleDispatch(unsigned char final);  // CSI ... $ v z { x r t
    void shiftColumns(int from, int n);

    // osc.cpp
    void setHyperlink(std::string_view params, std::string_view uri);
    void setUnderlineColor(Color color);
    // The id of a link and underline colour pair, made when new; 0 when there is neither or the
    // table is full of pairs still on screen.
    uint16_t internLink(std::string key, std::string_view uri, Color underline);
    void compactLinks();
    void answerColor(int which, uint32_t rgb, bool bell);
    void paletteColors(int code, std::string_view rest, bool bell);  // OSC 4, OSC 5
    void dynamicColors(int code, std::string_view rest, bool bell);  // OSC 10..19
    void resetColors(int code, std::string_view rest);               // OSC 104, 105, 110..119
    uint32_t defaultPaletteColor(int index) const;
    uint32_t defaultDynamicColor(int which) const;

    struct SavedCursor {
        int x = 0, y = 0;
        bool pendingWrap = false;
        Cell pen;
        bool originMode = false;
        std::array<char, 4> charsets{'B', 'B', 'B', 'B'};
        int gl = 0;
        int gr = 2;
        bool valid = false;
    };

    TerminalEvents _nullEvents;
    TerminalEvents* _events;
    Theme _theme;
    int _cols, _rows, _maxLines;
    ScreenBuffer _main, _alt;
    ScreenBuffer* _buf;

    int _cx = 0, _cy = 0;
    bool _pendingWrap = false;
    Cell _pen;
    Modes _modes;
    bool _newlineMode = false;        // LNM: LF also returns the carriage
    bool _rectangularExtent = false;  // DECSACE 2: attribute changes keep to their rectangle
    // The protection last chosen: SPA (ISO) protection also keeps ED, EL and ECH off protected
    // cells; DECSCA's only keeps the selective erases off them.
    bool _isoProtection = false;
    bool _reverseWrap = false;  // mode 45: backspace at the left edge goes to the line above
    // Mode 41, xterm's fix for more(1): a tab in the last column with the wrap pending wraps first
    // (more assumes the line already wrapped). As in xterm, neither RIS nor DECSTR clears it.
    bool _tabWrapsFirst = false;
    bool _noClearOnColumnSwitch = false;        // DECNCSM (95)
    bool _columnsSwitched = false;              // DECCOLM made the grid 132 wide; RIS makes it 80
    std::unordered_map<int, bool> _savedModes;  // XTSAVE
    int _top = 0, _bottom = 0;                  // scroll region, inclusive
    int _left = 0, _right = 0;                  // left and right margins (DECSLRM), inclusive
    bool _lrMarginMode = false;                 // DECLRMM (69): DECSLRM may set them
    // The margins are narrower than the screen: printing, scrolling and editing keep inside them.
    bool marginsActive() const { return _left > 0 || _right < _cols - 1; }
    bool insideMargins() const { return _cx >= _left && _cx <= _right; }
    void resetMargins() {
        _left = 0;
        _right = _cols - 1;
    }
    // Scroll rows [top, bottom] up or down by n, within the left and right margins when set.
    void scrollRegionUp(int top, int bottom, int n, bool intoScrollback = true);
    void scrollRegionDown(int top, int bottom, int n);
    std::vector<uint8_t> _tabStops;
    std::array<char, 4> _charsets{'B', 'B', 'B', 'B'};
    int _gl = 0;  // the set invoked into GL (SO, SI, LS2, LS3)
    // The set invoked into GR (LS1R, LS2R, LS3R; G2 at first, as in xterm, so designating a set
    // into G2 alone is enough to take 8-bit bytes as its characters).
    int _gr = 2;
    int _singleShift = -1;       // SS2/SS3: the set of the next GL character, or -1
    bool _translating = false;   // GL is not plain ASCII, or a single shift is pending
    bool _eightBitText = false;  // GR is not plain ASCII: bytes above 0x7F are not UTF-8
    SavedCursor _savedMain, _savedAlt;
    // Keyboard flags pushed on each screen (main, alternate), and the flags of the screen not
    // shown.
    std::array<std::vector<uint8_t>, 2> _keyboardStack;
    uint8_t _otherScreenKeyboardFlags = 0;
    char32_t _lastPrinted = 0;
    // Where the last character went, for combining marks that follow it directly; -1 once a
    // control or sequence came in between (then the cell before the cursor is used).
    int _lastCol = -1;

    std::string _title, _cwdUrl;
    std::vector<std::string> _links;     // id - 1 -> URI
    std::vector<std::string> _linkKeys;  // id - 1 -> "id\x1fURI" ("" for no link)
    std::vector<Color> _linkUnderline;   // id - 1 -> underline colour
    // Ids freed by compaction, handed out again first (their slot: no key, default underline).
    std::vector<uint16_t> _freeLinkIds;
    std::unordered_map<std::string, uint16_t> _linkIds;
    size_t _linkBytes = 0;
    // New pairs asked for since the last compaction (capped); starts at the cap, so the first time
    // the table fills it is compacted at once.
    size_t _newLinksSinceCompaction = kLinksPerCompaction;
    size_t _linkCompactions = 0;

    VtParser<Emulator> _parser{*this};

    // State the hot paths never touch, kept after them.
    std::string _iconTitle;
    struct SavedTitles {
        std::string icon, title;
    };
    std::vector<SavedTitles> _titleStack;  // CSI 22 / 23 t
    static constexpr size_t kTitleStackDepth = 10;
    bool _allowReadback = false;
    std::array<uint32_t, kPaletteSize> _palette{};
    std::bitset<kPaletteSize> _paletteSet;
    std::array<uint32_t, 10> _dynamic{};
    std::bitset<10> _dynamicSet;
    WindowMetrics _metrics;
};

}  // namespace pellwyn::term
