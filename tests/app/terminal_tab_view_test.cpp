// The tab's view: key routing between the tab's handler, the view's shortcuts, the shell and the
// window; paste; the context menu; links; scrollback viewing; the mouse wheel.
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <optional>

#include "app/tab/tab_view.h"
#include "app/terminal_view.h"
#include "app_test_support.h"

namespace pellwyn {
namespace {

using chrome::kCommandModifier, chrome::kControlModifier;
using test::OutputRecorder;
using test::waitFor;

using test::decodeRepr;

// A tab over a stand-in pseudo-terminal that keeps every byte it receives, shown in a host
// window; the tests play the program's output straight into the engine.
class TabFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const QString error = hosted.openOnFake(nullptr, nullptr, QSize(800, 500));
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_NE(hosted.fake, nullptr);
        data = hosted.data.get();
        out = hosted.out.get();
        host = hosted.host.get();
        tab = hosted.tab;
        ASSERT_TRUE(waitFor([&] { return data->terminal()->columns() != 80; }));
        // Replacing the URL callback makes a link click append to a list the tests can compare.
        // The list is cleared first, so it holds only what the test itself opened.
        opened.clear();
        tab->openUrl = [this](const QString& url) { opened << url; };
    }
    // Sends bytes to the shell as output would arrive (straight into the engine).
    void show(const char* text) { data->handleChunk(text); }
    // The bytes the shell received since the last call, in order.
    QByteArray fresh() { return hosted.fresh(); }
    // Everything the view sent before now: a marker written after it comes back behind it.
    QByteArray received() {
        // The marker goes straight to the shell, not through key routing, so it does not change
        // the router's decision count. Cutting the received bytes at the marker gives a definite
        // end even when the view sent nothing, which a plain wait for bytes could not show. It
        // works only while the marker's text does not occur in what a test sends.
        static const QByteArray kMarker = "<<marker>>";
        data->writeToShell(kMarker);
        const QByteArray got = waitReceived(kMarker);
        return got.left(got.indexOf(kMarker));
    }
    // Waits until the shell has received `bytes`; returns everything received meanwhile.
    QByteArray waitReceived(const QByteArray& bytes) { return hosted.waitReceived(bytes); }

    // Holds the tab and its helpers; the data, output and host pointers below are borrowed from it
    // and are valid only as long as it lives.
    test::HostedTab hosted;
    tab::TabSession* data = nullptr;
    OutputRecorder* out = nullptr;
    QWidget* host = nullptr;
    tab::TabView* tab = nullptr;
    QStringList opened;
};

// ------------------------------------------------------------------------------ key routing

struct KeyCase {
    // Printed with a failed check, so the failing row can be told from the others in the shared
    // loop.
    const char* label;
    int key;
    Qt::KeyboardModifiers mods;
    // The text Qt would put in the key event, as UTF-8. It is read as a C string, so the "\x00"
    // row produces an event with empty text, and the NUL expected there has to come from the key
    // and its modifiers.
    const char* text;
    tab::TabView::KeyRoute route;
    // A byte array and not a C string, because one row expects a single NUL byte, which a C string
    // would lose.
    QByteArray toShell;     // what the shell receives ("" for nothing)
    const char* operation;  // the window operation called, or nullptr
};

