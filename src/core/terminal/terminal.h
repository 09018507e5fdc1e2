#pragma once
// The terminal engine: a VT/xterm state machine over a cell grid with a ring-buffer scrollback.
// It owns no window and no pty: it is fed valid UTF-8 (see Utf8Decoder) and reports through
// TerminalEvents. Bytes that answer the program (device reports) leave through
// TerminalEvents::response.
//
// Buffer coordinates: line 0 is the oldest scrollback line still kept; the screen is the last
// rows() lines, so screen row r is buffer line lineCount() - rows() + r. When the line limit is
// reached the oldest line is dropped and droppedLines() grows by one, which lets a view that shows
// scrollback keep its place (absolute line = droppedLines() + buffer line).
//
// This header is the contract the view, the tab and the selection code are written against: add to
// it freely, but do not rename or remove what is here.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pellwyn::term {

// Colours are packed in 32 bits: the top byte says which kind.
using Color = uint32_t;
constexpr Color kDefaultColor = 0x00000000;  // the theme's fg or bg
constexpr Color indexedColor(uint8_t i) {
    return 0x01000000u | i;
}  // 0..255 (0..15 the theme's 16)
constexpr Color rgbColor(uint8_t r, uint8_t g, uint8_t b) {
    return 0x02000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}
constexpr bool isDefault(Color c) {
    return (c >> 24) == 0;
}
constexpr bool isIndexed(Color c) {
    return (c >> 24) == 1;
}
constexpr bool isRgb(Color c) {
    return (c >> 24) == 2;
}
constexpr uint8_t colorIndex(Color c) {
    return uint8_t(c & 0xFF);
}
constexpr uint32_t colorRgb(Color c) {
    return c & 0xFFFFFF;
}

enum Attr : uint16_t {
    kBold = 1 << 0,
    kDim = 1 << 1,
    kItalic = 1 << 2,
    kUnderline = 1 << 3,
    kInverse = 1 << 4,
    kStrikethrough = 1 << 5,
    kHidden = 1 << 6,
    kBlink = 1 << 7,
    kDoubleUnderline = 1 << 8,
    kCurlyUnderline = 1 << 9,    // SGR 4:3; like the other styles, alone among the underline bits
    kDottedUnderline = 1 << 10,  // SGR 4:4
    kDashedUnderline = 1 << 11,  // SGR 4:5
    kWideLead = 1 << 12,         // first half of a double-width character
    kWideTrail = 1 << 13,        // second half: draws nothing, ch == 0
    kHasCombining = 1 << 14,     // combining marks follow ch; see Terminal::combiningMarks
    kProtected = 1 << 15,        // DECSCA / SPA: selective erases leave the cell alone
};

struct Cell {
    char32_t ch = 0;  // 0: empty (never written, erased, or the trail of a wide char)
    Color fg = kDefaultColor;
    Color bg = kDefaultColor;
    uint16_t attrs = 0;
    uint16_t link = 0;  // hyperlink (OSC 8) and underline colour (SGR 58) id, 0 = neither; see
                        // Terminal::hyperlink and Terminal::underlineColor
};

// DECDWL / DECDHL: a line drawn at twice the width, and for double height as its top or bottom
// half (the same text is sent on both lines).
enum class LineSize : uint8_t { Single, DoubleWidth, DoubleHeightTop, DoubleHeightBottom };

// A read-only view of one buffer line; valid until the next write/resize.
struct LineRef {
    const Cell* cells = nullptr;
    int columns = 0;
    bool wrapped = false;  // the line continues on the next line (auto-wrap happened at its end)
    int promptMark =
        0;  // OSC 133: 0 none, 'A' prompt start, 'B' command start, 'C' output start, 'D' end
    LineSize size = LineSize::Single;  // a double-size line shows its first columns / 2 cells
};

constexpr uint16_t kUnderlineStyles =
    kUnderline | kDoubleUnderline | kCurlyUnderline | kDottedUnderline | kDashedUnderline;

enum class CursorShape { Block, Underline, Bar };
enum class MouseTracking { None, Click /*1000*/, Drag /*1002*/, Any /*1003*/ };
enum class MouseEncoding { Default, Sgr /*1006*/, Urxvt /*1015*/ };

