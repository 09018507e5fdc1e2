/*
 * Sends key presses to WindowBindings, directly and through a WindowFrame, and reads from an
 * OperationLog which operations ran. A table of key combinations fixes both what fires and the
 * near misses that must not. The frame tests follow a key along its route: the focused widget gets
 * it first, and the bindings see it only if that widget ignored it and the frame has been set
 * ready. Bindings start out disabled, so the direct tests call setEnabled(true) before handle(),
 * except the one that checks the disabled state.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include "app/chrome/loading_view.h"
#include "app/chrome/main_area.h"
#include "app/chrome/status_bar.h"
#include "app/chrome/tab_bar.h"
#include "app/chrome/toolbar.h"
#include "app/chrome/window_bindings.h"
#include "app/chrome/window_frame.h"
#include "chrome_test_support.h"

namespace pellwyn::chrome {
namespace {

using testing::OperationLog;

// Names the keys by role and not by Qt flag. On macOS Qt by default reports Command as
// ControlModifier and Control as MetaModifier, so modifiersOf() asks helper functions for the flag
// that fits the platform.
enum class Mod { Cmd, Ctrl };

struct BindingCase {
    // Also becomes the last part of the test's name, so it must be unique and made of letters,
    // digits and underscores only.
    const char* name;
    std::vector<Mod> mods;
    bool shift;
    bool alt;
    Qt::Key key;
    const char* operation;  // nullptr: no binding may fire
};

// Makes GoogleTest show a failing case by its name. It is found by argument-dependent lookup and
// so has to stay in this namespace.
void PrintTo(const BindingCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds the flags a key event would carry, starting from none. Cmd with shift set gives
// commandModifier() | Qt::ShiftModifier; an empty mods list with shift set gives Shift alone.
Qt::KeyboardModifiers modifiersOf(const BindingCase& c) {
    Qt::KeyboardModifiers m;
    for (Mod mod : c.mods) m |= (mod == Mod::Cmd ? commandModifier() : controlModifier());
    if (c.shift) m |= Qt::ShiftModifier;
    if (c.alt) m |= Qt::AltModifier;
    return m;
}

// Quit: Command+Q on macOS, Control+Shift+Q elsewhere.
#ifdef Q_OS_MACOS
const std::vector<Mod> kQuitMods{Mod::Cmd};
constexpr bool kQuitShift = false;
#else
const std::vector<Mod> kQuitMods{Mod::Ctrl};
constexpr bool kQuitShift = true;
#endif

class WindowBindingTable : public ::testing::TestWithParam<BindingCase> {};

// Each case gets its own log and bindings, so a total of 1 means that this one press ran the
// listed operation and nothing else.
TEST_P(WindowBindingTable, FiresOnlyOnExactlyTheListedModifiers) {
    const BindingCase& c = GetParam();
    OperationLog log;
    WindowBindings bindings(log.windowOperations());
    bindings.setEnabled(true);
    QKeyEvent press(QEvent::KeyPress, c.key, modifiersOf(c));
    const bool handled = bindings.handle(press);
    // A null operation turns the case round: handle() must return false, which tells the caller
    // that the key was not used, and nothing may be logged.
    if (c.operation) {
        EXPECT_TRUE(handled);
        EXPECT_EQ(log.count(c.operation), 1);
        EXPECT_EQ(log.total(), 1);
    } else {
        EXPECT_FALSE(handled) << "an unbound key stays with whoever else may want it";
        EXPECT_EQ(log.total(), 0);
    }
}

// T, W, F and P are each bound twice, with Command and with Control+Shift, P needing Shift in
// both. Mixing the two forms must not fire: Cmd+T and Ctrl+Shift+T add a tab, but Cmd+Shift+T and
// Ctrl+T do nothing. The lambda at the end names the tests, so a single case can be picked with a
// filter on, say, CmdT.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowBindingTable,
    ::testing::Values(
        BindingCase{"CmdT", {Mod::Cmd}, false, false, Qt::Key_T, "addTab"},
        BindingCase{"CmdW", {Mod::Cmd}, false, false, Qt::Key_W, "closeActiveTab"},
        BindingCase{"CmdF", {Mod::Cmd}, false, false, Qt::Key_F, "toggleSearch"},
        BindingCase{"CmdShiftP", {Mod::Cmd}, true, false, Qt::Key_P, "togglePalette"},
        BindingCase{"CmdB", {Mod::Cmd}, false, false, Qt::Key_B, "toggleSidebar"},
        BindingCase{"CmdShiftH", {Mod::Cmd}, true, false, Qt::Key_H, "toggleSessionBrowser"},
        BindingCase{"CtrlShiftT", {Mod::Ctrl}, true, false, Qt::Key_T, "addTab"},
        BindingCase{"CtrlShiftW", {Mod::Ctrl}, true, false, Qt::Key_W, "closeActiveTab"},
        BindingCase{"CtrlShiftF", {Mod::Ctrl}, true, false, Qt::Key_F, "toggleSearch"},
        BindingCase{"CtrlShiftP", {Mod::Ctrl}, true, false, Qt::Key_P, "togglePalette"},
        BindingCase{"QuitKeys", kQuitMods, kQuitShift, false, Qt::Key_Q, "quit"},
        // Control+Q is the shell's (flow control); Super+Q the desktop's.
        BindingCase{"CtrlQ", {Mod::Ctrl}, false, false, Qt::Key_Q, nullptr},
        BindingCase{"CmdShiftQ", {Mod::Cmd}, true, false, Qt::Key_Q, nullptr},
        // Near misses: one modifier too many or too few.
        BindingCase{"CmdShiftT", {Mod::Cmd}, true, false, Qt::Key_T, nullptr},
        BindingCase{"CmdShiftW", {Mod::Cmd}, true, false, Qt::Key_W, nullptr},
        BindingCase{"CmdShiftF", {Mod::Cmd}, true, false, Qt::Key_F, nullptr},
        BindingCase{"CmdShiftB", {Mod::Cmd}, true, false, Qt::Key_B, nullptr},
        BindingCase{"CmdP", {Mod::Cmd}, false, false, Qt::Key_P, nullptr},
        BindingCase{"CmdH", {Mod::Cmd}, false, false, Qt::Key_H, nullptr},
        BindingCase{"CmdAltT", {Mod::Cmd}, false, true, Qt::Key_T, nullptr},
        BindingCase{"CmdCtrlT", {Mod::Cmd, Mod::Ctrl}, false, false, Qt::Key_T, nullptr},
        BindingCase{"CmdCtrlShiftT", {Mod::Cmd, Mod::Ctrl}, true, false, Qt::Key_T, nullptr},
        BindingCase{"CtrlT", {Mod::Ctrl}, false, false, Qt::Key_T, nullptr},
        BindingCase{"CtrlW", {Mod::Ctrl}, false, false, Qt::Key_W, nullptr},
        BindingCase{"CtrlF", {Mod::Ctrl}, false, false, Qt::Key_F, nullptr},
        BindingCase{"CtrlB", {Mod::Ctrl}, false, false, Qt::Key_B, nullptr},
        BindingCase{"CtrlShiftH", {Mod::Ctrl}, true, false, Qt::Key_H, nullptr},
        BindingCase{"CtrlShiftB", {Mod::Ctrl}, true, false, Qt::Key_B, nullptr},
        BindingCase{"ShiftT", {}, true, false, Qt::Key_T, nullptr},
        BindingCase{"PlainT", {}, false, false, Qt::Key_T, nullptr}),
    [](const ::testing::TestParamInfo<BindingCase>& info) { return info.param.name; });

TEST(WindowBindings, KeypadFlagDoesNotSpoilAMatch) {
    OperationLog log;
    WindowBindings bindings(log.windowOperations());
    bindings.setEnabled(true);
    // Qt sets KeypadModifier to say where a key sits, not that another key is held. A plain
    // comparison of all flags would miss the binding, so this flag has to be left out of the
    // match.
    EXPECT_TRUE(bindings.handle(commandModifier() | Qt::KeypadModifier, Qt::Key_T));
    EXPECT_EQ(log.count("addTab"), 1);
}

TEST(WindowBindings, HoldingTheKeysRepeatsTheAction) {
    OperationLog log;
    WindowBindings bindings(log.windowOperations());
    bindings.setEnabled(true);
    QKeyEvent first(QEvent::KeyPress, Qt::Key_T, commandModifier());
    // The final true marks the event as an auto-repeat, as sent while a key is held down.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_T, commandModifier(), QString(), true);
    bindings.handle(first);
    bindings.handle(repeat);
    bindings.handle(repeat);
    // One first press and two repeats, each of which counts: 1 + 2 = 3.
    EXPECT_EQ(log.count("addTab"), 3);
}

TEST(WindowBindings, DisabledBindingsDoNothing) {
    OperationLog log;
    WindowBindings bindings(log.windowOperations());
    // Walks the real table and not a copy of it, so a binding added later is covered without a
    // change here.
    for (const WindowBindings::Binding& b : WindowBindings::table())
        EXPECT_FALSE(bindings.handle(b.modifiers, b.key));
    EXPECT_EQ(log.total(), 0);
}

// A stand-in for a terminal view: it consumes every key it is given, or none.
class KeyTarget : public QWidget {
  public:
    explicit KeyTarget(bool consumes) : _consumes(consumes) { setFocusPolicy(Qt::StrongFocus); }
    int received = 0;  // presses of T, leaving out the modifier keys pressed before it

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_T) ++received;
        // Qt offers an ignored key event to the parent widget next. That is how a key can travel
        // from a view up to the frame and its bindings.
        if (_consumes)
            e->accept();
        else
            e->ignore();
    }

  private:
    bool _consumes;
};

// Gives each test a shown, active frame that is still in its loading state; tests that need the
// bindings call setReady(true) first.
class WindowFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        frame = std::make_unique<WindowFrame>(log.windowOperations(), TabBarOperations{});
        frame->resize(1000, 700);
        frame->show();
        // Keyboard focus takes effect only in the active window, and the tests rely on setFocus().
        QApplication::setActiveWindow(frame.get());
        QCoreApplication::processEvents();
    }
    // Declared before frame and so destroyed after it, which keeps the log alive as long as the
    // operations the frame was given.
    OperationLog log;
    std::unique_ptr<WindowFrame> frame;
};

TEST_F(WindowFrameTest, WhileLoadingOnlyTheProgressIndicatorShowsAndNoKeyIsBound) {
    EXPECT_TRUE(frame->loadingView()->isVisible());
    EXPECT_TRUE(frame->loadingView()->indicator()->isVisible());
    EXPECT_TRUE(frame->loadingView()->indicator()->isSpinning());
    EXPECT_FALSE(frame->toolbar()->isVisible());
    EXPECT_FALSE(frame->tabBar()->isVisible());
    EXPECT_FALSE(frame->statusBar()->isVisible());

    frame->setFocus();
    QTest::keyClick(frame.get(), Qt::Key_T, commandModifier());
    // The second form of the same binding, so neither way of adding a tab works while loading.
    QTest::keyClick(frame.get(), Qt::Key_T, controlModifier() | Qt::ShiftModifier);
    EXPECT_EQ(log.total(), 0);

    frame->setReady(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame->loadingView()->isVisible());
    EXPECT_FALSE(frame->loadingView()->indicator()->isSpinning());
    EXPECT_TRUE(frame->toolbar()->isVisible());
    EXPECT_TRUE(frame->statusBar()->isVisible());
    // The same press that did nothing before now adds a tab, so it was the loading state that held
    // it back.
    QTest::keyClick(frame.get(), Qt::Key_T, commandModifier());
    EXPECT_EQ(log.count("addTab"), 1);
}

TEST_F(WindowFrameTest, BindingsSeeOnlyKeysTheFocusedTerminalLeftUnconsumed) {
    frame->setReady(true);
    auto* consuming = new KeyTarget(true);
    auto* passing = new KeyTarget(false);
    // The second argument is the index of the current view, here the one that consumes its keys.
    frame->mainArea()->terminalStack()->setTabViews({consuming, passing}, 0);
    QCoreApplication::processEvents();

    consuming->setFocus();
    QTest::keyClick(consuming, Qt::Key_T, commandModifier());
    EXPECT_EQ(consuming->received, 1);
    EXPECT_EQ(log.count("addTab"), 0) << "the terminal consumed the key";

    // Makes the other view current before focusing it, since a hidden widget does not take the
    // keyboard focus.
    frame->mainArea()->terminalStack()->setTabViews({consuming, passing}, 1);
    passing->setFocus();
    QTest::keyClick(passing, Qt::Key_T, commandModifier());
    // The view saw the press exactly once before it was passed on, so the bindings come after the
    // focused widget and not ahead of it.
    EXPECT_EQ(passing->received, 1);
    EXPECT_EQ(log.count("addTab"), 1) << "an unconsumed key reaches the window bindings";
}

}  // namespace
}  // namespace pellwyn::chrome
