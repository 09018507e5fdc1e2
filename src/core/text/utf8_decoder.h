#pragma once
// Streaming UTF-8 decoder for terminal output. Bytes arrive in arbitrary slices; a sequence split
// across slices is held back and joined with the next slice. Malformed input (stray continuation
// bytes, overlong forms, surrogates, code points above U+10FFFF, truncated sequences) becomes
// U+FFFD and decoding goes on, so a single bad byte never stops a terminal's output.
//
// The output is always valid UTF-8 made of whole code points, which the engine, command capture and
// directory detection can consume without checking again.

#include <string>
#include <string_view>

namespace pellwyn {

class Utf8Decoder {
  public:
    // Appends the decoded text of `bytes` to `out`; an incomplete trailing sequence is kept.
    void decode(std::string_view bytes, std::string& out);
    std::string decode(std::string_view bytes) {
        std::string out;
        decode(bytes, out);
        return out;
    }
    // End of stream: a pending incomplete sequence becomes U+FFFD.
    void finish(std::string& out);
    bool hasPending() const { return pendingLength_ != 0; }

  private:
    unsigned char pending_[4] = {};
    int pendingLength_ = 0;
};

}  // namespace pellwyn