// Runs each row through the router twice, first as a dry run and then as a real press, on one tab
// that is shared by all rows. A row must therefore leave no unread bytes behind, which the closing
// marker key takes care of.
TEST_F(TabFixture, KeyRoutingTable) {
    using R = tab::TabView::KeyRoute;
    const Qt::KeyboardModifiers cmd = kCommandModifier;
    const Qt::KeyboardModifiers ctrl = kControlModifier;
    // Near misses sit next to the chords they resemble: Command+Shift+P opens the palette while
    // Command+P is left to the window, and Control+Shift+T is left to the window while the unbound
    // Control+Shift+A still becomes control code 1.
    const std::vector<KeyCase> cases = {
        {"letter", Qt::Key_A, {}, "a", R::Character, "a", nullptr},
        {"shifted letter", Qt::Key_A, Qt::ShiftModifier, "A", R::Character, "A", nullptr},
        {"non-ASCII text", Qt::Key_unknown, {}, "é", R::Character, "\xc3\xa9", nullptr},
        {"enter", Qt::Key_Return, {}, "\r", R::Encoder, "\r", nullptr},
        {"tab", Qt::Key_Tab, {}, "\t", R::Encoder, "\t", nullptr},
        {"backspace", Qt::Key_Backspace, {}, "\x08", R::Encoder, "\x7f", nullptr},
        {"escape", Qt::Key_Escape, {}, "\x1b", R::Encoder, "\x1b", nullptr},
        {"arrow up", Qt::Key_Up, {}, "", R::Encoder, "\x1b[A", nullptr},
        {"F5", Qt::Key_F5, {}, "", R::Encoder, "\x1b[15~", nullptr},
        {"control C", Qt::Key_C, ctrl, "\x03", R::Encoder, "\x03", nullptr},
        {"control [", Qt::Key_BracketLeft, ctrl, "\x1b", R::Encoder, "\x1b", nullptr},
        {"control shift T: the window's", Qt::Key_T, ctrl | Qt::ShiftModifier, "\x14",
         R::NotHandled, "", nullptr},
        {"control shift A, unbound: the control code, as xterm sends it", Qt::Key_A,
         ctrl | Qt::ShiftModifier, "\x01", R::Encoder, "\x01", nullptr},
        {"control shift 2 (NUL)", Qt::Key_At, ctrl | Qt::ShiftModifier, "\x00", R::Encoder,
         QByteArray("\x00", 1), nullptr},
        {"alt x", Qt::Key_X, Qt::AltModifier, "x", R::Encoder, "\x1bx", nullptr},
        {"command T", Qt::Key_T, cmd, "t", R::TabHandler, "", "new tab"},
        {"command shift T", Qt::Key_T, cmd | Qt::ShiftModifier, "T", R::TabHandler, "", "new tab"},
        {"command W", Qt::Key_W, cmd, "w", R::TabHandler, "", "close tab"},
        {"command [", Qt::Key_BracketLeft, cmd, "[", R::TabHandler, "", "previous tab"},
        {"command ]", Qt::Key_BracketRight, cmd, "]", R::TabHandler, "", "next tab"},
        {"command =", Qt::Key_Equal, cmd, "=", R::TabHandler, "", "zoom in"},
        {"command +", Qt::Key_Plus, cmd | Qt::ShiftModifier, "+", R::TabHandler, "", "zoom in"},
        {"command -", Qt::Key_Minus, cmd, "-", R::TabHandler, "", "zoom out"},
        {"command shift P", Qt::Key_P, cmd | Qt::ShiftModifier, "P", R::TabHandler, "", "palette"},
        {"command B", Qt::Key_B, cmd, "b", R::TabHandler, "", "sidebar"},
        {"command C (copy)", Qt::Key_C, cmd, "c", R::ViewShortcut, "", nullptr},
        {"command A (select screen)", Qt::Key_A, cmd, "a", R::ViewShortcut, "", nullptr},
        {"command F: the window's", Qt::Key_F, cmd, "f", R::NotHandled, "", nullptr},
        {"command shift H: the window's", Qt::Key_H, cmd | Qt::ShiftModifier, "H", R::NotHandled,
         "", nullptr},
        {"command P without shift", Qt::Key_P, cmd, "p", R::NotHandled, "", nullptr},
        {"shift alone", Qt::Key_Shift, Qt::ShiftModifier, "", R::NotHandled, "", nullptr},
#ifndef Q_OS_MACOS
        {"control shift C (copy)", Qt::Key_C, ctrl | Qt::ShiftModifier, "\x03", R::ViewShortcut, "",
         nullptr},
        {"control page up", Qt::Key_PageUp, ctrl, "", R::TabHandler, "", "previous tab"},
        {"control page down", Qt::Key_PageDown, ctrl, "", R::TabHandler, "", "next tab"},
        {"control shift plus", Qt::Key_Plus, ctrl | Qt::ShiftModifier, "+", R::TabHandler, "",
         "zoom in"},
        {"control shift = (plus on a US layout)", Qt::Key_Equal, ctrl | Qt::ShiftModifier, "+",
         R::TabHandler, "", "zoom in"},
        {"control shift minus", Qt::Key_Minus, ctrl | Qt::ShiftModifier, "-", R::TabHandler, "",
         "zoom out"},
        {"control shift _ (minus with shift)", Qt::Key_Underscore, ctrl | Qt::ShiftModifier, "_",
         R::TabHandler, "", "zoom out"},
        {"page up without control still scrolls the shell's way",
         Qt::Key_PageUp,
         {},
         "",
         R::Encoder,
         "\x1b[5~",
         nullptr},
        {"control minus stays the shell's", Qt::Key_Minus, ctrl, "-", R::Encoder, "\x1f", nullptr},
#endif
    };
    // Filled by the callbacks below, so one list shows both which operation ran and that it ran
    // exactly once.
    QStringList calls;
    // A new tab asked for by key passes an empty directory; choosing one is left to whoever
    // handles the callback.
    tab->onNewTab = [&](const QString& cwd) {
        EXPECT_TRUE(cwd.isEmpty());
        calls << "new tab";
    };
    tab->onCloseTab = [&] { calls << "close tab"; };
    tab->onPrevTab = [&] { calls << "previous tab"; };
    tab->onNextTab = [&] { calls << "next tab"; };
    tab->onZoomIn = [&] { calls << "zoom in"; };
    tab->onZoomOut = [&] { calls << "zoom out"; };
    tab->onTogglePalette = [&] { calls << "palette"; };
    tab->onToggleSidebar = [&] { calls << "sidebar"; };

    // The list is emptied per row, so an operation left over from the previous row cannot satisfy
    // this one.
    for (const KeyCase& c : cases) {
        calls.clear();
        // The dry run stands for the question Qt asks before it delivers a press. It has to name
        // the same route as the press that follows, yet run nothing; otherwise a command would act
        // twice for one key.
        QKeyEvent dry(QEvent::ShortcutOverride, c.key, c.mods, QString::fromUtf8(c.text));
        EXPECT_EQ(tab->routeKey(&dry, true), c.route) << c.label;
        EXPECT_TRUE(calls.isEmpty()) << c.label << ": a dry run acts";
        QKeyEvent press(QEvent::KeyPress, c.key, c.mods, QString::fromUtf8(c.text));
        EXPECT_EQ(tab->routeKey(&press), c.route) << c.label;
        // A null operation means that no window callback may run, not merely that the row does not
        // care.
        if (c.operation)
            EXPECT_EQ(calls, QStringList{c.operation}) << c.label;
        else
            EXPECT_TRUE(calls.isEmpty()) << c.label;
        // What reached the shell: exactly the expected bytes, then the marker that follows.
        QKeyEvent marker(QEvent::KeyPress, Qt::Key_Z, {}, QStringLiteral("z"));
        // The marker key is routed like the key under test and so arrives behind its bytes.
        // Comparing the whole result catches missing and surplus bytes alike: for Control+C it
        // must be "\x03z", and for Command+T just "z". No row may expect a "z" of its own, since
        // the wait would end there.
        tab->routeKey(&marker);
        EXPECT_EQ(waitReceived("z"), c.toShell + "z") << c.label;
    }
}

// The last constructor argument marks the event as an auto-repeat. The same chord opens a tab in
// the routing table, but held down it is reported as not handled, so one long press does not open
// a row of tabs.
TEST_F(TabFixture, KeyRepeatSkipsTheTabHandler) {
    int newTabs = 0;
    tab->onNewTab = [&](const QString&) { ++newTabs; };
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_T, kCommandModifier, QStringLiteral("t"), true);
    EXPECT_EQ(tab->routeKey(&repeat), tab::TabView::KeyRoute::NotHandled);
    EXPECT_EQ(newTabs, 0);
}

// Uses real key delivery, because the order matters here: Qt first offers the key to the focused
// widget as a ShortcutOverride, and a window shortcut fires only if the widget does not claim it.
TEST_F(TabFixture, WindowShortcutsSeeOnlyUnconsumedKeys) {
    int findShortcut = 0, ctrlShiftT = 0, ctrlC = 0;
    // The shortcuts belong to the host window and by default fire only while that window is
    // active. That is why the test waits for activation as well as for focus before it sends a
    // key.
    auto* find = new QShortcut(QKeySequence(kCommandModifier | Qt::Key_F), host);
    QObject::connect(find, &QShortcut::activated, [&] { ++findShortcut; });
    auto* newTab =
        new QShortcut(QKeySequence(kControlModifier | Qt::ShiftModifier | Qt::Key_T), host);
    QObject::connect(newTab, &QShortcut::activated, [&] { ++ctrlShiftT; });
    // Competes on purpose with a key the shell needs; the counter has to stay at zero although the
    // shortcut is registered and the window is active.
    auto* interrupt = new QShortcut(QKeySequence(kControlModifier | Qt::Key_C), host);
    QObject::connect(interrupt, &QShortcut::activated, [&] { ++ctrlC; });
    host->activateWindow();
    tab->requestFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host));
    ASSERT_TRUE(waitFor([&] { return tab->view()->hasFocus(); }));

    // The view has no use for this chord, so it leaves the override unclaimed and the window's
    // shortcut runs.
    QTest::keyClick(tab->view(), Qt::Key_F, kCommandModifier);
    EXPECT_EQ(findShortcut, 1);
    QTest::keyClick(tab->view(), Qt::Key_T, kControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(ctrlShiftT, 1);
    QTest::keyClick(tab->view(), Qt::Key_C, kControlModifier);  // the shell's interrupt
    EXPECT_EQ(ctrlC, 0);
    QTest::keyClick(tab->view(), Qt::Key_Tab);  // completion, not focus navigation
    EXPECT_TRUE(tab->view()->hasFocus());
    // Exactly the interrupt and the tab character arrive. A byte leaked by either of the two
    // window shortcuts would stand in front of them and fail the comparison.
    EXPECT_EQ(waitReceived("\t"), QByteArray("\x03\t"));
}

