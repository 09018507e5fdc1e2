#pragma once
// Helpers shared by the engine tests: screen text and a recording event sink.

#include "core/terminal/terminal.h"

#include <string>
#include <vector>

namespace pellwyn::term::test {

inline std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The screen rows, trailing blanks trimmed, trailing empty rows dropped.
inline std::vector<std::string> screenRows(const Terminal& t) {
    std::vector<std::string> rows;
    int base = t.lineCount() - t.rows();
    for (int r = 0; r < t.rows(); ++r) rows.push_back(rtrim(t.lineText(base + r)));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

struct RecordingEvents : TerminalEvents {
    int changes = 0, bells = 0;
    std::vector<std::string> titles, cwds, clipboard;
    std::string responses;
    void changed() override { ++changes; }
    void titleChanged(std::string_view t) override { titles.emplace_back(t); }
    void bell() override { ++bells; }
    void response(std::string_view b) override { responses.append(b); }
    void workingDirectoryChanged(std::string_view u) override { cwds.emplace_back(u); }
    void clipboardWrite(std::string_view t) override { clipboard.emplace_back(t); }
    std::vector<std::string> primary;  // OSC 52 writes to the primary selection
    void selectionWrite(Selection s, std::string_view t) override {
        if (s == Selection::Primary)
            primary.emplace_back(t);
        else
            TerminalEvents::selectionWrite(s, t);
    }
};

// What an 80x24 terminal answers after `input` when asked for the cursor position and the checksum
// of the whole screen (origin mode off first): the two answers the cases checked against xterm
// record.
inline std::string cursorAndChecksumAfter(const std::string& input) {
    RecordingEvents ev;
    Terminal t(80, 24, 100, &ev);
    t.setAllowReadback(true);
    t.write(input);
    t.write("\x1b[6n\x1b[?6l\x1b[1;1;1;1;24;80*y");
    return ev.responses;
}

}  // namespace pellwyn::term::test
