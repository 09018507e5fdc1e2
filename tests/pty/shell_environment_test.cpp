// The shell's environment: the locale choice and what passes through from the program's own
// environment.
#include "core/pty/shell_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace pellwyn::pty {
namespace {

// Runs buildShellEnvironment over a table of made-up environments and locale sets, then asks
// isInstalledUtf8Locale about real names. build() turns a row into the two lookups the function
// takes, so the table part depends neither on the variables of the test process nor on the locales
// of the machine. Results are compared as ordered lists: a row fixes the order of the entries as
// well as their values, and an entry too many fails it.
struct EnvCase {
    const char* label;
    std::map<std::string, std::string> env;  // the program's environment
    std::set<std::string> utf8Locales;       // installed UTF-8 locales
    // TERM and LANG come first, then the copied variables in the function's own order. That is not
    // the order of the map, which would put DISPLAY before LOGNAME.
    std::vector<std::string> expected;
};

std::vector<std::string> build(const EnvCase& c) {
    return buildShellEnvironment(
        [&](const char* name) -> std::optional<std::string> {
            // A name missing from the map gives nullopt, while a name mapped to "" gives an empty
            // string. The rows rely on the difference: PATH set to "" must come out as "PATH=",
            // and an absent PATH must not come out at all.
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        },
        [&](const std::string& name) { return c.utf8Locales.count(name) > 0; });
}

TEST(ShellEnvironment, LocaleAndPassThroughTable) {
    const std::set<std::string> debianStock = {"C.UTF-8"};  // `locale -a`: C, C.utf8, POSIX
    const std::set<std::string> withUs = {"C.UTF-8", "en_US.UTF-8"};
    // Has no en_US.UTF-8, so LANG=C ends at C.UTF-8 with this set, where withUs gives en_US.UTF-8.
    const std::set<std::string> german = {"C.UTF-8", "de_DE.UTF-8"};
    const std::vector<EnvCase> cases = {
        {"no locale anywhere, en_US missing: C.UTF-8",
         {},
         debianStock,
         {"TERM=xterm-256color", "LANG=C.UTF-8"}},
        {"no locale anywhere, en_US installed",
         {},
         withUs,
         {"TERM=xterm-256color", "LANG=en_US.UTF-8"}},
        {"the user's installed UTF-8 LANG is kept",
         {{"LANG", "de_DE.UTF-8"}},
         german,
         {"TERM=xterm-256color", "LANG=de_DE.UTF-8"}},
        {"a LANG that is not installed falls back",
         {{"LANG", "fr_FR.UTF-8"}},
         debianStock,
         {"TERM=xterm-256color", "LANG=C.UTF-8"}},
        {"a non-UTF-8 LANG falls back to en_US",
         {{"LANG", "C"}},
         withUs,
         {"TERM=xterm-256color", "LANG=en_US.UTF-8"}},
        {"LC_ALL and LC_CTYPE kept when usable, after the copied variables",
         {{"LANG", "C"}, {"LC_ALL", "de_DE.UTF-8"}, {"LC_CTYPE", "C.UTF-8"}, {"HOME", "/h"}},
         german,
         {"TERM=xterm-256color", "LANG=C.UTF-8", "HOME=/h", "LC_ALL=de_DE.UTF-8",
          "LC_CTYPE=C.UTF-8"}},
        {"LC_ALL=C and a missing LC_CTYPE would undo LANG: dropped",
         {{"LC_ALL", "C"}, {"LC_CTYPE", "ja_JP.UTF-8"}},
         debianStock,
         {"TERM=xterm-256color", "LANG=C.UTF-8"}},
        {"LC_TYPE is copied unchanged, like the other listed variables",
         {{"LOGNAME", "ann"},
          {"USER", "a b=c"},
          {"DISPLAY", ":3"},
          {"LC_TYPE", "whatever"},
          {"HOME", "/home/ann"},
          {"PATH", ""}},
         withUs,
         {"TERM=xterm-256color", "LANG=en_US.UTF-8", "LOGNAME=ann", "USER=a b=c", "DISPLAY=:3",
          "LC_TYPE=whatever", "HOME=/home/ann", "PATH="}},
        {"the desktop session's handles pass through; nothing else does",
         {{"SSH_AUTH_SOCK", "/run/user/1000/ssh"},
          {"XAUTHORITY", "/home/ann/.Xauthority"},
          {"WAYLAND_DISPLAY", "wayland-0"},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
          {"XDG_RUNTIME_DIR", "/run/user/1000"},
          {"TERM", "dumb"},
          {"XDG_CONFIG_HOME", "/cfg"},
          {"SSH_AGENT_PID", "12"},
          {"LC_MESSAGES", "C.UTF-8"},
          {"OPENAI_API_KEY", "sk-secret"}},
         withUs,
         {"TERM=xterm-256color", "LANG=en_US.UTF-8", "SSH_AUTH_SOCK=/run/user/1000/ssh",
          "XAUTHORITY=/home/ann/.Xauthority", "WAYLAND_DISPLAY=wayland-0",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
          "XDG_RUNTIME_DIR=/run/user/1000"}},
        {"an empty session variable is still passed as set",
         {{"SSH_AUTH_SOCK", ""}},
         debianStock,
         {"TERM=xterm-256color", "LANG=C.UTF-8", "SSH_AUTH_SOCK="}},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row by its
    // label.
    for (const EnvCase& c : cases) EXPECT_EQ(build(c), c.expected) << c.label;
}

TEST(ShellEnvironment, AsksTheCLibraryAboutInstalledLocales) {
    // C.UTF-8 comes with the C library (glibc 2.35 and later; macOS has it too).
    EXPECT_TRUE(isInstalledUtf8Locale("C.UTF-8"));
    // Installed but not UTF-8.
    EXPECT_FALSE(isInstalledUtf8Locale("C"));
    EXPECT_FALSE(isInstalledUtf8Locale("POSIX"));
    // Not installed, empty (the environment's own locale) or a path.
    EXPECT_FALSE(isInstalledUtf8Locale("xx_NOWHERE.UTF-8"));
    EXPECT_FALSE(isInstalledUtf8Locale(""));
    EXPECT_FALSE(isInstalledUtf8Locale("/etc/passwd"));
    // Ends in ".UTF-8", so a check of the suffix alone would let it through.
    EXPECT_FALSE(isInstalledUtf8Locale("../../../tmp/x.UTF-8"));
}

}  // namespace
}  // namespace pellwyn::pty
