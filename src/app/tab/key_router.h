#pragma once
// Keyboard, mouse and focus input from Qt into the terminal engine's terms: one modifier map, the
// key identities and texts the encoder takes, and the router that offers each key press to a
// chain of steps once. Qt sends every press twice (a ShortcutOverride asking whether the widget
// wants it, then the KeyPress itself): the chain decides at the first and the decision is carried
// out at the second, so no step runs twice for one press.

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <Qt>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/terminal/input_encoder.h"
#include "core/terminal/terminal.h"

class QKeyEvent;

namespace pellwyn::tab {

// What a key press did, in the order a tab offers it around.
enum class KeyRoute {
    NotHandled,    // left for the window's own bindings
    TabHandler,    // the tab's handler acted on it (tab and zoom commands, "#" requests,
                   // an accepted suggestion)
    ViewShortcut,  // copy, paste, select all, scrollback paging
    Encoder,       // sent to the shell as the key's sequence
    Character,     // typed into the shell as text
};

// A key event as the router's steps see it.
struct KeyPress {
    const QKeyEvent* event;
    Qt::KeyboardModifiers mods;  // without the keypad flag
    int key;
    bool repeat;
    bool release;          // a key-up
    bool numLock = false;  // NumLock was on (where the platform says; off where it does not)
};

// What a step decided for a key: where it goes, and what sending it there takes. `act` runs once,
// when the key press itself arrives; empty when there is nothing to do.
struct KeyDecision {
    KeyRoute route = KeyRoute::NotHandled;
    std::function<void()> act;
};

// The engine's modifier bits for Qt's: Shift, Alt, the Control key and the command key (which
// the engine's encoders take as Meta).
uint8_t engineModifiers(Qt::KeyboardModifiers mods);
// A key's identity for the encoder; Character when it types text.
term::Key engineKey(int qtKey);
// The text a character key types. With Control held the platform already turned it into a
// control code (or nothing); the encoder gets the key's own character and applies Control itself.
QString keyText(const QKeyEvent* event, Qt::KeyboardModifiers mods);

// Whether NumLock was on for a key event, where the platform tells (X11 and Wayland).
bool numLockOn(const QKeyEvent* event);

// A key event encoded for the program: its bytes ("" when it sends nothing), the engine's key,
// and whether it types plain text (a character without Control or Alt, or what the keypad types).
// The keypad's keys follow the keypad mode as xterm's do with its default NumLock handling.
struct EncodedKey {
    term::Key key = term::Key::Character;
    std::string bytes;
    bool plainText = false;
};
EncodedKey encodeKey(const KeyPress& press, const term::Modes& modes);

// A mouse button as the engine names it; None for buttons it does not report.
term::MouseButton engineButton(Qt::MouseButton button);
// The report of a mouse event at a screen cell for a program that asked for them ("" otherwise).
std::string mouseReport(term::MouseButton button, term::MouseAction action, QPoint cell,
                        Qt::KeyboardModifiers mods, const term::Modes& modes);
// The report of the view gaining or losing the focus for a program that asked ("" otherwise).
std::string focusReport(bool focused, const term::Modes& modes);

class KeyRouter {
  public:
    // A step of the chain: it decides about the keys it wants and passes the others on (nullopt).
    // Deciding changes nothing; the decision's `act` does.
    using Step = std::function<std::optional<KeyDecision>(const KeyPress&)>;

    // Key presses are offered to `pressSteps` in order until one decides; key releases to
    // `releaseStep` alone. A key nobody decides about is NotHandled.
    void setSteps(std::vector<Step> pressSteps, Step releaseStep);

    // Routes a key event and says where it went. A ShortcutOverride (or `dryRun`) only asks; the
    // decision taken for a ShortcutOverride is kept and carried out when its KeyPress follows, so
    // the chain runs once per press. A press that did not ask first is decided when it comes.
    KeyRoute route(QKeyEvent* event, bool dryRun = false);

    // What the chain decides for a key event now (nothing is carried out or kept).
    KeyDecision decide(const QKeyEvent* event) const;
    // How many times the chain of press steps has been asked so far (once per press as Qt
    // delivers it; a modifier key held with another counts as a press of its own).
    int decisions() const { return _decisions; }

  private:
    // What tells a ShortcutOverride's press from another: Qt gives both events the same fields.
    struct Fingerprint {
        int key = 0;
        Qt::KeyboardModifiers mods;
        QString text;
        bool repeat = false;
        quint64 timestamp = 0;
        quint32 scanCode = 0;
        bool operator==(const Fingerprint&) const = default;
    };
    static Fingerprint _fingerprint(const QKeyEvent* event);

    std::vector<Step> _pressSteps;
    Step _releaseStep;
    // The decision of the last ShortcutOverride, for the press that comes right after it. Any
    // other key event in between (another override, another press) drops it: a decision is only
    // carried out where nothing was done since it was taken.
    std::optional<std::pair<Fingerprint, KeyDecision>> _asked;
    mutable int _decisions = 0;
};

}  // namespace pellwyn::tab
