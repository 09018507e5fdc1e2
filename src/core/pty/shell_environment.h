#pragma once
// The environment every shell of the program starts with (tabs and panes alike): a small fixed
// set, the user's own identity and paths, a locale that works on this machine, and the desktop
// session's handles (agent, display, bus) so that ssh, git and graphical programs started from
// the shell keep working. Nothing else of the program's environment reaches the shell.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pellwyn::pty {

// Reads one variable of the program's environment; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
// True when a locale of that name is installed and encodes text as UTF-8.
using Utf8LocaleTest = std::function<bool(const std::string& name)>;

// The locale a shell runs with when the user's own names none that works here.
inline constexpr const char* kPreferredLocale = "en_US.UTF-8";
inline constexpr const char* kFallbackLocale = "C.UTF-8";

// Copied unchanged when set.
inline constexpr const char* kCopiedVariables[] = {"LOGNAME", "USER", "DISPLAY",
                                                   "LC_TYPE", "HOME", "PATH"};
// The desktop session's handles, passed through when set.
inline constexpr const char* kSessionVariables[] = {"SSH_AUTH_SOCK", "XAUTHORITY",
                                                    "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                                    "XDG_RUNTIME_DIR"};

// The complete child environment as "NAME=value" entries, in this order: TERM=xterm-256color;
// LANG (the user's when it names an installed UTF-8 locale, else en_US.UTF-8 when that is
// installed, else C.UTF-8); the copied variables; LC_ALL and LC_CTYPE only when they name an
// installed UTF-8 locale (a C or Latin-1 override would undo the choice of LANG); the session
// variables.
std::vector<std::string> buildShellEnvironment(const EnvironmentLookup& lookup,
                                               const Utf8LocaleTest& isUtf8Locale);

// The same from this process's environment and the installed locales. Each locale name is
// asked of the system once per process and remembered.
std::vector<std::string> shellEnvironment();

// Asks the C library whether a locale of that name is installed and uses UTF-8.
bool isInstalledUtf8Locale(const std::string& name);

}  // namespace pellwyn::pty
