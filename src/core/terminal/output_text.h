#pragma once
// A program's output shown by the engine and handed on as text, decoded once: the engine reads
// the bytes (its parser decodes UTF-8 as it goes), and whoever else needs the text (command
// capture, directory detection) gets those very bytes whenever the engine found them valid
// UTF-8, which is nearly always; a code point cut between two writes is held back and joins the
// next write's text. Only output with malformed sequences or 8-bit characters goes through
// text::Utf8Decoder as well. Either way the text is, write for write, exactly what the decoder
// alone would give.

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
        terminal.write(bytes);
        if (!_decoder.hasPending() && terminal.nonUtf8Output() == before) {
            // Valid: all of it but the engine's held bytes, which are the last of _held + bytes.
            const size_t held = size_t(terminal.partialCodePointBytes());
            if (held > bytes.size()) {  // all of it continues the cut code point
                _held.append(bytes);
                return {};
            }
            const std::string_view whole = bytes.substr(0, bytes.size() - held);
            std::string_view text = whole;
            if (!_held.empty()) {
                _joined.assign(_held);
                _joined.append(whole);
                text = _joined;
            }
            _held.assign(bytes.substr(bytes.size() - held));
            return text;
        }
        // The decoder, taking over what was held (a valid start of a code point).
        _joined.assign(_held);
        _joined.append(bytes);
        _held.clear();
        _decoded.clear();
        _decoder.decode(_joined, _decoded);
        return _decoded;
    }
    // The end of the output: the engine's, and the text of a code point cut off by it.
    std::string finish(Terminal& terminal) {
        terminal.finishOutput();
        std::string tail;
        _decoder.decode(_held, tail);
        _held.clear();
        _decoder.finish(tail);
        return tail;
    }

  private:
    text::Utf8Decoder _decoder;  // only for output that is not valid UTF-8
    std::string _held;           // the start of a code point cut off by the last write
    std::string _joined;
    std::string _decoded;
};

}  // namespace pellwyn::term