// Qt delivers a press as a ShortcutOverride and then the KeyPress: the tab decides once.
TEST_F(TabFixture, EachDeliveredPressIsDecidedOnce) {
    // Gives the last row something to trigger, so that a key the tab declines can be seen to go on
    // to the window.
    auto* find = new QShortcut(QKeySequence(kCommandModifier | Qt::Key_F), host);
    int found = 0;
    QObject::connect(find, &QShortcut::activated, [&] { ++found; });
    host->activateWindow();
    tab->requestFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host));
    ASSERT_TRUE(waitFor([&] { return tab->view()->hasFocus(); }));
    struct Case {
        const char* label;
        int key;
        Qt::KeyboardModifiers mods;
        QByteArray toShell;
        int found;      // the window's shortcut ran
        int decisions;  // one per press: the modifier is pressed before the key
    };
    // The expected count is one per pressed key, whatever number of events Qt sends for it.
    // Control+C gives 2: one for the Control press and one for the C press. A letter gives 1, even
    // though its override and its press both pass through the router.
    const std::vector<Case> cases = {
        {"a letter", Qt::Key_X, {}, "x", 0, 1},
        {"enter", Qt::Key_Return, {}, "\r", 0, 1},
        {"tab", Qt::Key_Tab, {}, "\t", 0, 1},
        {"control C", Qt::Key_C, kControlModifier, "\x03", 0, 2},
        {"the window's shortcut", Qt::Key_F, kCommandModifier, "", 1, 2},
    };
    for (const Case& c : cases) {
        found = 0;
        // The router's counter runs on across rows, so only the difference around one click is
        // meaningful.
        const int before = tab->keyRouter().decisions();
        QTest::keyClick(tab->view(), Qt::Key(c.key), c.mods);
        EXPECT_EQ(tab->keyRouter().decisions() - before, c.decisions) << c.label;
        EXPECT_EQ(found, c.found) << c.label;
        // The marker-based read is needed for the row that sends nothing; it also empties the
        // record before the next row.
        EXPECT_EQ(received(), c.toShell) << c.label;
    }
}

// Types lines onto the screen as shell output and then presses Enter. The router reads the request
// back from the screen line, and on a match takes Enter for itself, so the shell does not see a
// carriage return for that line.
TEST_F(TabFixture, HashRequestsAreTakenFromTheShellOnEnter) {
    QStringList requests;
    tab->onHashCommand = [&](const QString& r) { requests << r; };
    struct Case {
        const char* line;
        bool request;
        // The text handed to the callback, without the "#" and without the spaces around it. It is
        // empty for lines that are no request.
        const char* text;
    };
    // The cases mark the limits: two characters after "#" are enough and one is not, and the "#"
    // must be the first thing after the prompt, so the one behind "ls" is left to the shell.
    const Case cases[] = {
        {"user@host:~$ #  explain the last error  ", true, "explain the last error"},
        {"$ #ab", true, "ab"},
        {"$ #a", false, ""},
        {"$ #", false, ""},
        {"$ ls #not first", false, ""},
    };
    for (const Case& c : cases) {
        requests.clear();
        // Returns to the first column and erases the line, so that the rest of a longer earlier
        // case cannot become part of this one.
        show("\r\x1b[2K");
        show(c.line);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, {}, QStringLiteral("\r"));
        // The route is the tab's statement of who gets Enter, so it is checked together with the
        // callback's list: a request has to show in both, a plain line in neither.
        const auto route = tab->routeKey(&enter);
        if (c.request) {
            EXPECT_EQ(route, tab::TabView::KeyRoute::TabHandler) << c.line;
            EXPECT_EQ(requests, QStringList{QString::fromUtf8(c.text)}) << c.line;
        } else {
            EXPECT_EQ(route, tab::TabView::KeyRoute::Encoder) << c.line;
            EXPECT_TRUE(requests.isEmpty()) << c.line;
        }
    }
    // One "\r" for each of the three lines that went to the shell, and nothing else.
    QKeyEvent marker(QEvent::KeyPress, Qt::Key_Z, {}, QStringLiteral("z"));
    // Sent once after the loop, which lets the final comparison also prove that the two request
    // lines put nothing into the stream.
    tab->routeKey(&marker);
    EXPECT_EQ(waitReceived("z"), QByteArray("\r\r\rz"));
}

// A "#" line is a request only where the user is at the shell's own prompt; elsewhere (an editor,
// a heredoc, `read`, a program in the foreground) Enter and the line belong to the program.
TEST_F(TabFixture, HashLinesGoToTheProgramOutsideTheShellsPrompt) {
    QStringList requests;
    tab->onHashCommand = [&](const QString& r) { requests << r; };
    struct Case {
        const char* label;
        const char* screen;  // shown before the line
        const char* line;
        bool ownForeground;
        // Whether the foreground program is editing a line. The "read -p" row needs it: the shell
        // is in the foreground there, but it is not at a prompt.
        bool lineEditor;
        // Three states are kept apart: no value means the shell sends no marks, true means the
        // cursor is in the command line, and false means it is past it.
        std::optional<bool> marks;  // the shell's marks, when it sends them
        bool request;
    };
    // No single signal is enough. The python row has a line editor but not the shell's foreground,
    // and "read" has the reverse. The heredoc row passes both, so its "> " prompt has to rule it
    // out. The last two rows differ only in the marks, which shows that a false mark overrides a
    // screen that looks like a prompt.
    const Case cases[] = {
        {"the shell at its prompt", "", "$ # list files", true, true, std::nullopt, true},
        {"vim in insert mode (alternate screen, its own process group)", "\x1b[?1049h",
         "## Install steps", false, true, std::nullopt, false},
        {"cat reading lines", "", "# a comment for the file", false, false, std::nullopt, false},
        {"python's prompt", "", ">>> # not a shell", false, true, std::nullopt, false},
        {"a heredoc's continuation prompt", "", "> # Title", true, true, std::nullopt, false},
        {"`read -p` answering", "", "PIN: #1234", true, false, std::nullopt, false},
        {"marks: in the command line", "", "$ # list files", true, true, true, true},
        {"marks: past the command's start (a heredoc line)", "", "$ # list files", true, true,
         false, false},
    };
    for (const Case& c : cases) {
        requests.clear();
        // Leaves the alternate screen first, because the editor row switches to it and the rows
        // after it must be read from the normal screen.
        show("\x1b[?1049l\r\x1b[2K");
        show(c.screen);
        show(c.line);
        hosted.fake->ownForeground = c.ownForeground;
        hosted.fake->lineEditor = c.lineEditor;
        // Copied into a local and captured by value, since the callback stays installed on the
        // session after this pass of the loop is over.
        const std::optional<bool> marks = c.marks;
        data->cursorInCommandLine = [marks] { return marks; };
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, {}, QStringLiteral("\r"));
        const auto route = tab->routeKey(&enter);
        if (c.request) {
            EXPECT_EQ(route, tab::TabView::KeyRoute::TabHandler) << c.label;
            EXPECT_EQ(requests.size(), 1) << c.label;
        } else {
            EXPECT_EQ(route, tab::TabView::KeyRoute::Encoder) << c.label;
            EXPECT_TRUE(requests.isEmpty()) << c.label;
            // Besides proving that Enter reached the program, this takes the byte out of the
            // record before the next row.
            EXPECT_EQ(waitReceived("\r"), QByteArray("\r")) << c.label;
        }
    }
}

