#pragma once
// The engine's vocabulary: colours, cells and their attributes, line references, modes, prompt
// marks, the events a terminal reports and its theme. The screen buffer and the emulator are
// written against these alone; Terminal (terminal.h) is the facade over them.

#include <array>
#include <cstdint>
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

}  // namespace pellwyn::term
