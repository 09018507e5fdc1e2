#pragma once
// Turns keys, text, pastes, focus changes and mouse events into the bytes an xterm-compatible
// program (TERM=xterm-256color) expects, given the terminal's current modes. Stateless.

#include "core/terminal/terminal.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pellwyn::term {

// kControl is the Control key itself and kAlt the Alt/Option key (sent as an ESC prefix or in the
// xterm modifier parameter); kMeta is the platform command key: any key with it produces nothing,
// those combinations belong to the window.
enum Modifier : uint8_t { kShift = 1, kAlt = 2, kControl = 4, kMeta = 8 };

// One line per group of keys.
// clang-format off
enum class Key {
    Character,  // use `text`
    Enter, Tab, Backspace, Escape,
    Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    // keypad (application keypad mode changes these; in numeric mode they type their character
    // whatever the modifiers)
    Kp0, Kp1, Kp2, Kp3, Kp4, Kp5, Kp6, Kp7, Kp8, Kp9,
    KpDecimal, KpDivide, KpMultiply, KpSubtract, KpAdd, KpEnter, KpEqual, KpSeparator,
    KpF1, KpF2, KpF3, KpF4,  // PF1-PF4: SS3 P-S in either keypad mode
    KpBegin,  // the keypad's 5 without NumLock: a cursor key, CSI E (SS3 E in application mode)
};
// clang-format on

// Returns the bytes for a key press; empty when the key produces nothing. For Key::Character,
// `text` is the UTF-8 text the key types (Control and Alt are applied to it; the text may already
// be the control code, e.g. "\x01" for Ctrl+A). Keypad keys follow application keypad mode; a
// view that wants the keypad to type digits regardless (as xterm does with NumLock on) sends them
// as Key::Character instead.
//
// A program may ask for more: modifyOtherKeys (CSI > 4 ; 1|2 m) reports modified keys xterm's way
// as CSI 27 ; modifiers ; code ~, and the kitty keyboard protocol's flags (Modes::keyboardFlags)
// report them as CSI code ; modifiers u, with repeats and releases when asked. Releases produce
// nothing unless the program asked for event types.
enum class KeyEventType { Press = 1, Repeat = 2, Release = 3 };
// Whether the program asked for keys in the kitty keyboard protocol's form (CSI code u).
bool reportsKittyKeys(const Modes& modes);
std::string encodeKey(Key key, uint8_t modifiers, std::string_view text, const Modes& modes,
                      KeyEventType event = KeyEventType::Press);

// Pasted text, bracketed or not: line endings become "\r"; only printable characters, tab and line
// breaks are kept (every other C0 control, DEL and C1 is dropped, so no ESC is left to end the
// bracket early and no ^C or ^Z reaches the line discipline). A malformed UTF-8 sequence is sent
// as U+FFFD (never as a raw 8-bit byte); one cut off at the end is dropped.
std::string encodePaste(std::string_view utf8, const Modes& modes);

std::string encodeFocus(bool focused, const Modes& modes);  // empty unless focus events are on

enum class MouseButton { Left, Middle, Right, None, WheelUp, WheelDown, WheelLeft, WheelRight };
enum class MouseAction { Press, Release, Move };
// 0-based cell coordinates. Empty when the modes do not ask for this event. A motion event carries
// the held button (None when no button is held); wheel events are presses only. The default
// encoding cannot report cells beyond the 223rd column or row and gives nothing there.
std::string encodeMouse(MouseButton button, MouseAction action, int column, int row,
                        uint8_t modifiers, const Modes& modes);

}  // namespace pellwyn::term