// Covers how the command is cut from the screen line: the prompt's end is found by its closing
// character and the following space, and trailing blanks are dropped.
TEST_F(TabFixture, CurrentLineIsTheTextAfterThePrompt) {
    struct Case {
        const char* shown;
        const char* expected;
    };
    // In the "PS>" row the cut must fall after "> " and not at the "$" of the variable. A line
    // without a prompt is returned whole, and a bare prompt gives an empty string.
    const Case cases[] = {
        {"user@host:~/src$ git status", "git status"},
        {"❯ cargo build   ", "cargo build"},
        {"% make test", "make test"},
        {"root@box:/# ls -la", "ls -la"},
        {"no prompt here", "no prompt here"},
        {"PS> Get-Item $x", "Get-Item $x"},
        {"$ ", ""},
    };
    for (const Case& c : cases) {
        show("\r\x1b[2K");
        show(c.shown);
        EXPECT_EQ(tab->getCurrentLine(), QString::fromUtf8(c.expected)) << c.shown;
    }
    // After seven characters the cursor stands in column 7, and moving back four puts it in column
    // 3. Text taken only up to the cursor would be "abc".
    show("\r\x1b[2Kabc def\x1b[4D");  // the cursor moved back to fix a typo: all of it counts
    EXPECT_EQ(tab->getCurrentLine(), QStringLiteral("abc def"));
}

// ------------------------------------------------------------------------------ paste

TEST_F(TabFixture, PasteIsBracketedOnlyWhenTheShellAsked) {
    // The clipboard is shared by the whole process, so each paste test sets its own content first
    // and does not rely on what an earlier test left.
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("echo one\necho two"));
    tab->paste();
    // The line feed arrives as a carriage return, the byte the Enter key sends, and there are no
    // brackets because no program has asked for them yet.
    EXPECT_EQ(waitReceived("echo two"), QByteArray("echo one\recho two"));

    // Turns bracketed paste on as a program would, through its output. The mode stays on for the
    // rest of the test.
    show("\x1b[?2004h");
    tab->paste();
    const QByteArray bracketed = "\x1b[200~echo one\recho two\x1b[201~";
    EXPECT_EQ(waitReceived(bracketed), bracketed);

    // Bracketed paste is still on here, so even an empty pair of paste brackets would show up in
    // front of the marker.
    clipboard->setText(QString());
    tab->paste();  // nothing to paste: nothing sent
    QKeyEvent marker(QEvent::KeyPress, Qt::Key_Z, {}, QStringLiteral("z"));
    tab->routeKey(&marker);
    EXPECT_EQ(waitReceived("z"), QByteArray("z"));
}

TEST_F(TabFixture, PasteShortcutPastesAndClearsTheSelection) {
    show("some text on screen");
    data->selection()->start({data->terminal()->lineCount() - data->terminal()->rows(), 0});
    data->selection()->extend({data->terminal()->lineCount() - data->terminal()->rows(), 3});
    ASSERT_FALSE(data->selection()->isEmpty());
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, kCommandModifier, QStringLiteral("v"));
    // The chord is the view's own shortcut; the shell must receive the clipboard's text and not
    // the letter "v".
    EXPECT_EQ(tab->routeKey(&paste), tab::TabView::KeyRoute::ViewShortcut);
    // The paste replaces the user's focus of attention, so the selection made above has to be gone
    // afterwards.
    EXPECT_TRUE(data->selection()->isEmpty());
    EXPECT_EQ(waitReceived("pasted"), QByteArray("pasted"));
}

// ------------------------------------------------------------------------------ context menu

TEST_F(TabFixture, ContextMenuEnablesCopyOnlyWithASelection) {
    // Clearing the screen and homing the cursor puts the text on the top row, which is what the
    // line number computed below refers to.
    show("\x1b[2J\x1b[H");
    show("copy me please\r\n");
    const int line = data->terminal()->lineCount() - data->terminal()->rows();
    {
        // Built without a parent, the menu has no owner in Qt's object tree, so the test must
        // delete it itself.
        std::unique_ptr<QMenu> menu(tab->buildContextMenu(nullptr));
        const QList<QAction*> actions = menu->actions();
        // Without a line argument the menu has just these three entries. "Copy Output" is looked
        // up only in a menu that was built for a certain line.
        ASSERT_EQ(actions.size(), 3);
#ifdef Q_OS_MACOS
        EXPECT_EQ(actions[0]->text(), QStringLiteral("Copy\tCmd+C"));
        EXPECT_EQ(actions[1]->text(), QStringLiteral("Paste\tCmd+V"));
#else
        // The terminal convention of the other desktops, which the view binds as well.
        EXPECT_EQ(actions[0]->text(), QStringLiteral("Copy\tCtrl+Shift+C"));
        EXPECT_EQ(actions[1]->text(), QStringLiteral("Paste\tCtrl+Shift+V"));
#endif
        EXPECT_EQ(actions[2]->text(), QStringLiteral("Clear Selection"));
        EXPECT_FALSE(actions[0]->isEnabled());
        EXPECT_TRUE(actions[1]->isEnabled());
        // Clearing stays enabled without a selection, unlike copying.
        EXPECT_TRUE(actions[2]->isEnabled());
    }
    data->selection()->start({line, 0});
    // The end column is included: columns 0 to 6 are the seven characters of "copy me".
    data->selection()->extend({line, 6});
    {
        std::unique_ptr<QMenu> menu(tab->buildContextMenu(nullptr));
        QAction* copy = menu->actions()[0];
        EXPECT_TRUE(copy->isEnabled());
        // Puts a different text on the clipboard, so the next check can pass only if the copy
        // action really wrote to it.
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        copy->trigger();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("copy me"));
        menu->actions()[2]->trigger();  // Clear Selection
        EXPECT_TRUE(data->selection()->isEmpty());
    }
    {
        // A new menu is built after each change of the selection, because the test looks at the
        // enabled states a menu has when it is built.
        std::unique_ptr<QMenu> menu(tab->buildContextMenu(nullptr));
        EXPECT_FALSE(menu->actions()[0]->isEnabled());
        // Pastes what the copy action stored above, which ties the two actions together through
        // the real clipboard.
        menu->actions()[1]->trigger();  // Paste
        EXPECT_EQ(waitReceived("copy me"), QByteArray("copy me"));
    }
}

// ------------------------------------------------------------------------------ links

