// libFuzzer target for the terminal engine: arbitrary bytes (valid UTF-8 or not) in chunks of
// varying size, with resizes in between, then every read accessor. Any crash, sanitizer report or
// hang is a failure.

#include "core/terminal/command_line.h"
#include "core/terminal/terminal.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

struct Sink : pellwyn::term::TerminalEvents {
    size_t bytes = 0;
    void response(std::string_view b) override { bytes += b.size(); }
    void titleChanged(std::string_view t) override { bytes += t.size(); }
    void clipboardWrite(std::string_view t) override { bytes += t.size(); }
};

void readEverything(const pellwyn::term::Terminal& t) {
    volatile size_t sink = 0;
    for (int i = 0; i < t.lineCount(); ++i) {
        pellwyn::term::LineRef l = t.line(i);
        for (int c = 0; c < l.columns; ++c) {
            sink = sink + l.cells[c].ch + t.hyperlink(l.cells[c].link).size();
            if (l.cells[c].attrs & pellwyn::term::kHasCombining)
                sink = sink + t.combiningMarks(i, c).size();
        }
        sink = sink + t.lineText(i).size();
    }
    const pellwyn::term::TypedLine typed = pellwyn::term::readTypedLine(t);
    sink = sink + typed.command.size() + typed.prompt.size() + size_t(t.cursorRow()) +
           size_t(t.cursorColumn());
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // The first bytes choose the size and the chunking.
    int cols = 1 + data[0] % 90;
    int rows = 1 + data[1] % 30;
    size_t chunk = 1 + data[2] % 64;
    data += 3;
    size -= 3;
    Sink sink;
    pellwyn::term::Terminal t(cols, rows, rows + 20, &sink);
    size_t pos = 0, round = 0;
    while (pos < size) {
        size_t n = chunk < size - pos ? chunk : size - pos;
        t.write(std::string_view(reinterpret_cast<const char*>(data + pos), n));
        pos += n;
        if (++round % 7 == 0) {
            // Resize from the bytes just fed: grow and shrink, reflowing the main screen.
            t.resize(1 + data[pos - 1] % 90, 1 + data[pos - n] % 30);
        }
    }
    readEverything(t);
    t.reset();
    readEverything(t);
    return 0;
}
