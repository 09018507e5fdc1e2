#pragma once
// Window tests: the sandbox (tests/support/sandbox.h) plus window options whose tabs neither poll
// the process table for their directory nor flush idle output, unless the test turns one on.
// A poll renames a tab and moves the window's directory under a test that checks titles; an idle
// flush on a slow machine splits the records a test counts.

#include "app/shell_window.h"
#include "support/sandbox.h"

namespace pellwyn::testsupport {

// Longer than any test runs.
inline constexpr int kNeverMs = 600000;

inline tab::TabSession::Options quietTabTimers() {
    tab::TabSession::Options tab;
    tab.firstPollMs = kNeverMs;
    tab.pollPeriodMs = kNeverMs;
    tab.idleFlushMs = kNeverMs;
    return tab;
}

inline ShellWindow::Options quietWindowOptions() {
    ShellWindow::Options options;
    options.tab = quietTabTimers();
    return options;
}

}  // namespace pellwyn::testsupport