TEST_F(TabFixture, LinkHitTestingUsesTheColumnRule) {
    // Links are found by cell column on a buffer line. The test puts the text on the cleared top
    // row and then probes the columns on both sides of each link's edges.
    show("\x1b[2J\x1b[H");
    show("see https://example.com/a?b=1 and http://x.io, not ftp://y\r\n");
    const int line = data->terminal()->lineCount() - data->terminal()->rows();
    const QString first = QStringLiteral("https://example.com/a?b=1");
    // The comma is expected as part of the link: the link runs on to the next space, and
    // punctuation at its end is not trimmed.
    const QString second = QStringLiteral("http://x.io,");
    struct Case {
        int column;
        QString expected;
    };
    // The first link has 25 characters, so it covers columns 4 to 28 and its end is 29. " and "
    // takes five more, so the second starts at 34 and, with 12 characters, ends at 46. Column 52,
    // probed last, lies inside the ftp address.
    const int firstStart = 4, firstEnd = firstStart + int(first.size());  // end: one past
    const int secondStart = firstEnd + 5, secondEnd = secondStart + int(second.size());
    const Case cases[] = {
        {0, ""},
        {firstStart - 1, ""},
        {firstStart, first},
        {firstStart + 10, first},
        {firstEnd - 1, first},
        {firstEnd, first},  // one column past the last character still counts
        {firstEnd + 1, ""},
        {secondStart, second},
        {secondEnd, second},
        {secondEnd + 6, ""},  // ftp is not a web link
    };
    for (const Case& c : cases)
        EXPECT_EQ(tab->linkAt(line, c.column), c.expected) << "column " << c.column;
    // Lines just outside the buffer at either end give an empty result, so a caller may pass a
    // position without checking it first.
    EXPECT_EQ(tab->linkAt(-1, 0), QString());
    EXPECT_EQ(tab->linkAt(data->terminal()->lineCount(), 0), QString());

    // Tapping follows the same rule as the lookup: column 29 still opens the first link, column 30
    // opens nothing, and so exactly one address is recorded.
    tab->onTap(line, firstEnd);
    tab->onTap(line, firstEnd + 1);
    EXPECT_EQ(opened, QStringList{first});
}

TEST_F(TabFixture, LinkColumnsCountWideCharactersAsTwoCells) {
    show("\x1b[2J\x1b[H");
    show("漢字 🙂 https://w.example/\r\n");
    const int line = data->terminal()->lineCount() - data->terminal()->rows();
    // 漢 字 take two cells each, the emoji two: the link starts at column 8.
    EXPECT_EQ(tab->getLineText(line).left(8), QStringLiteral("漢 字  🙂  ").left(8));
    // The line text carries a filler space after each wide character, and the emoji takes two
    // UTF-16 units besides. The link therefore begins at string index 9 but at cell 8. Using the
    // column directly as an index would be off by one here.
    EXPECT_EQ(tab->linkAt(line, 7), QString());
    EXPECT_EQ(tab->linkAt(line, 8), QStringLiteral("https://w.example/"));
}

TEST_F(TabFixture, ClickingALinkInScrollbackOpensIt) {
    show("\x1b[2J\x1b[H");
    show("docs at https://example.org/guide\r\n");
    // Twenty lines more than a screenful are written, enough to push the link's line out of the
    // visible rows.
    const int rows = data->terminal()->rows();
    QByteArray filler;
    for (int i = 0; i < rows + 20; ++i) filler += "filler " + QByteArray::number(i) + "\r\n";
    show(filler.constData());
    // The link's line is now in the scrollback: scroll it into view and click on it.
    TerminalView* view = tab->view();
    // The line is searched for by its text, because its index depends on what the buffer held
    // before. A result of -1 fails the assertion that follows.
    const int linkLine = [&] {
        for (int i = 0; i < data->terminal()->lineCount(); ++i)
            if (tab->getLineText(i).startsWith(QStringLiteral("docs at"))) return i;
        return -1;
    }();
    ASSERT_GE(linkLine, 0);
    ASSERT_LT(linkLine, data->terminal()->lineCount() - rows);
    view->scrollBy(data->terminal()->lineCount() - rows - linkLine);
    ASSERT_EQ(view->topBufferLine(), linkLine);
    const QSizeF cell = view->cellSize();
    // The link starts in column 8, after "docs at ", so 12.5 cells from the margin is the middle
    // of a cell well inside it, and half a cell down is the first visible row.
    const QPoint onLink(int(TerminalView::kMargin + cell.width() * 12.5),
                        int(TerminalView::kMargin + cell.height() * 0.5));
    QTest::mouseClick(view, Qt::LeftButton, {}, onLink);
    // A click opens once no second click has followed within the double-click interval.
    ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://example.org/guide")});
    const QPoint offLink(int(TerminalView::kMargin + cell.width() * 2.5), onLink.y());
    // Without this pause the next click could count as the second half of a double click and would
    // then test something else.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(view, Qt::LeftButton, {}, offLink);
    // A tap is held back until a double click is ruled out. Checking the list before the tap is
    // settled would pass even if the click were about to open something.
    ASSERT_TRUE(waitFor([&] { return !view->hasPendingTap(); }));
    EXPECT_EQ(opened.size(), 1);
}

// ------------------------------------------------------------------------------ selection

TEST_F(TabFixture, MouseSelectsByDragWordAndLine) {
    show("\x1b[2J\x1b[H");
    show("alpha beta gamma\r\n");
    TerminalView* view = tab->view();
    const QSizeF cell = view->cellSize();
    // Gives the centre of a cell on the top row, so rounding to whole pixels cannot move the
    // pointer into a neighbouring cell.
    auto at = [&](double col) {
        return QPoint(int(TerminalView::kMargin + cell.width() * (col + 0.5)),
                      int(TerminalView::kMargin + cell.height() * 0.5));
    };
    QTest::mousePress(view, Qt::LeftButton, {}, at(0));
    // The event names no changed button but lists the left one as held, which is what makes the
    // move a drag.
    QMouseEvent move(QEvent::MouseMove, at(3), view->mapToGlobal(at(3)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, {}, at(3));
    // Dragging from column 0 to column 3 takes both end cells, hence four letters. The release
    // after a drag must also not count as a tap, as the next check confirms.
    EXPECT_EQ(data->selection()->text(), "alph");
    EXPECT_TRUE(opened.isEmpty());

    // Separates the drag's press from the clicks below, which would otherwise be counted in one
    // series with it.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // "beta" fills columns 6 to 9, so column 7 is inside the word. The clicks follow without a
    // pause, because the third one counts as such only within the double-click interval.
    QTest::mouseClick(view, Qt::LeftButton, {}, at(7));
    QTest::mouseDClick(view, Qt::LeftButton, {}, at(7));
    EXPECT_EQ(data->selection()->text(), "beta");
    QTest::mousePress(view, Qt::LeftButton, {}, at(7));  // the third click
    QTest::mouseRelease(view, Qt::LeftButton, {}, at(7));
    EXPECT_EQ(data->selection()->text(), "alpha beta gamma");
}

// ------------------------------------------------------------------------------ scrollback

TEST_F(TabFixture, ScrolledBackViewStaysOnItsLinesAndKeysReturnToTheBottom) {
    QByteArray lines;
    for (int i = 0; i < 100; ++i) lines += "line " + QByteArray::number(i) + "\r\n";
    show(lines.constData());
    TerminalView* view = tab->view();
    QKeyEvent pageUp(QEvent::KeyPress, Qt::Key_PageUp, Qt::ShiftModifier);
    EXPECT_EQ(tab->routeKey(&pageUp), tab::TabView::KeyRoute::ViewShortcut);
    // The scroll offset counts lines up from the bottom, and one Shift+Page Up moves it by a full
    // screen.
    EXPECT_EQ(view->scrollOffset(), data->terminal()->rows());
    const QString topText = tab->getLineText(view->topBufferLine());

    show("more 1\r\nmore 2\r\nmore 3\r\n");
    EXPECT_EQ(tab->getLineText(view->topBufferLine()), topText);
    // Three new lines move the bottom three lines further away. The offset has to grow by the same
    // three for the text in view to stay where it is.
    EXPECT_EQ(view->scrollOffset(), data->terminal()->rows() + 3);

    QKeyEvent pageDown(QEvent::KeyPress, Qt::Key_PageDown, Qt::ShiftModifier);
    tab->routeKey(&pageDown);
    // One page down takes off a full screen, leaving the three lines that arrived meanwhile, so
    // the view is not yet at the bottom.
    EXPECT_EQ(view->scrollOffset(), 3);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Q, {}, QStringLiteral("q"));
    tab->routeKey(&key);
    // A key meant for the shell brings the view back to the bottom, where its effect will appear.
    EXPECT_EQ(view->scrollOffset(), 0);
}

