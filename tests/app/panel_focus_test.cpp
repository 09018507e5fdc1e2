// The panels over the terminals take the keyboard when they open, however they were opened (a
// palette entry, a menu entry, a key), Escape closes them wherever the focus sits inside them,
// and closing one gives the keyboard back to the active tab.
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "app/chrome/main_area.h"
#include "app/chrome/window_frame.h"
#include "app/panels/command_palette.h"
#include "app/shell_window.h"
#include "app/tab/tab_view.h"
#include "app/terminal_view.h"
#include "app_test_support.h"
#include "support/window_sandbox.h"

namespace pellwyn {
namespace {

using chrome::OverlayLayer;
using test::waitFor;

struct FocusCase {
    const char* name;
    // The palette entry that opens the panel; nullptr: `open` does.
    const char* paletteEntry;
    void (*open)(ShellWindow&);
    OverlayLayer layer;
    // Escape is pressed with the focus on a control inside the panel other than its field, as
    // after a click on a result.
    bool focusInside;
};

void PrintTo(const FocusCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelFocus : public ::testing::TestWithParam<FocusCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox.isValid());
        sandbox.env.set("SHELL", "/bin/cat");
    }
    testsupport::Sandbox sandbox;
};

bool focusIn(QWidget* widget) {
    QWidget* focused = QApplication::focusWidget();
    return widget && focused && (focused == widget || widget->isAncestorOf(focused));
}

TEST_P(PanelFocus, PanelTakesTheKeyboardAndEscapeGivesItBack) {
    const FocusCase& c = GetParam();
    ShellWindow w(testsupport::quietWindowOptions());
    w.resize(900, 600);
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ASSERT_TRUE(waitFor([&] { return w.tabCount() == 1; }));
    TerminalView* terminal = w.tabView(0)->view();
    ASSERT_TRUE(waitFor([&] { return terminal->hasFocus(); }));
    chrome::TerminalStack* stack = w.mainArea()->terminalStack();

    if (c.paletteEntry) {
        w.togglePalette();
        panels::CommandPalette* palette = w.commandPalette();
        ASSERT_NE(palette, nullptr);
        ASSERT_TRUE(waitFor([&] { return focusIn(palette); }));
        QTest::keyClicks(palette->queryField(), QString::fromUtf8(c.paletteEntry));
        QTest::keyClick(palette->queryField(), Qt::Key_Return);
    } else {
        c.open(w);
    }
    QWidget* panel = nullptr;
    ASSERT_TRUE(waitFor([&] {
        panel = stack->overlay(c.layer);
        return panel && focusIn(panel);
    })) << "the panel has the keyboard";
    // Nothing that runs after the opening takes it away again.
    QCoreApplication::processEvents();
    EXPECT_TRUE(focusIn(panel));
    EXPECT_FALSE(terminal->hasFocus());

    if (c.focusInside) {
        // A read-only text view inside the panel takes the focus, as a result's output does
        // when it is clicked.
        auto* inner = new QTextEdit(panel);
        inner->setReadOnly(true);
        inner->setPlainText(QStringLiteral("output"));
        inner->show();
        inner->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(waitFor([&] { return inner->hasFocus(); }));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return stack->overlay(c.layer) == nullptr; }))
        << "Escape closes the panel";
    EXPECT_TRUE(waitFor([&] { return terminal->hasFocus(); })) << "the tab has the keyboard back";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PanelFocus,
    ::testing::Values(
        FocusCase{"PaletteSearchBuffers", "Search Buffers", nullptr, OverlayLayer::Search, false},
        FocusCase{"PaletteSearchBuffersFocusInside", "Search Buffers", nullptr,
                  OverlayLayer::Search, true},
        FocusCase{"PaletteSessionHistory", "Session History", nullptr, OverlayLayer::SessionBrowser,
                  false},
        FocusCase{"PaletteSessionHistoryFocusInside", "Session History", nullptr,
                  OverlayLayer::SessionBrowser, true},
        FocusCase{"FindInBuffersKey", nullptr, [](ShellWindow& w) { w.toggleSearch(); },
                  OverlayLayer::Search, false},
        FocusCase{"SessionHistoryMenu", nullptr,
                  [](ShellWindow& w) { w.setSessionBrowserShown(true); },
                  OverlayLayer::SessionBrowser, false},
        FocusCase{"PaletteKey", nullptr, [](ShellWindow& w) { w.togglePalette(); },
                  OverlayLayer::Palette, false}),
    [](const ::testing::TestParamInfo<FocusCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pellwyn