// The kitty keyboard protocol's progressive enhancements (CSI > flags u and its stack).
enum KeyboardFlag : uint8_t {
    kDisambiguateKeys = 1,     // Escape and modified text keys as CSI code u
    kReportEventTypes = 2,     // repeats and releases carry an event type
    kReportAlternateKeys = 4,  // the shifted key beside the key
    kReportAllKeys = 8,        // every key, plain text too, as an escape code
};

struct Modes {
    bool applicationCursor = false;   // DECCKM
    bool applicationKeypad = false;   // DECKPAM
    bool bracketedPaste = false;      // 2004
    bool focusEvents = false;         // 1004
    bool synchronizedOutput = false;  // 2026
    bool insert = false;              // IRM
    bool autoWrap = true;             // DECAWM
    bool originMode = false;          // DECOM
    bool cursorVisible = true;        // DECTCEM
    bool cursorBlink = false;
    CursorShape cursorShape = CursorShape::Block;
    MouseTracking mouseTracking = MouseTracking::None;
    MouseEncoding mouseEncoding = MouseEncoding::Default;
    bool alternateScreen = false;
    bool reverseScreen = false;      // DECSCNM: default colours swapped on the whole screen
    bool allowColumnSwitch = false;  // 40: DECCOLM may change the width
    bool nationalCharsets = false;   // DECNRCM (42): 'A' designates the British set, not Latin-1
    bool alternateScroll = true;     // 1007: the wheel sends cursor keys on the alternate screen
    int modifyOtherKeys = 0;         // CSI > 4 ; n m: 0, 1 or 2, as xterm
    uint8_t keyboardFlags = 0;       // KeyboardFlag bits in force on the current screen
};

// A shell integration mark (OSC 133): 'A' the prompt starts, 'B' the prompt ends and the command
// line starts, 'C' the command starts (after Enter), 'D' the command ended, `params` then holding
// its exit status ("D;1" gives "1"; "" when the shell sent none).
struct PromptMark {
    char kind = 0;
    std::string_view params;  // what followed "X;", e.g. "0" or "aid=12"; valid during the call
    uint64_t line = 0;        // the cursor's absolute line (droppedLines() + buffer line)
    int column = 0;           // the cursor's column
    bool alternateScreen = false;  // sent while a full-screen program had the screen
    // Bytes of the slice being written (Terminal::write) up to the mark's end, terminator
    // included: where the mark stood in that slice.
    size_t sliceOffset = 0;
};

// Reports from the engine to whoever hosts it. All default to doing nothing (tests use the base).
class TerminalEvents {
  public:
    virtual ~TerminalEvents() = default;
    virtual void changed() {}                             // once per processed write() chunk
    virtual void titleChanged(std::string_view title) {}  // OSC 0/2, exactly as sent
    virtual void bell() {}
    virtual void response(std::string_view bytes) {}               // to be written to the pty
    virtual void workingDirectoryChanged(std::string_view url) {}  // OSC 7, as sent
    virtual void promptMark(const PromptMark& mark) {}             // OSC 133 A, B, C or D
    virtual void clipboardWrite(std::string_view text) {}          // OSC 52 write, decoded text
    // OSC 52 names where the text goes: 'c' the clipboard, 'p' and 's' the primary selection (an
    // empty list the clipboard). The default hands clipboard writes to clipboardWrite and drops
    // the rest.
    enum class Selection { Clipboard, Primary };
    virtual void selectionWrite(Selection target, std::string_view text) {
        if (target == Selection::Clipboard) clipboardWrite(text);
    }
    // DECCOLM (allowed by mode 40) switched the grid to this many columns; the host should make
    // its window that wide.
    virtual void columnsSwitched(int columns) {}
};

// Pixel sizes the host reports to programs that ask (CSI 13 / 14 / 15 / 16 / 19 t); zero where
// it does not know them.
struct WindowMetrics {
    int cellWidth = 0, cellHeight = 0;      // one cell
    int textX = 0, textY = 0;               // the text area's corner on the screen
    int windowX = 0, windowY = 0;           // the window's corner on the screen
    int windowWidth = 0, windowHeight = 0;  // the whole window
    int screenWidth = 0, screenHeight = 0;  // the screen the window is on
};

struct Theme {
    uint32_t foreground = 0xC0CAF5;  // RGB, answers OSC 10
    uint32_t background = 0x1A1B26;  // RGB, answers OSC 11
    uint32_t cursor = 0xC0CAF5;      // RGB, answers OSC 12
    // RGB of colours 0..15 (OSC 4 answers them; 16..255 are xterm's cube and grey ramp)
    std::array<uint32_t, 16> ansi = {0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd,
                                     0x00cdcd, 0xe5e5e5, 0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00,
                                     0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};
};

