#pragma once
// A program's output shown by the engine and handed on as text, decoded once: the engine reads
// the bytes (its parser decodes UTF-8 as it goes), and whoever else needs the text (command
// capture, directory detection) gets the very same bytes whenever the engine found them whole,
// valid UTF-8, which is nearly always. Only output with malformed sequences, 8-bit characters or a
// code point cut between two writes goes through text::Utf8Decoder as well; either way the text
// is exactly what the decoder alone would give.

#include <string>
#include <string_view>

#include "terminal/terminal.h"
#include "text/utf8_decoder.h"

namespace pellwyn::term {

class OutputText {
  public:
    // Writes `bytes` to `terminal` and returns their text (valid for the caller until the next
    // call).
    std::string_view write(Terminal& terminal, std::string_view bytes) {
        const uint64_t before = terminal.nonUtf8Output();
        const bool held = _decoder.hasPending();
        terminal.write(bytes);
        if (!held && terminal.nonUtf8Output() == before && !terminal.holdsPartialCodePoint())
            return bytes;
        _decoded.clear();
        _decoder.decode(bytes, _decoded);
        return _decoded;
    }
    // The end of the output: the engine's, and the text of a code point cut off by it.
    std::string finish(Terminal& terminal) {
        terminal.finishOutput();
        std::string tail;
        _decoder.finish(tail);
        return tail;
    }

  private:
    text::Utf8Decoder _decoder;
    std::string _decoded;  // reused between writes
};

}  // namespace pellwyn::term
