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

#include "core/terminal/terminal_types.h"

namespace pellwyn::term {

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
