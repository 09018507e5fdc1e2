#pragma once
// A program's output shown by the engine and handed on as text, decoded once: the engine reads
// the bytes (its parser decodes UTF-8 as it goes), and whoever else needs the text (command
// capture, directory detection) gets those very bytes whenever the engine found them valid
// UTF-8, which is nearly always; a code point cut between two writes is held back and joins the
// next write's text. Only output with malformed sequences or 8-bit characters goes through
// text::Utf8Decoder as well. Either way the text is, write for write, exactly what the decoder
// alone would give.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/terminal/terminal.h"
#include "core/text/utf8_decoder.h"

namespace pellwyn::term {

class OutputText {
  public:
    // Writes `bytes` to `terminal` and returns their text (valid for the caller until the next
    // call).
    std::string_view write(Terminal& terminal, std::string_view bytes) {
        const uint64_t before = terminal.nonUtf8Output();
        terminal.write(bytes);
        _prefix = _held.size();
        if (!_decoder.hasPending() && terminal.nonUtf8Output() == before) {
            // Valid: all of it but the engine's held bytes, which are the last of _held + bytes.
            const size_t held = size_t(terminal.partialCodePointBytes());
            if (held > bytes.size()) {  // all of it continues the cut code point
                _held.append(bytes);
                _decodedLast = false;
                _text = {};
                return _text;
            }
            const std::string_view whole = bytes.substr(0, bytes.size() - held);
            std::string_view text = whole;
            if (!_held.empty()) {
                _joined.assign(_held);
                _joined.append(whole);
                text = _joined;
            }
            _held.assign(bytes.substr(bytes.size() - held));
            _decodedLast = false;
            _text = text;
            return text;
        }
        // The decoder, taking over what was held (a valid start of a code point).
        _joined.assign(_held);
        _joined.append(bytes);
        _held.clear();
        _decoded.clear();
        _before = _decoder;
        _decoder.decode(_joined, _decoded);
        _decodedLast = true;
        _text = _decoded;
        return _text;
    }

    // The text of the last write cut where the given offsets into its bytes fall (ascending, as
    // the engine reports where a string such as a prompt mark ended): one piece before each
    // offset and one after the last, which joined are that write's text. Valid until the next
    // write or cut.
    const std::vector<std::string_view>& cut(const std::vector<size_t>& offsets) {
        _pieces.clear();
        if (!_decodedLast) {
            // The text is the bytes themselves after what an earlier write held back.
            size_t pos = 0;
            for (const size_t offset : offsets) {
                const size_t end = std::clamp(_prefix + offset, pos, _text.size());
                _pieces.push_back(_text.substr(pos, end - pos));
                pos = end;
            }
            _pieces.push_back(_text.substr(pos));
            return _pieces;
        }
        // Decoded: the same input decoded again, stretch by stretch, from the decoder's state
        // before the write, gives the same text cut at those places.
        text::Utf8Decoder decoder = _before;
        _pieceText.assign(offsets.size() + 1, std::string());
        const std::string_view input = _joined;
        size_t pos = 0;
        for (size_t i = 0; i < offsets.size(); ++i) {
            const size_t end = std::clamp(_prefix + offsets[i], pos, input.size());
            decoder.decode(input.substr(pos, end - pos), _pieceText[i]);
            pos = end;
        }
        decoder.decode(input.substr(pos), _pieceText.back());
        for (const std::string& piece : _pieceText) _pieces.push_back(piece);
        return _pieces;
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
    // The last write: its text, whether the decoder made it, how many bytes held back by the
    // write before start it, and the decoder as it was before it.
    std::string_view _text;
    bool _decodedLast = false;
    size_t _prefix = 0;
    text::Utf8Decoder _before;
    std::vector<std::string> _pieceText;
    std::vector<std::string_view> _pieces;
};

}  // namespace pellwyn::term
