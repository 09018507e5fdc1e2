// OSC and DCS strings: window title, working directory, hyperlinks, clipboard writes, colour
// queries, prompt marks, and the DECRQSS status strings.

#include "emulator.h"

#include <cstdio>
#include <optional>

namespace pellwyn::term {

namespace {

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
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    for (; i < in.size(); ++i)
        if (in[i] != '=') return std::nullopt;  // data after padding
    return out;
}

// Splits off the leading "number;" of an OSC string.
bool leadingNumber(std::string_view s, int& number, std::string_view& rest) {
    size_t i = 0;
    number = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 6)
        number = number * 10 + (s[i++] - '0');
    if (i == 0) return false;
    if (i == s.size()) {
        rest = {};
        return true;
    }
    if (s[i] != ';') return false;
    rest = s.substr(i + 1);
    return true;
}

}  // namespace

void Emulator::oscDispatch(std::string_view payload, bool bell) {
    _lastCol = -1;
    int code;
    std::string_view rest;
    if (!leadingNumber(payload, code, rest)) return;
    switch (code) {
        case 0:
        case 2:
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
            size_t semi = rest.find(';');
            if (semi == std::string_view::npos) return;
            setHyperlink(rest.substr(0, semi), rest.substr(semi + 1));
            break;
        }
        case 10:
        case 11:
        case 12: {
            // Each "?" asks for the next colour in the row foreground, background, cursor.
            int which = code;
            while (!rest.empty() && which <= 12) {
                size_t semi = rest.find(';');
                std::string_view item = rest.substr(0, semi);
                if (item == "?")
                    answerColor(which,
                                which == 10   ? _theme.foreground
                                : which == 11 ? _theme.background
                                              : _theme.cursor,
                                bell);
                ++which;
                rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            }
            break;
        }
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
            const bool clipboard = targets.empty() || targets.find('c') != std::string_view::npos;
            const bool primary = targets.find_first_of("ps") != std::string_view::npos;
            if (clipboard) _events->selectionWrite(Selection::Clipboard, *text);
            if (primary) _events->selectionWrite(Selection::Primary, *text);
            break;
        }
        case 133: {
            if (rest.empty()) return;
            char kind = rest[0];
            if ((kind == 'A' || kind == 'B' || kind == 'C' || kind == 'D') &&
                (rest.size() == 1 || rest[1] == ';'))
                curLine().promptMark = uint8_t(kind);
            break;
        }
        default:
            break;  // icon names, palette changes and the rest are ignored
    }
}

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
    k.push_back('\x1e');
    k.append(reinterpret_cast<const char*>(&underline), sizeof underline);
    return k;
}
}  // namespace

uint16_t Emulator::internLink(std::string key, std::string_view uri, Color underline) {
    if (key.empty() && underline == kDefaultColor) return 0;
    const std::string k = pairKey(key, underline);
    auto it = _linkIds.find(k);
    if (it != _linkIds.end()) return it->second;
    if (_links.size() >= kMaxLinks || _linkBytes + key.size() + uri.size() > kMaxLinkBytes)
        compactLinks();
    if (_links.size() >= kMaxLinks || _linkBytes + key.size() + uri.size() > kMaxLinkBytes)
        return 0;  // every kept pair is still on screen: the text is shown without one
    _links.emplace_back(uri);
    _linkUnderline.push_back(underline);
    _linkBytes += key.size() + uri.size();
    const uint16_t id = uint16_t(_links.size());
    _linkKeys.push_back(std::move(key));
    _linkIds.emplace(k, id);
    return id;
}

void Emulator::setHyperlink(std::string_view params, std::string_view uri) {
    const Color underline = underlineColor(_pen.link);
    if (uri.empty() || uri.size() > kMaxUriLength) {
        _pen.link = internLink({}, {}, underline);
        return;
    }
    // Cells with the same id and URI belong to one link.
    std::string key;
    size_t idPos = params.find("id=");
    if (idPos != std::string_view::npos && (idPos == 0 || params[idPos - 1] == ':')) {
        std::string_view id = params.substr(idPos + 3);
        key.assign(id.substr(0, id.find(':')));
    }
    key.push_back('\x1f');
    key.append(uri);
    _pen.link = internLink(std::move(key), uri, underline);
}

