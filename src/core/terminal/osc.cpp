// OSC and DCS strings: window title, working directory, hyperlinks, clipboard writes, colour
// queries, prompt marks, and the DECRQSS status strings.

#include "core/terminal/emulator.h"

#include <cstdio>
#include <optional>

namespace pellwyn::term {

namespace {

// Turns six bits per character into bytes for clipboard writes. Line breaks are skipped, the first
// '=' ends the data and any other foreign character fails the whole input. Padding may be missing;
// leftover bits short of a byte are dropped. "TWE=" gives 19, 22 and 4: after 22 there are 12
// bits, whose top eight are 77 ('M'), and after 4 the next eight are 97 ('a').
std::optional<std::string> decodeBase64(std::string_view in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(in.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    size_t i = 0;
    for (; i < in.size(); ++i) {
        char c = in[i];
        if (c == '=') break;
        if (c == '\r' || c == '\n') continue;
        int v = value(c);
        if (v < 0) return std::nullopt;
        // The accumulator is never masked: old bits fall off the top of the unsigned value, and no
        // more than the lowest 12 are ever needed.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    // Once padding has started only '=' may follow; unlike in the loop above, a line break here
    // rejects the input.
    for (; i < in.size(); ++i)
        if (in[i] != '=') return std::nullopt;  // data after padding
    return out;
}

// Splits off the leading "number;" of an OSC string.
bool leadingNumber(std::string_view s, int& number, std::string_view& rest) {
    size_t i = 0;
    number = 0;
    // Stopping after six digits keeps the number at 999999 or less, so it cannot overflow; a
    // seventh digit then fails the ';' test below.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 6)
        number = number * 10 + (s[i++] - '0');
    if (i == 0) return false;
    // A number with nothing after it is valid and leaves `rest` empty, which is how a bare "104"
    // comes to reset the whole palette.
    if (i == s.size()) {
        rest = {};
        return true;
    }
    if (s[i] != ';') return false;
    rest = s.substr(i + 1);
    return true;
}

}  // namespace

// Runs one complete OSC string: the leading number picks the case and the remainder is that case's
// argument. `bell` says how the request was terminated and is passed on to the colour handlers, so
// that a reply ends the same way. Malformed strings are dropped without an answer.
void Emulator::oscDispatch(std::string_view payload, bool bell) {
    _lastCol = -1;
    int code;
    std::string_view rest;
    if (!leadingNumber(payload, code, rest)) return;
    switch (code) {
        case 0:
        case 2:
            // Code 0 sets both titles and code 2 only the window title. Only a window title raises
            // an event; an icon title is just stored.
            if (code == 0) _iconTitle.assign(rest);
            _title.assign(rest);
            _events->titleChanged(_title);
            break;
        case 1:
            _iconTitle.assign(rest);
            break;
        case 7:
            _cwdUrl.assign(rest);
            _events->workingDirectoryChanged(_cwdUrl);
            break;
        case 8: {
            // Only the first ';' separates parameters from URI, so a URI that contains ';' itself
            // arrives whole.
            size_t semi = rest.find(';');
            if (semi == std::string_view::npos) return;
            setHyperlink(rest.substr(0, semi), rest.substr(semi + 1));
            break;
        }
        case 4:
        case 5:
            paletteColors(code, rest, bell);
            break;
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
        case 16:
        case 17:
        case 18:
        case 19:
            dynamicColors(code, rest, bell);
            break;
        case 104:
        case 105:
        case 110:
        case 111:
        case 112:
        case 113:
        case 114:
        case 115:
        case 116:
        case 117:
        case 118:
        case 119:
            resetColors(code, rest);
            break;
        case 52: {
            // Writes only: a program may set the clipboard but never read it back.
            size_t semi = rest.find(';');
            if (semi == std::string_view::npos) return;
            std::string_view data = rest.substr(semi + 1);
            if (data == "?") return;
            const std::string_view targets = rest.substr(0, semi);
            auto text = decodeBase64(data);
            if (!text) return;
            using Selection = TerminalEvents::Selection;
            // An empty target list means the clipboard. 'p' and 's' both select the primary
            // selection, and "pc" writes the text to both places. Targets made up only of other
            // letters write nothing.
            const bool clipboard = targets.empty() || targets.find('c') != std::string_view::npos;
            const bool primary = targets.find_first_of("ps") != std::string_view::npos;
            if (clipboard) _events->selectionWrite(Selection::Clipboard, *text);
            if (primary) _events->selectionWrite(Selection::Primary, *text);
            break;
        }
        case 133: {
            if (rest.empty()) return;
            char kind = rest[0];
            // The letter must stand alone or be followed by ';', so a longer word that happens to
            // start with A to D is not taken for a mark.
            if ((kind == 'A' || kind == 'B' || kind == 'C' || kind == 'D') &&
                (rest.size() == 1 || rest[1] == ';')) {
                curLine().promptMark = uint8_t(kind);
                PromptMark mark;
                mark.kind = kind;
                // The size test is needed because substr(2) throws on a string of one character.
                mark.params = rest.size() > 2 ? rest.substr(2) : std::string_view();
                // The screen is the last _rows lines of the buffer, so lineCount() - _rows + _cy
                // is the cursor's index within it, and dropped() shifts that to an absolute
                // number. With 1000 dropped, 524 lines, 24 rows and the cursor on row 5, the mark
                // is at 1505.
                mark.line = _buf->dropped() + uint64_t(_buf->lineCount() - _rows + _cy);
                mark.column = _cx;
                mark.alternateScreen = _modes.alternateScreen;
                // The offset at which this string ended lets the text of the same write be split
                // at the mark, as OutputText::cut does.
                mark.sliceOffset = _parser.stringEndOffset();
                _events->promptMark(mark);
            }
            break;
        }
        default:
            break;  // icon names, palette changes and the rest are ignored
    }
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A hex number of 1 to 4 digits, scaled to 8 bits as X does (one digit repeats, more digits
// keep their top eight bits).
std::optional<uint32_t> channel(std::string_view digits, bool repeatOne) {
    // Four digits at most keep the value within 16 bits, so each shift below leaves no more than 8
    // bits.
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    uint32_t v = 0;
    for (char c : digits) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + uint32_t(d);
    }
    switch (digits.size()) {
        case 1:
            // The two notations scale a single digit differently: "f" in rgb:f/0/0 becomes 15 * 17
            // = 0xff, while in #f00 it only fills the high half and becomes 0xf0.
            return repeatOne ? v * 17 : v << 4;
        case 2:
            return v;
        case 3:
            return v >> 4;
        default:
            return v >> 8;
    }
}

// The colour specifications xterm takes: rgb:r/g/b, #rgb (to #rrrrggggbbbb) and a few names.
std::optional<uint32_t> parseColor(std::string_view colour) {
    if (colour.substr(0, 4) == "rgb:") {
        std::string_view rest = colour.substr(4);
        uint32_t out = 0;
        for (int i = 0; i < 3; ++i) {
            const size_t slash = rest.find('/');
            // A slash must follow the first two channels and must not follow the third, so both
            // "rgb:1/2" and "rgb:1/2/3/4" are refused.
            if ((i < 2) == (slash == std::string_view::npos)) return std::nullopt;
            const auto c = channel(rest.substr(0, slash), true);
            if (!c) return std::nullopt;
            out = (out << 8) | *c;
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
        return out;
    }
    if (!colour.empty() && colour[0] == '#') {
        const std::string_view hex = colour.substr(1);
        // The three channels share one width, so only 3, 6, 9 or 12 digits pass. "#f80" is cut
        // into single digits and gives 0xf08000.
        if (hex.empty() || hex.size() % 3 != 0 || hex.size() > 12) return std::nullopt;
        const size_t n = hex.size() / 3;
        uint32_t out = 0;
        for (size_t i = 0; i < 3; ++i) {
            const auto c = channel(hex.substr(i * n, n), false);
            if (!c) return std::nullopt;
            out = (out << 8) | *c;
        }
        return out;
    }
    static constexpr std::pair<std::string_view, uint32_t> kNames[] = {
        {"black", 0x000000}, {"red", 0xff0000},     {"green", 0x00ff00}, {"yellow", 0xffff00},
        {"blue", 0x0000ff},  {"magenta", 0xff00ff}, {"cyan", 0x00ffff},  {"white", 0xffffff},
        {"gray", 0xbebebe},  {"grey", 0xbebebe},
    };
    for (const auto& [name, rgb] : kNames) {
        if (colour.size() != name.size()) continue;
        bool same = true;
        // Setting bit 0x20 folds ASCII capitals to lower case, so "Red" matches. This relies on
        // the names in the table being lower-case letters only.
        for (size_t i = 0; i < colour.size() && same; ++i) same = (colour[i] | 0x20) == name[i];
        if (same) return rgb;
    }
    return std::nullopt;
}

// Splits "a;b;c" one item at a time.
std::string_view nextItem(std::string_view& rest) {
    // An empty item between two semicolons is returned as empty, but one after a final ';' is
    // lost: the callers stop as soon as `rest` is empty.
    const size_t semi = rest.find(';');
    const std::string_view item = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    return item;
}

// The whole item must be digits, one to four of them, so the result lies in 0..9999 and callers
// need only check the upper bound.
std::optional<int> number(std::string_view s) {
    if (s.empty() || s.size() > 4) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

// Gives the colour an entry has without an override: the theme's 16, then a 6x6x6 cube, then a
// grey ramp, then the special colours.
uint32_t Emulator::defaultPaletteColor(int index) const {
    if (index < 16) return _theme.ansi[size_t(index)];
    if (index < 232) {
        static constexpr uint32_t kLevels[6] = {0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff};
        const int i = index - 16;
        // The cube index is a three-digit base-6 number, red first. For 208, i is 192, giving
        // levels 5, 2 and 0, that is 0xff8700.
        return (kLevels[i / 36] << 16) | (kLevels[(i / 6) % 6] << 8) | kLevels[i % 6];
    }
    if (index < 256) {
        // The ramp climbs in steps of 10 from 8 at index 232 to 238 at index 255; index 244 gives
        // 128, or 0x808080.
        const uint32_t grey = uint32_t(8 + (index - 232) * 10);
        return (grey << 16) | (grey << 8) | grey;
    }
    return _theme.foreground;  // the special colours: bold, underline, blink, reverse, italic
}

// `which` is the OSC number itself, 10 to 19. In xterm 17 is the highlight's background and 19 its
// foreground, so their defaults are the theme's colours swapped, as in reverse video.
uint32_t Emulator::defaultDynamicColor(int which) const {
    switch (which) {
        case 11:
        case 14:
        case 16:
        case 19:
            return _theme.background;
        case 12:
            return _theme.cursor;
        default:
            return _theme.foreground;
    }
}

// OSC 4 ; index ; colour ... and OSC 5 ; special ; colour ...: set or ("?") ask for entries.
void Emulator::paletteColors(int code, std::string_view rest, bool bell) {
    while (!rest.empty()) {
        const auto index = number(nextItem(rest));
        const std::string_view colour = nextItem(rest);
        // An index that is not a number abandons the remaining pairs, while one that is merely out
        // of range skips its own pair below.
        if (!index) return;
        // The special colours share the palette arrays, starting right after the 256 ordinary
        // entries.
        const int slot = code == 5 ? 256 + *index : *index;
        if (slot >= kPaletteSize || (code == 5 && *index > 4)) continue;
        if (colour == "?") {
            const uint32_t rgb = paletteOverride(slot).value_or(defaultPaletteColor(slot));
            const unsigned r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
            char buf[64];
            // Each 8-bit channel is written twice to make the 16-bit form, so 0x87 becomes 8787.
            // The reply carries *index rather than the slot, so an OSC 5 request is answered in
            // its own numbering.
            const int len =
                std::snprintf(buf, sizeof buf, "\x1b]%d;%d;rgb:%02x%02x/%02x%02x/%02x%02x%s", code,
                              *index, r, r, g, g, b, b, bell ? "\a" : "\x1b\\");
            respond(std::string_view(buf, size_t(len)));
        } else if (const auto rgb = parseColor(colour)) {
            _palette[size_t(slot)] = *rgb;
            // The bit is what marks an override; resetColors clears only the bit and leaves the
            // old value in _palette.
            _paletteSet.set(size_t(slot));
        }
    }
}

// OSC 10 .. 19: each item sets or asks for the next colour in the row, from `code` on.
void Emulator::dynamicColors(int code, std::string_view rest, bool bell) {
    // An empty or unreadable item changes nothing but still uses up its number: "10;;red" leaves
    // 10 alone and sets 11.
    for (int which = code; !rest.empty() && which <= 19; ++which) {
        const std::string_view item = nextItem(rest);
        if (item == "?") {
            answerColor(which, dynamicColorOverride(which).value_or(defaultDynamicColor(which)),
                        bell);
        } else if (const auto rgb = parseColor(item)) {
            _dynamic[size_t(which - 10)] = *rgb;
            _dynamicSet.set(size_t(which - 10));
        }
    }
}

// OSC 104 [; index ...] and OSC 105 [; special ...] reset palette entries (all without a list);
// OSC 110 .. 119 reset one dynamic colour each.
void Emulator::resetColors(int code, std::string_view rest) {
    // Codes 110 to 119 map to the same slots 0 to 9 that dynamicColors fills for 10 to 19; any
    // argument is ignored.
    if (code >= 110) {
        _dynamicSet.reset(size_t(code - 110));
        return;
    }
    const int base = code == 105 ? 256 : 0;
    const int count = code == 105 ? 5 : 256;
    if (rest.empty()) {
        for (int i = 0; i < count; ++i) _paletteSet.reset(size_t(base + i));
        return;
    }
    // Bad items are skipped one by one and the rest still apply. The bound on count also keeps OSC
    // 104 from reaching the special colours.
    while (!rest.empty())
        if (const auto i = number(nextItem(rest)); i && *i < count)
            _paletteSet.reset(size_t(base + *i));
}

// Replies in the palette's format but without an index: 0x1e2030 is reported as
// rgb:1e1e/2020/3030.
void Emulator::answerColor(int which, uint32_t rgb, bool bell) {
    unsigned r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    char buf[64];
    int len = std::snprintf(buf, sizeof buf, "\x1b]%d;rgb:%02x%02x/%02x%02x/%02x%02x%s", which, r,
                            r, g, g, b, b, bell ? "\a" : "\x1b\\");
    respond(std::string_view(buf, size_t(len)));
}

namespace {
// The table's key for a link and an underline colour.
std::string pairKey(const std::string& linkKey, Color underline) {
    std::string k = linkKey;
    // The colour's bytes form a tail of fixed length, so two different pairs cannot build the same
    // key.
    k.push_back('\x1e');
    k.append(reinterpret_cast<const char*>(&underline), sizeof underline);
    return k;
}
}  // namespace

// Returns the id for a pair of link and underline colour, adding the pair if it is new; cells and
// the pen store just this id. Id 0 means neither link nor colour, and is also the answer when the
// table is full. Ids count from 1, so the entry for an id sits at id - 1 in _links, _linkUnderline
// and _linkKeys.
uint16_t Emulator::internLink(std::string key, std::string_view uri, Color underline) {
    if (key.empty() && underline == kDefaultColor) return 0;
    const std::string k = pairKey(key, underline);
    auto it = _linkIds.find(k);
    if (it != _linkIds.end()) return it->second;
    auto full = [&] {
        return (_freeLinkIds.empty() && _links.size() >= kMaxLinks) ||
               _linkBytes + key.size() + uri.size() > kMaxLinkBytes;
    };
    // A compaction walks every cell of both screens, so it runs at most once per
    // kLinksPerCompaction new pairs: while the table is full of pairs still on screen, the pairs in
    // between are dropped (their text shows unlinked) instead of each paying for a walk that frees
    // nothing.
    if (_newLinksSinceCompaction < kLinksPerCompaction) ++_newLinksSinceCompaction;
    if (full() && _newLinksSinceCompaction >= kLinksPerCompaction) {
        compactLinks();
        ++_linkCompactions;
        _newLinksSinceCompaction = 0;
    }
    // Asked again because compaction may not have run, or may have freed too little.
    if (full()) return 0;
    // The key's size has to be counted before the key is moved into the table below.
    _linkBytes += key.size() + uri.size();
    uint16_t id = 0;
    if (!_freeLinkIds.empty()) {
        id = _freeLinkIds.back();
        _freeLinkIds.pop_back();
        _links[id - 1].assign(uri);
        _linkUnderline[id - 1] = underline;
        _linkKeys[id - 1] = std::move(key);
    } else {
        _links.emplace_back(uri);
        _linkUnderline.push_back(underline);
        _linkKeys.push_back(std::move(key));
        id = uint16_t(_links.size());
    }
    _linkIds.emplace(k, id);
    return id;
}

// Changes only the pen, so the link applies to text printed from now on. The underline colour
// shares the pen's id and is therefore read first and carried into the new pair.
void Emulator::setHyperlink(std::string_view params, std::string_view uri) {
    const Color underline = underlineColor(_pen.link);
    // An empty URI closes the current link, and an over-long one does the same instead of being
    // cut.
    if (uri.empty() || uri.size() > kMaxUriLength) {
        _pen.link = internLink({}, {}, underline);
        return;
    }
    // Cells with the same id and URI belong to one link.
    std::string key;
    size_t idPos = params.find("id=");
    // "id=" counts only at the start or after a ':', so a parameter whose name merely ends in "id"
    // is not mistaken for it.
    if (idPos != std::string_view::npos && (idPos == 0 || params[idPos - 1] == ':')) {
        std::string_view id = params.substr(idPos + 3);
        key.assign(id.substr(0, id.find(':')));
    }
    // The separator keeps a link's key from ever being empty, which sets it apart from an entry
    // that holds only an underline colour. Without an id, links with equal URIs share one key.
    key.push_back('\x1f');
    key.append(uri);
    _pen.link = internLink(std::move(key), uri, underline);
}

// Swaps the colour half of the pen's pair and keeps its link half; with no link, an entry for the
// colour alone is used.
void Emulator::setUnderlineColor(Color color) {
    const uint16_t id = _pen.link;
    if (underlineColor(id) == color) return;
    if (id == 0 || id > _links.size()) {
        _pen.link = internLink({}, {}, color);
        return;
    }
    // The pen still holds the old id while internLink runs, so a compaction there counts that
    // entry as used and does not free the URI being passed by view.
    _pen.link = internLink(_linkKeys[id - 1], _links[id - 1], color);
}

// Frees the ids no cell, pen or saved cursor refers to any more, so a long session of distinct
// links never grows the table without bound. Ids in use keep their number (no cell is rewritten);
// a freed id is handed out again by internLink.
void Emulator::compactLinks() {
    std::vector<uint8_t> used(_links.size() + 1, 0);
    // Both buffers are walked in full, history included. An id missed here would be handed out
    // again, and the cells still carrying it would show another link.
    for (ScreenBuffer* b : {&_main, &_alt})
        for (int i = 0; i < b->lineCount(); ++i)
            for (const Cell& c : b->line(i).cells)
                if (c.link && c.link <= _links.size()) used[c.link] = 1;
    // Saved cursors count too, since restoring one brings its pen's id back into use.
    for (uint16_t l : {_pen.link, _savedMain.pen.link, _savedAlt.pen.link})
        if (l && l <= _links.size()) used[l] = 1;
    for (size_t id = 1; id < used.size(); ++id) {
        std::string& key = _linkKeys[id - 1];
        Color& underline = _linkUnderline[id - 1];
        // An empty key with the default colour can only be a freed entry, because internLink gives
        // that pair id 0. Without this test the id would enter the free list twice.
        if (used[id] || (key.empty() && underline == kDefaultColor)) continue;  // kept or free
        // The map entry and the byte count both depend on the old key and URI, so they are dealt
        // with before the strings are emptied.
        _linkIds.erase(pairKey(key, underline));
        _linkBytes -= key.size() + _links[id - 1].size();
        // Swapping with a temporary gives the memory back, whereas clear() may keep the capacity.
        std::string().swap(key);
        std::string().swap(_links[id - 1]);
        underline = kDefaultColor;
        _freeLinkIds.push_back(uint16_t(id));
    }
}

// Handles a finished DCS string. Only the `$q` request is answered; other DCS strings are ignored
// without a reply. Each known setting writes a reply starting with 1$r into buf, and an unknown
// one leaves len at -1, which selects the 0$r reply at the end.
void Emulator::dcsDispatch(const VtSequence& seq, unsigned char final, std::string_view payload) {
    _lastCol = -1;
    // DECRQSS: the status strings programs ask for; anything else is answered as unknown.
    if (!(final == 'q' && seq.intermediateCount == 1 && seq.intermediates[0] == '$' &&
          seq.prefix == 0))
        return;
    char buf[160];
    int len = -1;
    if (payload == "r") {
        // Margins are kept 0-based and reported 1-based: rows 0 to 23 are sent as 1;24.
        len = std::snprintf(buf, sizeof buf, "\x1bP1$r%d;%dr\x1b\\", _top + 1, _bottom + 1);
    } else if (payload == "s") {  // DECSLRM
        len = std::snprintf(buf, sizeof buf, "\x1bP1$r%d;%ds\x1b\\", _left + 1, _right + 1);
    } else if (payload == "\"q") {  // DECSCA
        len = std::snprintf(buf, sizeof buf, "\x1bP1$r%d\"q\x1b\\",
                            (_pen.attrs & kProtected) ? 1 : 0);
    } else if (payload == "\"p") {  // DECSCL: a VT400, 7-bit controls
        len = std::snprintf(buf, sizeof buf, "\x1bP1$r64;1\"p\x1b\\");
    } else if (payload == "t" || payload == "*|") {  // DECSLPP, DECSNLS
        len = std::snprintf(buf, sizeof buf, "\x1bP1$r%d%s\x1b\\", _rows,
                            payload == "t" ? "t" : "*|");
    } else if (payload == "$|") {  // DECSCPP
        len = std::snprintf(buf, sizeof buf, "\x1bP1$r%d$|\x1b\\", _cols);
    } else if (payload == " q") {
        // The blinking shapes are 1, 3 and 5 and the steady form is one higher, so a steady
        // underline is reported as 4.
        int shape = _modes.cursorShape == CursorShape::Block       ? 1
                    : _modes.cursorShape == CursorShape::Underline ? 3
                                                                   : 5;
        len = std::snprintf(buf, sizeof buf, "\x1bP1$r%d q\x1b\\",
                            shape + (_modes.cursorBlink ? 0 : 1));
    } else if (payload == "m") {
        // The leading 0 makes the reply a complete setting: sent back as SGR, it clears old
        // attributes before adding these. Bold text in palette colour 1 reads 0;1;38:5:1.
        std::string s = "0";
        static const std::pair<uint16_t, const char*> kAttrs[] = {
            {kBold, "1"},      {kDim, "2"},           {kItalic, "3"},
            {kUnderline, "4"}, {kBlink, "5"},         {kInverse, "7"},
            {kHidden, "8"},    {kStrikethrough, "9"}, {kDoubleUnderline, "21"}};
        for (auto& [bit, code] : kAttrs)
            if (_pen.attrs & bit) (s += ';') += code;
        // Appends nothing for a default colour, which the leading 0 already covers. The RGB form
        // leaves the colour-space field empty, as in 38:2::255:135:0.
        auto color = [&](Color c, int base) {
            char tmp[32];
            if (isIndexed(c))
                std::snprintf(tmp, sizeof tmp, ";%d:5:%d", base, colorIndex(c));
            else if (isRgb(c))
                std::snprintf(tmp, sizeof tmp, ";%d:2::%u:%u:%u", base, (colorRgb(c) >> 16) & 0xFF,
                              (colorRgb(c) >> 8) & 0xFF, colorRgb(c) & 0xFF);
            else
                return;
            s += tmp;
        };
        color(_pen.fg, 38);
        color(_pen.bg, 48);
        len = std::snprintf(buf, sizeof buf, "\x1bP1$r%sm\x1b\\", s.c_str());
    }
    // snprintf returns the length it needed, so a value of at least the buffer's size means the
    // text was cut; the refusal is sent instead of a partial reply.
    if (len > 0 && len < int(sizeof buf))
        respond(std::string_view(buf, size_t(len)));
    else
        respond("\x1bP0$r\x1b\\");
}

}  // namespace pellwyn::term