TEST_F(TabFixture, ScrolledBackViewKeepsItsLinesWhenOldLinesAreDropped) {
    QByteArray lines;
    // Fills the buffer to its limit, so that further output pushes out the oldest lines.
    for (int i = 0; i < tab::TabSession::kMaxLines; ++i)
        lines += "row " + QByteArray::number(i) + "\r\n";
    show(lines.constData());
    TerminalView* view = tab->view();
    view->scrollBy(50);
    const QString topText = tab->getLineText(view->topBufferLine());
    // With the buffer full, lines dropped at the front lower the index of each line that remains.
    // The view must follow that shift as well as the new lines, or its text would slide.
    show("a\r\nb\r\nc\r\nd\r\n");
    // Makes sure that lines were in fact dropped; without it the test could pass without reaching
    // the case it is about.
    ASSERT_GT(data->terminal()->droppedLines(), 0u);
    EXPECT_EQ(tab->getLineText(view->topBufferLine()), topText);
}

TEST_F(TabFixture, WheelScrollsScrollbackOrGoesToTheApplication) {
    QByteArray lines;
    for (int i = 0; i < 100; ++i) lines += "line " + QByteArray::number(i) + "\r\n";
    show(lines.constData());
    TerminalView* view = tab->view();
    const QPointF pos(40, 40);
    // Qt measures wheel turns in eighths of a degree, so 120 is one notch of a common wheel, and a
    // positive value scrolls back.
    auto wheel = [&](int delta) {
        QWheelEvent ev(pos, view->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &ev);
    };
    // Taken from the application's setting and not fixed, since the number of lines per notch can
    // differ between systems.
    const int perNotch = QApplication::wheelScrollLines();
    wheel(120);
    EXPECT_EQ(view->scrollOffset(), perNotch);
    wheel(-120);
    EXPECT_EQ(view->scrollOffset(), 0);

    // Alternate screen without mouse reporting: arrow keys.
    show("\x1b[?1049h");
    // The alternate screen belongs to the running program, so the view's offset stays at zero and
    // the notch becomes one arrow key per line. With three lines per notch, the shell gets
    // "\x1b[A" three times.
    wheel(120);
    EXPECT_EQ(view->scrollOffset(), 0);
    QByteArray arrows;
    for (int i = 0; i < perNotch; ++i) arrows += "\x1b[A";
    EXPECT_EQ(waitReceived(arrows), arrows);

    // With mouse reporting on: wheel reports (SGR) at the pointer's cell.
    show("\x1b[?1000h\x1b[?1006h");
    wheel(-120);
    const QSizeF cell = view->cellSize();
    // Reports count cells from 1. The margin is taken off, the rest is divided by the cell size
    // and cut to a whole cell, and one is added: with a cell 8 wide and a margin of 4, x = 40
    // gives 4 + 1 = 5.
    const int col = int((pos.x() - TerminalView::kMargin) / cell.width()) + 1;
    const int row = int((pos.y() - TerminalView::kMargin) / cell.height()) + 1;
    // In xterm's mouse encoding button 65 is the wheel turned down, matching the negative delta.
    // Although the alternate screen is still on, no arrow keys may come before the report.
    const QByteArray report =
        "\x1b[<65;" + QByteArray::number(col) + ";" + QByteArray::number(row) + "M";
    EXPECT_EQ(waitReceived(report), report);
}

TEST_F(TabFixture, MouseReportsGoToApplicationsThatAsked) {
    show("\x1b[?1000h\x1b[?1006h");
    TerminalView* view = tab->view();
    const QSizeF cell = view->cellSize();
    // The pointer is in the middle of the cell with index 4 across and 2 down, which the report
    // has to name as 5 and 3.
    const QPoint p(int(TerminalView::kMargin + cell.width() * 4.5),
                   int(TerminalView::kMargin + cell.height() * 2.5));
    QTest::mouseClick(view, Qt::LeftButton, {}, p);
    // The final letter tells the two apart: a capital M for the press, a small m for the release.
    // Waiting for the release and comparing everything received also proves the order.
    const QByteArray press = "\x1b[<0;5;3M", release = "\x1b[<0;5;3m";
    EXPECT_EQ(waitReceived(release), press + release);
    // A click handed to the program must not start a selection in the view as well.
    EXPECT_TRUE(data->selection()->isEmpty());
}

