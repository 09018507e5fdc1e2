#include "core/terminal/input_encoder.h"

#include "core/text/utf8.h"

#include <string>

namespace pellwyn::term {

namespace {

constexpr char kEsc = '\x1b';
const std::string kCsi = "\x1b[";
const std::string kSs3 = "\x1bO";

// xterm's modifier parameter: 1 + shift(1) + alt(2) + control(4). 1 means "no modifier" and is
// never sent.
int modifierParam(uint8_t modifiers) {
    int p = 1;
    if (modifiers & kShift) p += 1;
    if (modifiers & kAlt) p += 2;
    if (modifiers & kControl) p += 4;
    return p;
}

// Keys that end in a letter: the cursor keys, Home/End (both follow application cursor mode)
// and F1-F4 (always SS3 without modifiers).
std::string letterKey(char final, bool ss3, uint8_t modifiers) {
    int m = modifierParam(modifiers);
    if (m > 1) return kCsi + "1;" + std::to_string(m) + final;
    return (ss3 ? kSs3 : kCsi) + final;
}

// Keys of the "CSI n ~" form: Insert, Delete, PageUp/Down, F5-F12.
std::string tildeKey(int number, uint8_t modifiers) {
    int m = modifierParam(modifiers);
    std::string s = kCsi + std::to_string(number);
    if (m > 1) s += ";" + std::to_string(m);
    s += '~';
    return s;
}

// Control applied to one ASCII character, as xterm does without modifyOtherKeys: letters and
// @[\]^_ give their C0 code, the digit row gives the codes of the keys it shares on a VT220
// (2 -> NUL, 3..7 -> ESC..US, 8 -> DEL), Space -> NUL, / and - -> US, ? -> DEL. Anything else is
// sent unchanged.
char controlOf(char c) {
    if (c >= 'a' && c <= 'z') return char(c - 'a' + 1);
    if (c >= '@' && c <= '_') return char(c - '@');  // @ A..Z [ \ ] ^ _
    switch (c) {
        case ' ':
        case '2':
        case '`':
            return '\x00';
        case '3':
        case '{':
            return '\x1b';
        case '4':
        case '|':
            return '\x1c';
        case '5':
        case '}':
            return '\x1d';
        case '6':
        case '~':
            return '\x1e';
        case '7':
        case '/':
        case '-':
            return '\x1f';
        case '8':
        case '?':
            return '\x7f';
        default:
            return c;
    }
}

std::string withAlt(std::string bytes, uint8_t modifiers) {
    if ((modifiers & kAlt) && !bytes.empty()) bytes.insert(bytes.begin(), kEsc);
    return bytes;
}

std::string character(std::string_view text, uint8_t modifiers) {
    if (text.empty()) return {};
    std::string out(text);
    // The window may hand over either the plain character or the control code the platform
    // already made of it (Ctrl+A arrives as "a", "A" or "\x01"); both give the same bytes.
    if ((modifiers & kControl) && text.size() == 1 && uint8_t(text[0]) >= 0x20 &&
        uint8_t(text[0]) < 0x7f)
        out[0] = controlOf(text[0]);
    return withAlt(std::move(out), modifiers);
}

struct KeypadKey {
    char plain;  // what the key types in numeric keypad mode
    char final;  // SS3 final byte in application keypad mode
};

KeypadKey keypadKey(Key key) {
    switch (key) {
        case Key::Kp0:
            return {'0', 'p'};
        case Key::Kp1:
            return {'1', 'q'};
        case Key::Kp2:
            return {'2', 'r'};
        case Key::Kp3:
            return {'3', 's'};
        case Key::Kp4:
            return {'4', 't'};
        case Key::Kp5:
            return {'5', 'u'};
        case Key::Kp6:
            return {'6', 'v'};
        case Key::Kp7:
            return {'7', 'w'};
        case Key::Kp8:
            return {'8', 'x'};
        case Key::Kp9:
            return {'9', 'y'};
        case Key::KpDecimal:
            return {'.', 'n'};
        case Key::KpDivide:
            return {'/', 'o'};
        case Key::KpMultiply:
            return {'*', 'j'};
        case Key::KpSubtract:
            return {'-', 'm'};
        case Key::KpAdd:
            return {'+', 'k'};
        case Key::KpEnter:
            return {'\r', 'M'};
        case Key::KpEqual:
            return {'=', 'X'};
        case Key::KpSeparator:
            return {',', 'l'};
        case Key::KpF1:
            return {0, 'P'};
        case Key::KpF2:
            return {0, 'Q'};
        case Key::KpF3:
            return {0, 'R'};
        case Key::KpF4:
            return {0, 'S'};
        default:
            return {0, 0};
    }
}

// xterm's keypad: in application mode SS3 and the key's final byte, the modifiers between them
// (SS3 5 k for Control and +); PF1-PF4 always so. In numeric mode the key types its character and
// the modifiers are dropped (Control with - is "-", not US; Alt adds no ESC).
std::string keypad(Key key, uint8_t modifiers, const Modes& modes) {
    KeypadKey k = keypadKey(key);
    if (modes.applicationKeypad || k.plain == 0) {
        int m = modifierParam(modifiers);
        std::string s = kSs3;
        if (m > 1) s += std::to_string(m);
        s += k.final;
        return s;
    }
    return std::string(1, k.plain);
}

// The code point of a key's text when it is one character (the first of several bytes of
// UTF-8 decoded); 0 otherwise. A control code the platform made of Control+letter gives the
// letter back.
char32_t singleCodePoint(std::string_view text) {
    if (text.empty()) return 0;
    const unsigned char c0 = uint8_t(text[0]);
    if (c0 < 0x80) {
        if (text.size() != 1) return 0;
        if (c0 >= 1 && c0 <= 26) return char32_t('a' + c0 - 1);
        return c0;
    }
    const int len = c0 >= 0xF0 ? 4 : c0 >= 0xE0 ? 3 : c0 >= 0xC0 ? 2 : 0;
    if (len == 0 || int(text.size()) != len) return 0;
    char32_t cp = c0 & (0x3F >> (len - 1));
    for (int i = 1; i < len; ++i) cp = (cp << 6) | (uint8_t(text[size_t(i)]) & 0x3F);
    return cp;
}

char32_t lowerAscii(char32_t c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}
char32_t upperAscii(char32_t c) {
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

std::string otherKey(int code, uint8_t modifiers) {
    return kCsi + "27;" + std::to_string(modifierParam(modifiers)) + ";" + std::to_string(code) +
           "~";
}

// xterm's modifyOtherKeys for the keys that type something (and Enter, Tab, Backspace, Escape).
// Level 1 leaves every combination that has a well-known code alone (Control+letter, Tab,
// Backspace); level 2 reports every modified key, Shift with a letter or Space included (Shift
// with a symbol already types another character), except Control+Backspace, Shift+Tab and the
// Escape key alone, as xterm sends them. An empty result means "the usual bytes".
std::string modifiedOtherKey(Key key, uint8_t modifiers, std::string_view text, int level) {
    const uint8_t mods = modifiers & (kShift | kAlt | kControl);
    if (level <= 0 || mods == 0) return {};
    int code = 0;
    switch (key) {
        case Key::Character: {
            char32_t c = singleCodePoint(text);
            if (c == 0) return {};
            if (mods & kShift) c = upperAscii(c);
            const bool letterOrSpace = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ';
            if (mods == kShift && !letterOrSpace) return {};
            if (level == 1) {
                // Only what has no control code of its own, and never Shift or Alt alone.
                if (!(mods & kControl) || c >= 0x80) return {};
                if (controlOf(char(c)) != char(c)) return {};
            }
            code = int(c);
            break;
        }
        case Key::Enter:
            code = 13;
            break;
        case Key::Tab:
            if (mods == kShift || level == 1) return {};
            code = 9;
            break;
        case Key::Backspace:
            if (mods == kControl || level == 1) return {};
            code = 127;
            break;
        case Key::Escape:
            if (level == 1) return {};
            code = 27;
            break;
        default:
            return {};
    }
    return otherKey(code, mods);
}

// The kitty keyboard protocol for the keys it reports as CSI code u, or the legacy letter and
// tilde keys with an event type. `legacy` is what the key sends without the protocol.
std::string kittyKey(Key key, uint8_t modifiers, std::string_view text, uint8_t flags,
                     KeyEventType event, const std::string& legacy) {
    const uint8_t mods = modifiers & (kShift | kAlt | kControl);
    const bool all = flags & kReportAllKeys;
    const bool types = flags & kReportEventTypes;
    if (event == KeyEventType::Release && !types) return {};
    if (event == KeyEventType::Repeat && !types) event = KeyEventType::Press;
    auto modsPart = [&](std::string& s) {
        const int m = modifierParam(mods);
        if (m > 1 || event != KeyEventType::Press) s += ";" + std::to_string(m);
        if (event != KeyEventType::Press) s += ":" + std::to_string(int(event));
    };
    int code = 0;
    char32_t shifted = 0;
    switch (key) {
        case Key::Character: {
            const char32_t c = singleCodePoint(text);
            if (c == 0) return event == KeyEventType::Release ? std::string() : legacy;
            // Text typed alone or with Shift stays text unless every key is to be reported.
            if (!all && (mods & ~kShift) == 0)
                return event == KeyEventType::Release ? std::string() : legacy;
            code = int(lowerAscii(c));
            if ((mods & kShift) && upperAscii(c) != char32_t(code)) shifted = upperAscii(c);
            break;
        }
        case Key::Escape:
            code = 27;
            break;
        case Key::Enter:
        case Key::Tab:
        case Key::Backspace:
            // Alone they keep their bytes (a shell stays usable after a program left the mode
            // on), and their releases come only when every key is reported.
            if (!all && mods == 0) return event == KeyEventType::Release ? std::string() : legacy;
            code = key == Key::Enter ? 13 : key == Key::Tab ? 9 : 127;
            break;
        default: {
            // Cursor, editing and function keys keep their forms; an event type is added as a
            // sub-parameter of the modifiers (CSI 1 ; m : t A, CSI n ; m : t ~).
            if (event == KeyEventType::Press) return legacy;
            if (legacy.size() < 3 || legacy[0] != kEsc) return {};
            const char final = legacy.back();
            std::string body = legacy.substr(2, legacy.size() - 3);  // between ESC x and final
            std::string number = body.substr(0, body.find(';'));
            if (legacy[1] == 'O' || number.empty()) number = "1";
            std::string s = kCsi + number;
            s += ";" + std::to_string(modifierParam(mods)) + ":" + std::to_string(int(event));
            s += final;
            return s;
        }
    }
    std::string s = kCsi + std::to_string(code);
    if (shifted && (flags & kReportAlternateKeys)) s += ":" + std::to_string(int(shifted));
    modsPart(s);
    s += 'u';
    return s;
}

std::string legacyKey(Key key, uint8_t modifiers, std::string_view text, const Modes& modes);

}  // namespace

bool reportsKittyKeys(const Modes& modes) {
    return modes.keyboardFlags & (kDisambiguateKeys | kReportAllKeys | kReportEventTypes);
}

std::string encodeKey(Key key, uint8_t modifiers, std::string_view text, const Modes& modes,
                      KeyEventType event) {
    // The command key belongs to the window's own shortcuts; the program never sees it.
    if (modifiers & kMeta) return {};
    if (reportsKittyKeys(modes)) {
        return kittyKey(key, modifiers, text, modes.keyboardFlags, event,
                        legacyKey(key, modifiers, text, modes));
    }
    if (event == KeyEventType::Release) return {};
    if (std::string other = modifiedOtherKey(key, modifiers, text, modes.modifyOtherKeys);
        !other.empty())
        return other;
    return legacyKey(key, modifiers, text, modes);
}

namespace {

std::string legacyKey(Key key, uint8_t modifiers, std::string_view text, const Modes& modes) {
    const bool app = modes.applicationCursor;
    switch (key) {
        case Key::Character:
            return character(text, modifiers);
        case Key::Enter:
            return withAlt("\r", modifiers);
        case Key::Tab:
            if (modifiers & kShift) return withAlt(kCsi + "Z", modifiers);
            return withAlt("\t", modifiers);
        case Key::Backspace:
            return withAlt((modifiers & kControl) ? "\x08" : "\x7f", modifiers);
        case Key::Escape:
            return withAlt("\x1b", modifiers);
        case Key::Up:
            return letterKey('A', app, modifiers);
        case Key::Down:
            return letterKey('B', app, modifiers);
        case Key::Right:
            return letterKey('C', app, modifiers);
        case Key::Left:
            return letterKey('D', app, modifiers);
        case Key::Home:
            return letterKey('H', app, modifiers);
        case Key::End:
            return letterKey('F', app, modifiers);
        case Key::KpBegin:
            return letterKey('E', app, modifiers);
        case Key::Insert:
            return tildeKey(2, modifiers);
        case Key::Delete:
            return tildeKey(3, modifiers);
        case Key::PageUp:
            return tildeKey(5, modifiers);
        case Key::PageDown:
            return tildeKey(6, modifiers);
        case Key::F1:
            return letterKey('P', true, modifiers);
        case Key::F2:
            return letterKey('Q', true, modifiers);
        case Key::F3:
            return letterKey('R', true, modifiers);
        case Key::F4:
            return letterKey('S', true, modifiers);
        case Key::F5:
            return tildeKey(15, modifiers);
        case Key::F6:
            return tildeKey(17, modifiers);
        case Key::F7:
            return tildeKey(18, modifiers);
        case Key::F8:
            return tildeKey(19, modifiers);
        case Key::F9:
            return tildeKey(20, modifiers);
        case Key::F10:
            return tildeKey(21, modifiers);
        case Key::F11:
            return tildeKey(23, modifiers);
        case Key::F12:
            return tildeKey(24, modifiers);
        case Key::Kp0:
        case Key::Kp1:
        case Key::Kp2:
        case Key::Kp3:
        case Key::Kp4:
        case Key::Kp5:
        case Key::Kp6:
        case Key::Kp7:
        case Key::Kp8:
        case Key::Kp9:
        case Key::KpDecimal:
        case Key::KpDivide:
        case Key::KpMultiply:
        case Key::KpSubtract:
        case Key::KpAdd:
        case Key::KpEnter:
        case Key::KpEqual:
        case Key::KpSeparator:
        case Key::KpF1:
        case Key::KpF2:
        case Key::KpF3:
        case Key::KpF4:
            return keypad(key, modifiers, modes);
    }
    return {};
}

}  // namespace

namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

// What a paste may carry besides line breaks: printable text and tab. Every other C0 control, DEL
// and the C1 range are dropped: ^C or ^Z would reach the line discipline as a signal, ESC could end
// a bracket early, and any of them could make a line editor leave paste mode so that the next
// line break runs the line. A user who means to send a control character can type it.
bool pasteKeeps(char32_t cp) {
    if (cp == '\t') return true;
    if (cp < 0x20 || cp == 0x7F) return false;
    return cp < 0x80 || cp > 0x9F;
}

}  // namespace

std::string encodePaste(std::string_view utf8, const Modes& modes) {
    std::string body;
    body.reserve(utf8.size() + kPasteStart.size() + kPasteEnd.size());
    if (modes.bracketedPaste) body += kPasteStart;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        // "\r\n", "\n" and a lone "\r" all become "\r", which is what the Enter key sends.
        if (*p == '\r' || *p == '\n') {
            body += '\r';
            p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
            continue;
        }
        char32_t cp = 0;
        int len = text::decodeUtf8(p, end, cp);
        if (len == 0) break;  // a sequence cut off at the end of the text
        if (pasteKeeps(cp)) text::appendUtf8(body, cp);  // a malformed sequence as U+FFFD
        p += len;
    }
    if (modes.bracketedPaste) body += kPasteEnd;
    return body;
}

