#include "app/tab/key_router.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <optional>
#include <utility>

#include "app/chrome/key_bindings.h"  // the Command and Control modifier names

namespace pellwyn::tab {

using chrome::kCommandModifier, chrome::kControlModifier;

uint8_t engineModifiers(Qt::KeyboardModifiers mods) {
    uint8_t m = 0;
    if (mods & Qt::ShiftModifier) m |= term::kShift;
    if (mods & Qt::AltModifier) m |= term::kAlt;
    if (mods & kControlModifier) m |= term::kControl;
    if (mods & kCommandModifier) m |= term::kMeta;
    return m;
}

term::Key engineKey(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Return:
            return term::Key::Enter;
        case Qt::Key_Enter:
            return term::Key::Enter;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return term::Key::Tab;
        case Qt::Key_Backspace:
            return term::Key::Backspace;
        case Qt::Key_Escape:
            return term::Key::Escape;
        case Qt::Key_Up:
            return term::Key::Up;
        case Qt::Key_Down:
            return term::Key::Down;
        case Qt::Key_Left:
            return term::Key::Left;
        case Qt::Key_Right:
            return term::Key::Right;
        case Qt::Key_Home:
            return term::Key::Home;
        case Qt::Key_End:
            return term::Key::End;
        case Qt::Key_Clear:  // the keypad's 5 without NumLock (KP_Begin)
            return term::Key::KpBegin;
        case Qt::Key_PageUp:
            return term::Key::PageUp;
        case Qt::Key_PageDown:
            return term::Key::PageDown;
        case Qt::Key_Insert:
            return term::Key::Insert;
        case Qt::Key_Delete:
            return term::Key::Delete;
        case Qt::Key_F1:
            return term::Key::F1;
        case Qt::Key_F2:
            return term::Key::F2;
        case Qt::Key_F3:
            return term::Key::F3;
        case Qt::Key_F4:
            return term::Key::F4;
        case Qt::Key_F5:
            return term::Key::F5;
        case Qt::Key_F6:
            return term::Key::F6;
        case Qt::Key_F7:
            return term::Key::F7;
        case Qt::Key_F8:
            return term::Key::F8;
        case Qt::Key_F9:
            return term::Key::F9;
        case Qt::Key_F10:
            return term::Key::F10;
        case Qt::Key_F11:
            return term::Key::F11;
        case Qt::Key_F12:
            return term::Key::F12;
        default:
            return term::Key::Character;
    }
}

QString keyText(const QKeyEvent* e, Qt::KeyboardModifiers mods) {
    QString text = e->text();
    const int key = e->key();
    const bool control = mods & kControlModifier;
    const bool unprintable =
        text.isEmpty() || text.at(0).unicode() < 0x20 || text.at(0) == QChar(0x7f);
    if ((control || unprintable) && key >= 0x20 && key < 0x7f) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z) {
            const bool upper = (mods & Qt::ShiftModifier) && !control;
            text = QChar((upper ? 'A' : 'a') + (key - Qt::Key_A));
        } else {
            text = QChar(key);
        }
    }
    if (!text.isEmpty() && text.at(0).unicode() < 0x20 && !control) return {};
    return text;
}

namespace {

// A key of the numeric keypad as the encoder names it; nullopt for the other keys. Qt gives the
// keypad's keys with the keypad flag and the code of what they type (its digits only with NumLock
// on: without it they come as the editing and cursor keys, which stay those keys); PF1-PF4 and =
// have no code of their own and come by their X keysym, the separator as a keypad comma.
std::optional<term::Key> keypadKey(const QKeyEvent* e) {
    if (!e) return std::nullopt;
    const quint32 keysym = e->nativeVirtualKey();
    if (keysym >= 0xff91 && keysym <= 0xff94)
        return term::Key(int(term::Key::KpF1) + int(keysym - 0xff91));
    if (keysym == 0xffbd) return term::Key::KpEqual;
    if (!(e->modifiers() & Qt::KeypadModifier)) return std::nullopt;
    const int key = e->key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return term::Key(int(term::Key::Kp0) + key - Qt::Key_0);
    switch (key) {
        case Qt::Key_Period:
            return term::Key::KpDecimal;
        case Qt::Key_Slash:
            return term::Key::KpDivide;
        case Qt::Key_Asterisk:
            return term::Key::KpMultiply;
        case Qt::Key_Minus:
            return term::Key::KpSubtract;
        case Qt::Key_Plus:
            return term::Key::KpAdd;
        case Qt::Key_Enter:
            return term::Key::KpEnter;
        case Qt::Key_Equal:
            return term::Key::KpEqual;
        case Qt::Key_Comma:
            return term::Key::KpSeparator;
        default:
            return std::nullopt;
    }
}

// Keys the keypad shares with the main keyboard: under the kitty keyboard protocol they are
// reported as the main keyboard's (the protocol's own keypad codes are not sent).
bool sharedWithMainKeyboard(term::Key key) {
    return key != term::Key::KpF1 && key != term::Key::KpF2 && key != term::Key::KpF3 &&
           key != term::Key::KpF4 && key != term::Key::KpEqual && key != term::Key::KpSeparator;
}

}  // namespace