TEST_F(TabFixture, DrawsTheThemeAndProgramColours) {
    show("\x1b[2J\x1b[H");
    // Cells 0..5 on the first row: default, ANSI red, bright black, 256-colour 208, truecolour,
    // inverse of the default colours; then the cursor moves to the third row.
    show("  \x1b[41m  \x1b[100m  \x1b[48;5;208m  \x1b[48;2;1;2;3m  \x1b[0;7m  \x1b[0m\x1b[3;1H");
    TerminalView* view = tab->view();
    view->setFocus();
    // The first picture needs the focus, because the cursor is drawn as a filled block only in a
    // focused view.
    ASSERT_TRUE(waitFor([&] { return view->hasFocus(); }));
    const QImage img = view->grab().toImage();
    const QSizeF cell = view->cellSize();
    // Each colour fills two cells. Half a cell is added inside the helper, so column 2.5 samples
    // three cells from the margin, the border between the two red cells 2 and 3, where both sides
    // have the same colour.
    auto at = [&](double col, double row) {
        return img
            .pixelColor(int(TerminalView::kMargin + cell.width() * (col + 0.5)),
                        int(TerminalView::kMargin + cell.height() * (row + 0.5)))
            .rgba();
    };
    EXPECT_EQ(img.pixelColor(2, 2).rgba(), 0xFF1A1A2Eu);  // the margin
    EXPECT_EQ(at(0.5, 0), 0xFF1A1A2Eu);
    EXPECT_EQ(at(2.5, 0), 0xFFF7768Eu);
    EXPECT_EQ(at(4.5, 0), 0xFF414868u);
    EXPECT_EQ(at(6.5, 0), 0xFFFF8700u);
    // A direct colour is used as given: 1, 2 and 3 become the red, green and blue bytes.
    EXPECT_EQ(at(8.5, 0), 0xFF010203u);
    EXPECT_EQ(at(10.5, 0), 0xFFC0CAF5u);  // inverse: the foreground as background
    EXPECT_EQ(at(0, 2), 0xFFC0CAF5u);     // the focused cursor: a filled block

    // A selection is laid over the cells in the selection colour.
    const int line = data->terminal()->lineCount() - data->terminal()->rows();
    data->selection()->start({line, 0});
    data->selection()->extend({line, 1});
    const QImage selected = view->grab().toImage();
    QColor expected = QColor::fromRgba(0xFF1A1A2E);
    // The first byte is the opacity: 0x66 is 102 of 255, or 0.4. Over the background, red becomes
    // 26 × 0.6 + 51 × 0.4 = 36, and blue 46 × 0.6 + 124 × 0.4, about 77.
    const QColor sel = QColor::fromRgba(0x6633467C);
    const double a = sel.alphaF();
    expected = QColor::fromRgbF(expected.redF() * (1 - a) + sel.redF() * a,
                                expected.greenF() * (1 - a) + sel.greenF() * a,
                                expected.blueF() * (1 - a) + sel.blueF() * a);
    const QColor got = selected.pixelColor(int(TerminalView::kMargin + cell.width() * 0.5),
                                           int(TerminalView::kMargin + cell.height() * 0.5));
    // A difference of two steps is allowed, because the painter and this calculation may round
    // differently.
    EXPECT_NEAR(got.red(), expected.red(), 2);
    EXPECT_NEAR(got.green(), expected.green(), 2);
    EXPECT_NEAR(got.blue(), expected.blue(), 2);

    // Without focus the cursor is an outline: its centre shows the background.
    view->clearFocus();
    // Hands the focus to the host window explicitly, and the picture is taken again afterwards,
    // since the earlier one still shows the filled cursor.
    host->setFocus();
    const QImage unfocused = view->grab().toImage();
    EXPECT_EQ(unfocused
                  .pixelColor(int(TerminalView::kMargin + cell.width() * 0.5),
                              int(TerminalView::kMargin + cell.height() * 2.5))
                  .rgba(),
              0xFF1A1A2Eu);
}

TEST_F(TabFixture, GridFollowsTheViewSize) {
    TerminalView* view = tab->view();
    // The expected grid comes from the view's own conversion, so the test checks that the engine
    // agrees with the view and needs no font sizes.
    const QSize expected = view->gridForSize(view->size());
    EXPECT_EQ(data->terminal()->columns(), expected.width());
    EXPECT_EQ(data->terminal()->rows(), expected.height());
    host->resize(600, 300);
    // The new size reaches the engine some time after the resize call, so the comparison has to
    // wait until the columns have shrunk.
    ASSERT_TRUE(waitFor([&] { return data->terminal()->columns() < expected.width(); }));
    const QSize smaller = view->gridForSize(view->size());
    EXPECT_EQ(data->terminal()->columns(), smaller.width());
    EXPECT_EQ(data->terminal()->rows(), smaller.height());
    // The engine and the pseudo-terminal must agree on the size; otherwise a program would wrap
    // its lines at a different width from the one shown.
    EXPECT_EQ(hosted.fake->size, smaller) << "the pseudo-terminal takes the new size";
    EXPECT_EQ(view->cursor().shape(), Qt::IBeamCursor);
}

// ----------------------------------------------------------------------------- input methods

// Dead keys, compose sequences and CJK input methods: the composition shows at the cursor and
// only the committed text reaches the shell, as UTF-8.
TEST_F(TabFixture, InputMethodCompositionShowsAtTheCursorAndTheCommitReachesTheShell) {
    TerminalView* view = tab->view();
    view->setFocus();
    ASSERT_TRUE(waitFor([&] { return view->hasFocus(); }));
    // Qt sends input method events only to widgets that have this attribute, so without it
    // compositions would not arrive at all.
    EXPECT_TRUE(view->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_TRUE(view->inputMethodQuery(Qt::ImEnabled).toBool());
    show("\x1b[2J\x1b[3;5H");  // the cursor on the third row, fifth column
    const QSizeF cell = view->cellSize();
    // The stand-in shell may still report a resize (and move the cursor): positions are taken
    // from the engine's cursor at the moment they are checked.
    auto cursorCell = [&] {
        const auto& t = *data->terminal();
        return QPointF(TerminalView::kMargin + t.cursorColumn() * cell.width(),
                       TerminalView::kMargin + t.cursorRow() * cell.height());
    };
    {
        const QPointF expected = cursorCell();
        // This rectangle is what an input method uses to place its candidate window. The
        // horizontal position may differ by a pixel, because cell widths need not be whole
        // numbers.
        const QRect cursor = view->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        EXPECT_NEAR(cursor.x(), expected.x(), 1);
        EXPECT_EQ(cursor.y(), int(expected.y()));
        EXPECT_EQ(cursor.height(), int(cell.height()));
    }
    // The colour on the bottom row of pixels of the fourth cell after the cursor, where the
    // composition's underline runs while two wide characters show.
    auto underlineColour = [&] {
        // The point lies three and a half cells right of the cursor and two pixels above the row's
        // lower edge. Two wide characters cover four cells, so the underline reaches it, while a
        // shorter composition would not.
        const QPointF at = cursorCell();
        const QPoint point(int(at.x() + cell.width() * 3.5), int(at.y() + cell.height()) - 2);
        return view->grab().toImage().pixelColor(point).rgba();
    };
    const QRgb background = 0xFF1A1A2E;
    // A first look before anything is composed, so the later change of colour can be credited to
    // the composition.
    EXPECT_EQ(underlineColour(), background);

    struct Step {
        const char* label;
        QString preedit;
        QString commit;
        QByteArray toShell;  // what the shell receives ("" for nothing)
    };
    // The steps build on each other: each commit or cancel ends the composition the step before it
    // began, so their order must be kept.
    const Step steps[] = {
        {"composing sends nothing", QStringLiteral("にほ"), QString(), ""},
        {"the conversion is committed", QString(), QStringLiteral("日本"),
         "\xe6\x97\xa5\xe6\x9c\xac"},
        {"a dead key waits", QStringLiteral("^"), QString(), ""},
        {"and composes with the next key", QString(), QStringLiteral("ê"), "\xc3\xaa"},
        {"a composition given up sends nothing", QStringLiteral("a"), QString(), ""},
        {"and is cleared", QString(), QString(), ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        QInputMethodEvent event(step.preedit, {});
        // A commit string is set only where text is really committed. In those steps the
        // composition is empty, so committing also clears what was shown.
        if (!step.commit.isEmpty()) event.setCommitString(step.commit);
        QCoreApplication::sendEvent(view, &event);
        EXPECT_EQ(view->preeditText(), step.preedit);
        // With nothing expected there is no byte to wait for, so the empty steps use the marker to
        // find the end of what was sent.
        if (step.toShell.isEmpty())
            EXPECT_EQ(received(), QByteArray());
        else
            EXPECT_EQ(waitReceived(step.toShell), step.toShell);
        if (step.preedit == QStringLiteral("にほ")) {
            // Shown over the cells from the cursor on, underlined; the candidate window is told
            // about the composition's width.
            EXPECT_EQ(underlineColour(), 0xFFC0CAF5u);
            // The rectangle must be clearly wider than one cell; the extra pixel rules out a
            // result that is only rounded up.
            EXPECT_GT(view->inputMethodQuery(Qt::ImCursorRectangle).toRect().width(),
                      int(cell.width()) + 1);
        }
    }
    // After the cancelled composition the cells show their own background again, so no trace of
    // the preview remains.
    EXPECT_EQ(underlineColour(), background);
}

// A paste whose text holds ^C and ends in a line break, into bash with bracketed paste on: the
// control character is not sent, so bash stays in paste mode and the line break does not run the
// rest of the line.
TEST(TabPaste, AnInterruptInPastedTextCannotRunTheRestOfTheLine) {
    QTemporaryDir home;
    test::EnvGuard env;
    // Both variables have to be set before the tab opens, because the shell takes its environment
    // when it starts. The empty temporary home keeps a user's own startup files out and gives the
    // test file a place that is removed afterwards.
    env.set("SHELL", "bash");
    env.set("HOME", home.path().toUtf8());
    test::HostedTab hosted;
    ASSERT_EQ(hosted.open(nullptr, nullptr, QSize(800, 400)), QString());
    tab::TabSession* data = hosted.data.get();
    // The prompt is written in two quoted pieces, so the echoed command does not contain "me$ ".
    // The wait below can then be ended only by the new prompt itself.
    data->writeToShell(QByteArray("PS1='m''e$ '\n"));
    ASSERT_TRUE(hosted.out->waitForText("me$ "));
    // The mode is switched on by bash's own output, so the paste must wait until the engine has
    // seen it; earlier, the text would be sent without brackets.
    ASSERT_TRUE(waitFor([&] { return data->terminal()->modes().bracketedPaste; }));
    const QString ran = home.filePath(QStringLiteral("ran"));
    // The pasted line would create the file if the part after the semicolon were ever run, which
    // makes the file's absence the result to check.
    hosted.tab->pasteText(QStringLiteral("true\x03; touch ") + ran + QStringLiteral("\n"));
    // The user then clears the line (Ctrl+A, Ctrl+K) and types a command of their own, which bash
    // runs after anything the paste made it run.
    ASSERT_TRUE(hosted.out->waitForText("touch")) << hosted.out->data.toStdString();
    data->writeToShell(QByteArray("\x01\x0b"));
    // The echoed input contains the sum but not its result, so "barrier-42" can come only from
    // bash having run the command.
    data->writeToShell(QByteArray("echo barrier-$((40+2))\n"));
    ASSERT_TRUE(hosted.out->waitForText("barrier-42")) << hosted.out->data.toStdString();
    // Checked only after the barrier, since a file that is missing earlier might merely not have
    // been created yet.
    EXPECT_FALSE(QFileInfo::exists(ran)) << hosted.out->data.toStdString();
}

}  // namespace
}  // namespace pellwyn