// Colours a program may change (OSC 4 / 5 / 10..19) and reset (OSC 104 / 105 / 110..119).
constexpr int kPaletteSize = 256 + 5;  // the 256 colours, then bold, underline, blink, reverse,
                                       // italic (OSC 5)
enum DynamicColor { kDynamicForeground = 10, kDynamicBackground = 11, kDynamicCursor = 12 };

class Terminal {
  public:
    Terminal(int columns, int rows, int maxLines, TerminalEvents* events = nullptr);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void setEvents(TerminalEvents* events);
    void setTheme(const Theme& theme);

    // Feed output: a program's bytes as they come, in slices of any size (UTF-8, decoded with
    // the replacement rule of text::Utf8Decoder; raw 8-bit characters while a set is invoked into
    // GR). Emits changed() once at the end.
    void write(std::string_view utf8);
    // The end of the output: a character cut short by the last write shows as U+FFFD.
    void finishOutput();
    // Stretches of output not read as UTF-8 so far (malformed sequences, text in an 8-bit set),
    // and the bytes of a code point that the last write cut off at its end (held for the next):
    // with no count added by a write, its bytes were valid UTF-8, whole but for those held.
    uint64_t nonUtf8Output() const;
    int partialCodePointBytes() const;
    void resize(int columns, int rows);  // keeps scrollback; the cursor stays on its line

    int columns() const;
    int rows() const;
    int maxLines() const;
    int lineCount() const;               // scrollback + screen lines of the active buffer
    uint64_t droppedLines() const;       // lines dropped off the top since creation
    LineRef line(int bufferLine) const;  // 0 <= bufferLine < lineCount()
    LineRef screenLine(int row) const { return line(lineCount() - rows() + row); }
    std::u32string_view combiningMarks(int bufferLine, int column) const;
    std::string_view hyperlink(uint16_t id) const;  // the URI of an OSC 8 link ("" for none)
    Color underlineColor(uint16_t id) const;        // SGR 58; kDefaultColor: the text's colour
    // How often the link table has been compacted (each walks every cell); a measure of the work
    // that output full of distinct links costs.
    size_t linkCompactions() const;

    int cursorRow() const;     // 0-based screen row
    int cursorColumn() const;  // 0-based; may equal columns() - 1 with a pending wrap
    bool isAlternateScreen() const;
    const Modes& modes() const;
    const std::string& title() const;
    const std::string& workingDirectoryUrl() const;  // last OSC 7

    // Text of a buffer line: every cell as one character, an empty cell as one space, combining
    // marks kept, wide-character trails skipped. Trailing blanks are kept.
    std::string lineText(int bufferLine) const;

    // The logical line the cursor is on: its rows joined where the text auto-wrapped onto the
    // next, from column 0 of the first row through the typed text after the cursor (up to the
    // first cell never written from the cursor on, so a right-hand prompt is left out). Empty
    // cells before the cursor are skipped. `firstRowBytes`, when given, receives how many bytes
    // of the result come from the first row; `cursorBytes` how many come before the cursor.
    std::string cursorLogicalLine(size_t* firstRowBytes = nullptr,
                                  size_t* cursorBytes = nullptr) const;

    // Shows a message as if the program had printed it (e.g. "\r\n[Process exited with code 0]").
    void writeMessage(std::string_view utf8) { write(utf8); }

    // Clears screen and scrollback (as the user's "clear" action would).
    void reset();

    // Reports that read back what the screen or the title shows (DECRQCRA's checksum of a
    // rectangle, CSI 20 / 21 t) let a program, or a remote host over ssh, learn what is on the
    // screen and so make the terminal type text it chose; they are answered only when allowed.
    void setAllowReadback(bool allow);

    // A colour the program set in place of the theme's (RGB): palette entries 0 .. kPaletteSize-1
    // and the dynamic colours 10 .. 19 (foreground, background, cursor, ...).
    std::optional<uint32_t> paletteOverride(int index) const;
    std::optional<uint32_t> dynamicColorOverride(int which) const;
    void setWindowMetrics(const WindowMetrics& metrics);

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace pellwyn::term