bool numLockOn(const QKeyEvent* e) {
    // X11 and Wayland keymaps lock NumLock as the Mod2 modifier; other platforms do not say.
    static const bool xkb = [] {
        const QString platform = QGuiApplication::platformName();
        return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
    }();
    constexpr quint32 kMod2 = 0x10;
    return xkb && e && (e->nativeModifiers() & kMod2);
}

EncodedKey encodeKey(const KeyPress& k, const term::Modes& modes) {
    EncodedKey encoded;
    std::optional<term::Key> keypad = keypadKey(k.event);
    if (keypad && sharedWithMainKeyboard(*keypad) && term::reportsKittyKeys(modes)) keypad.reset();
    encoded.key = keypad.value_or(engineKey(k.key));
    const QString text = encoded.key == term::Key::Character ? keyText(k.event, k.mods) : QString();
    if (encoded.key == term::Key::Character && text.isEmpty()) return encoded;
    const QByteArray utf8 = text.toUtf8();
    // The command key is the window's: a key the program sees never carries it. Shift+Tab comes
    // as its own key, Backtab.
    Qt::KeyboardModifiers mods = k.mods & ~Qt::KeyboardModifiers(kCommandModifier);
    if (k.key == Qt::Key_Backtab) mods |= Qt::ShiftModifier;
    // As xterm has it by default: with NumLock on the keypad types its characters whatever the
    // keypad mode; with it off the operators and Enter follow the mode.
    term::Modes keyModes = modes;
    if (keypad && k.numLock) keyModes.applicationKeypad = false;
    encoded.bytes =
        term::encodeKey(encoded.key, engineModifiers(mods),
                        std::string_view(utf8.constData(), size_t(utf8.size())), keyModes,
                        k.release  ? term::KeyEventType::Release
                        : k.repeat ? term::KeyEventType::Repeat
                                   : term::KeyEventType::Press);
    if (keypad) {
        // What the keypad types is text; its Enter sending a return enters the line as Enter.
        encoded.plainText = encoded.bytes.size() == 1 && uint8_t(encoded.bytes[0]) >= 0x20;
        if (encoded.key == term::Key::KpEnter && encoded.bytes == "\r")
            encoded.key = term::Key::Enter;
        return encoded;
    }
    encoded.plainText =
        encoded.key == term::Key::Character && !(k.mods & (kControlModifier | Qt::AltModifier));
    return encoded;
}

term::MouseButton engineButton(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return term::MouseButton::Left;
        case Qt::MiddleButton:
            return term::MouseButton::Middle;
        case Qt::RightButton:
            return term::MouseButton::Right;
        default:
            return term::MouseButton::None;
    }
}

std::string mouseReport(term::MouseButton button, term::MouseAction action, QPoint cell,
                        Qt::KeyboardModifiers mods, const term::Modes& modes) {
    return term::encodeMouse(button, action, cell.x(), cell.y(), engineModifiers(mods), modes);
}

std::string focusReport(bool focused, const term::Modes& modes) {
    return term::encodeFocus(focused, modes);
}

void KeyRouter::setSteps(std::vector<Step> pressSteps, Step releaseStep) {
    _pressSteps = std::move(pressSteps);
    _releaseStep = std::move(releaseStep);
    _asked.reset();
}

KeyRouter::Fingerprint KeyRouter::_fingerprint(const QKeyEvent* e) {
    return Fingerprint{e->key(),          e->modifiers(), e->text(),
                       e->isAutoRepeat(), e->timestamp(), e->nativeScanCode()};
}

KeyDecision KeyRouter::decide(const QKeyEvent* e) const {
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if (e->type() == QEvent::KeyRelease) {
        if (!_releaseStep) return {};
        const KeyPress k{e, mods, e->key(), false, true, numLockOn(e)};
        return _releaseStep(k).value_or(KeyDecision{});
    }
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride) return {};
    const KeyPress k{e, mods, e->key(), e->isAutoRepeat(), false, numLockOn(e)};
    ++_decisions;
    for (const Step& step : _pressSteps)
        if (std::optional<KeyDecision> decision = step(k)) return std::move(*decision);
    return {};
}

KeyRoute KeyRouter::route(QKeyEvent* e, bool dryRun) {
    if (e->type() == QEvent::ShortcutOverride) {
        KeyDecision decision = decide(e);
        const KeyRoute route = decision.route;
        _asked.emplace(_fingerprint(e), std::move(decision));
        return route;
    }
    if (dryRun) return decide(e).route;
    // The press a ShortcutOverride asked about carries out what was decided then.
    std::optional<std::pair<Fingerprint, KeyDecision>> asked = std::exchange(_asked, std::nullopt);
    KeyDecision decision = asked && e->type() == QEvent::KeyPress && asked->first == _fingerprint(e)
                               ? std::move(asked->second)
                               : decide(e);
    if (decision.act) decision.act();
    return decision.route;
}

}  // namespace pellwyn::tab