namespace pellwyn {
namespace {

using chrome::kCommandModifier, chrome::kControlModifier;

// Where the shell marks its prompts: Control+Shift+Up / Down (and Command+Up / Down) jump between
// them in the scrollback, and the context menu copies the output of the command under the pointer.
TEST_F(TabFixture, PromptJumpsAndCopyOutputFollowTheShellsMarks) {
    const auto& t = *data->terminal();
    // Without marks the keys go on to the shell.
    EXPECT_FALSE(tab->jumpToPrompt(true));
    // Builds three finished commands and one open prompt with the shell's marks: A before the
    // prompt, B before the typed command, C before its output and D with the exit status after it.
    // Each output is two screens long, so no two command prompts are in view together and each one
    // can be scrolled to the top row.
    std::string stream;
    for (int command = 0; command < 3; ++command) {
        stream += "\x1b]133;A\x07$ \x1b]133;B\x07" + ("cmd" + std::to_string(command)) +
                  "\r\n\x1b]133;C\x07";
        for (int i = 0; i < 2 * t.rows(); ++i)
            stream += "out" + std::to_string(command) + "-" + std::to_string(i) + "\r\n";
        stream += "\x1b]133;D;0\x07";
    }
    // The last prompt has no command, which serves both the jump back to the bottom and the menu
    // entry without output.
    stream += "\x1b]133;A\x07$ \x1b]133;B\x07";
    data->handleChunk(stream);
    // Finds a command's prompt line by how the line begins, so the check does not depend on the
    // marks it is meant to test. It returns -1 if the text is not in the buffer.
    auto promptOf = [&](int command) {
        for (int i = 0; i < t.lineCount(); ++i)
            if (t.lineText(i).rfind("$ cmd" + std::to_string(command), 0) == 0) return i;
        return -1;
    };
    TerminalView* view = tab->view();
    ASSERT_EQ(view->scrollOffset(), 0);
    QTest::keyClick(view, Qt::Key_Up, kControlModifier | Qt::ShiftModifier);
    // The jump starts from the open prompt at the bottom, so the first one above is that of the
    // last finished command.
    EXPECT_EQ(view->topBufferLine(), promptOf(2));
    // The other chord continues from where the first one stopped, so both share the view's
    // position.
    QTest::keyClick(view, Qt::Key_Up, kCommandModifier);
    EXPECT_EQ(view->topBufferLine(), promptOf(1));
    QTest::keyClick(view, Qt::Key_Up, kControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->topBufferLine(), promptOf(0));
    EXPECT_FALSE(tab->jumpToPrompt(true)) << "no prompt above the first";
    QTest::keyClick(view, Qt::Key_Down, kControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->topBufferLine(), promptOf(1));
    // From the second command, the first press reaches the third one's prompt and the next goes
    // past it to the bottom.
    QTest::keyClick(view, Qt::Key_Down, kControlModifier | Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_Down, kControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->scrollOffset(), 0) << "past the last prompt: back at the bottom";
    EXPECT_TRUE(fresh().isEmpty()) << "the jumps sent nothing to the shell";

    // "Copy Output" of the command whose output line is under the pointer.
    const int outputLine = promptOf(1) + 3;
    std::unique_ptr<QMenu> menu(tab->buildContextMenu(nullptr, outputLine));
    // Looked up by object name and not by position, so other entries may move without breaking the
    // test.
    QAction* copyOutput = menu->findChild<QAction*>(QStringLiteral("Copy Output"));
    ASSERT_NE(copyOutput, nullptr);
    ASSERT_TRUE(copyOutput->isEnabled());
    copyOutput->trigger();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(QStringLiteral("out1-0\nout1-1\n"))) << copied.toStdString();
    // Numbering starts at 0, so with 30 rows the last of the 60 lines is "out1-59". The copied
    // text ends right there, without a closing line break.
    EXPECT_TRUE(copied.endsWith(QStringLiteral("out1-") + QString::number(2 * t.rows() - 1)))
        << copied.toStdString();
    // On the last prompt, which has no output yet, the item is there but off.
    std::unique_ptr<QMenu> atPrompt(
        tab->buildContextMenu(nullptr, t.lineCount() - t.rows() + t.cursorRow()));
    QAction* none = atPrompt->findChild<QAction*>(QStringLiteral("Copy Output"));
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->isEnabled());
}

}  // namespace
}  // namespace pellwyn
