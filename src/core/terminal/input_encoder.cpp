#include "input_encoder.h"

#include "text/utf8.h"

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
        default:
            return {0, 0};
    }
}

std::string keypad(Key key, uint8_t modifiers, const Modes& modes) {
    KeypadKey k = keypadKey(key);
    if (modes.applicationKeypad) {
        int m = modifierParam(modifiers);
        std::string s = kSs3;
        if (m > 1) s += std::to_string(m);
        s += k.final;
        return s;
    }
    if (key == Key::KpEnter) return withAlt("\r", modifiers);
    return character(std::string_view(&k.plain, 1), modifiers);
}

}  // namespace

std::string encodeKey(Key key, uint8_t modifiers, std::string_view text, const Modes& modes) {
    // The command key belongs to the window's own shortcuts; the program never sees it.
    if (modifiers & kMeta) return {};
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
            return keypad(key, modifiers, modes);
    }
    return {};
}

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

    const bool release = action == MouseAction::Release;
    if (modes.mouseEncoding == MouseEncoding::Sgr) {
        return kCsi + "<" + std::to_string(code) + ";" + std::to_string(column + 1) + ";" +
               std::to_string(row + 1) + (release ? "m" : "M");
    }

    // The default encoding cannot say which button was released, and carries each value in one
    // byte offset by 32: cells beyond column/row 223 (1-based) cannot be reported at all.
    if (release) code = (code & ~3) | 3;
    if (code + 32 > 255 || column + 33 > 255 || row + 33 > 255) return {};
    std::string s = kCsi + "M";
    s += char(code + 32);
    s += char(column + 33);
    s += char(row + 33);
    return s;
}

}  // namespace pellwyn::term