void Emulator::setUnderlineColor(Color color) {
    const uint16_t id = _pen.link;
    if (underlineColor(id) == color) return;
    if (id == 0 || id > _links.size()) {
        _pen.link = internLink({}, {}, color);
        return;
    }
    _pen.link = internLink(_linkKeys[id - 1], _links[id - 1], color);
}

// Drops the links no cell, pen or saved cursor refers to any more and renumbers the rest, so a
// long session of distinct links never grows the table without bound.
void Emulator::compactLinks() {
    std::vector<uint16_t> remap(_links.size() + 1, 0);
    auto forEachLinkRef = [&](auto&& fn) {
        for (ScreenBuffer* b : {&_main, &_alt})
            for (int i = 0; i < b->lineCount(); ++i)
                for (Cell& c : b->line(i).cells)
                    if (c.link) fn(c.link);
        for (uint16_t* l : {&_pen.link, &_savedMain.pen.link, &_savedAlt.pen.link})
            if (*l) fn(*l);
    };
    forEachLinkRef([&](uint16_t& id) {
        if (id <= _links.size()) remap[id] = 1;
    });
    std::vector<std::string> links, keys;
    std::vector<Color> underlines;
    _linkIds.clear();
    _linkBytes = 0;
    for (size_t id = 1; id < remap.size(); ++id) {
        if (!remap[id]) continue;
        links.push_back(std::move(_links[id - 1]));
        keys.push_back(std::move(_linkKeys[id - 1]));
        underlines.push_back(_linkUnderline[id - 1]);
        remap[id] = uint16_t(links.size());
        _linkBytes += keys.back().size() + links.back().size();
        _linkIds.emplace(pairKey(keys.back(), underlines.back()), remap[id]);
    }
    _links = std::move(links);
    _linkKeys = std::move(keys);
    _linkUnderline = std::move(underlines);
    forEachLinkRef([&](uint16_t& id) { id = id < remap.size() ? remap[id] : 0; });
}

void Emulator::dcsDispatch(const VtSequence& seq, unsigned char final, std::string_view payload) {
    _lastCol = -1;
    // DECRQSS: the status strings programs ask for; anything else is answered as unknown.
    if (!(final == 'q' && seq.intermediateCount == 1 && seq.intermediates[0] == '$' &&
          seq.prefix == 0))
        return;
    char buf[160];
    int len = -1;
    if (payload == "r") {
        len = std::snprintf(buf, sizeof buf, "\x1bP1$r%d;%dr\x1b\\", _top + 1, _bottom + 1);
    } else if (payload == "s") {  // DECSLRM
        len = std::snprintf(buf, sizeof buf, "\x1bP1$r1;%ds\x1b\\", _cols);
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
        int shape = _modes.cursorShape == CursorShape::Block       ? 1
                    : _modes.cursorShape == CursorShape::Underline ? 3
                                                                   : 5;
        len = std::snprintf(buf, sizeof buf, "\x1bP1$r%d q\x1b\\",
                            shape + (_modes.cursorBlink ? 0 : 1));
    } else if (payload == "m") {
        std::string s = "0";
        static const std::pair<uint16_t, const char*> kAttrs[] = {
            {kBold, "1"},      {kDim, "2"},           {kItalic, "3"},
            {kUnderline, "4"}, {kBlink, "5"},         {kInverse, "7"},
            {kHidden, "8"},    {kStrikethrough, "9"}, {kDoubleUnderline, "21"}};
        for (auto& [bit, code] : kAttrs)
            if (_pen.attrs & bit) (s += ';') += code;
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
    if (len > 0 && len < int(sizeof buf))
        respond(std::string_view(buf, size_t(len)));
    else
        respond("\x1bP0$r\x1b\\");
}

}  // namespace pellwyn::term