std::string encodeFocus(bool focused, const Modes& modes) {
    if (!modes.focusEvents) return {};
    return focused ? "\x1b[I" : "\x1b[O";
}

std::string encodeMouse(MouseButton button, MouseAction action, int column, int row,
                        uint8_t modifiers, const Modes& modes) {
    if (modes.mouseTracking == MouseTracking::None) return {};

    const bool wheel = button == MouseButton::WheelUp || button == MouseButton::WheelDown ||
                       button == MouseButton::WheelLeft || button == MouseButton::WheelRight;
    int code = 0;
    switch (button) {
        case MouseButton::Left:
            code = 0;
            break;
        case MouseButton::Middle:
            code = 1;
            break;
        case MouseButton::Right:
            code = 2;
            break;
        case MouseButton::None:
            code = 3;
            break;
        case MouseButton::WheelUp:
            code = 64;
            break;
        case MouseButton::WheelDown:
            code = 65;
            break;
        case MouseButton::WheelLeft:
            code = 66;
            break;
        case MouseButton::WheelRight:
            code = 67;
            break;
    }

    if (wheel) {
        // A wheel step is a press only; there is nothing to release and no drag.
        if (action != MouseAction::Press) return {};
    } else if (action == MouseAction::Move) {
        if (modes.mouseTracking == MouseTracking::Click) return {};
        if (modes.mouseTracking == MouseTracking::Drag && button == MouseButton::None) return {};
        code += 32;
    } else if (button == MouseButton::None) {
        // A press or release needs a button.
        return {};
    }

    if (modifiers & kShift) code += 4;
    if (modifiers & kAlt) code += 8;
    if (modifiers & kControl) code += 16;

    // A drag that leaves the view reports the nearest cell.
    if (column < 0) column = 0;
    if (row < 0) row = 0;

    auto report = [&](int code, bool release) -> std::string {
        if (modes.mouseEncoding == MouseEncoding::Sgr) {
            return kCsi + "<" + std::to_string(code) + ";" + std::to_string(column + 1) + ";" +
                   std::to_string(row + 1) + (release ? "m" : "M");
        }
        // The other encodings cannot say which button was released.
        if (release) code = (code & ~(3 | 64 | 128)) | 3;
        if (modes.mouseEncoding == MouseEncoding::Urxvt) {
            return kCsi + std::to_string(code + 32) + ";" + std::to_string(column + 1) + ";" +
                   std::to_string(row + 1) + "M";
        }
        // The default one carries each value in one byte offset by 32: cells beyond column/row
        // 223 (1-based) cannot be reported at all.
        if (code + 32 > 255 || column + 33 > 255 || row + 33 > 255) return {};
        std::string s = kCsi + "M";
        s += char(code + 32);
        s += char(column + 33);
        s += char(row + 33);
        return s;
    };
    std::string bytes = report(code, action == MouseAction::Release);
    // xterm treats the sideways wheel (buttons 6 and 7) as buttons: each step is a press and a
    // release; the vertical wheel's steps are presses alone.
    if (button == MouseButton::WheelLeft || button == MouseButton::WheelRight)
        bytes += report(code, true);
    return bytes;
}

}  // namespace pellwyn::term
