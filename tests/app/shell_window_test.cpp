// The window's state: tabs and the active index, zoom, the current directory, the typed change
// of directory, running commands in the active tab, and the orderly shut-down (also on signals).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QKeyEvent>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include "app/app.h"
#include "app/chrome/status_bar.h"
#include "app/chrome/tab_bar.h"
#include "app/shell_window.h"
#include "app/tab/tab_view.h"
#include "app/terminal_view.h"
#include "app_test_support.h"
#include "core/text/shell_word.h"
#include "support/window_sandbox.h"

namespace pellwyn {
namespace {

using chrome::kCommandModifier, chrome::kControlModifier;
using test::EnvGuard;
using test::OutputRecorder;
using test::waitFor;

// Each test in a sandbox of its own (HOME, data and configuration directories), with the tabs'
// directory poll off: the titles and directories the tests check are theirs alone.
class WindowFixture : public ::testing::Test {
  protected:
    // Gives every test /bin/cat as its shell, which prints no prompt and repeats what it is sent.
    // A test that needs another shell sets SHELL again before it opens its window, because the
    // first shell starts together with the window.
    void SetUp() override {
        ASSERT_TRUE(sandbox.isValid());
        env.set("SHELL", "/bin/cat");
    }
    // Shows a window and waits until its first tab exists, as that tab comes some time after
    // show(). The wait uses EXPECT because a gtest ASSERT cannot stand in a function that returns
    // a value, so after a timeout the caller still gets the window, with the failure recorded.
    std::unique_ptr<ShellWindow> openWindow() {
        auto w = std::make_unique<ShellWindow>(testsupport::quietWindowOptions());
        w->resize(900, 600);
        w->show();
        EXPECT_TRUE(waitFor([&] { return w->tabCount() == 1; }));
        return w;
    }
    QStringList titles(const ShellWindow& w) {
        QStringList out;
        for (const auto& t : w.tabs()) out << t->title();
        return out;
    }
    // Reads the flag kept by each session, which is separate from the window's own activeTab()
    // index. Tests compare both, so the two cannot drift apart and two tabs cannot both count as
    // active.
    std::vector<bool> activeFlags(const ShellWindow& w) {
        std::vector<bool> out;
        for (const auto& t : w.tabs()) out.push_back(t->isActive());
        return out;
    }
    // Waits until the stand-in shell echo_bytes.py has put its terminal in raw mode: what is
    // typed before that is discarded.
    static bool waitForEchoShell(tab::TabSession* tab) {
        // Looks at the screen and not at a recorder's data, so it also succeeds when "ready" was
        // printed before the test began to listen.
        return waitFor(
            [&] { return test::screenText(*tab->terminal()).contains(QStringLiteral("ready")); });
    }

    testsupport::Sandbox sandbox;
    // An alias for the guard inside sandbox and not a second one. It stays declared after sandbox
    // because members are initialised in the order of their declaration.
    EnvGuard& env = sandbox.env;
};

TEST_F(WindowFixture, StartsWithOneTabTitledPellwyn) {
    auto w = openWindow();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Pellwyn"));
    EXPECT_EQ(titles(*w), QStringList{"Shell 1"});
    EXPECT_EQ(w->activeTab(), 0);
    EXPECT_TRUE(w->storeReady());
    EXPECT_EQ(w->fontSize(), 14);
    EXPECT_EQ(w->currentCwd(), sandbox.home());
    // Keyboard focus arrives through the event loop, so it is waited for and not read straight
    // away.
    ASSERT_TRUE(waitFor([&] { return w->tabView(0)->view()->hasFocus(); }));
}

TEST_F(WindowFixture, AGridSizesTheWindowToThatManyCells) {
    // One grid is larger than the other in both directions, so no fixed window size could satisfy
    // both rounds.
    for (const QSize grid : {QSize(120, 40), QSize(50, 12)}) {
        ShellWindow::Options options = testsupport::quietWindowOptions();
        options.grid = grid;
        ShellWindow w(options);
        w.show();
        ASSERT_TRUE(waitFor([&] { return w.tabCount() == 1; }));
        const term::Terminal& t = *w.tab(0)->terminal();
        EXPECT_TRUE(waitFor([&] {
            return t.columns() == grid.width() && t.rows() == grid.height();
        })) << grid.width()
            << "x" << grid.height() << ": got " << t.columns() << "x" << t.rows();
    }
}

TEST_F(WindowFixture, AMissingShellStillGivesTheReadyWindowAWorkingTab) {
    env.set("SHELL", "/nonexistent/zsh");
    auto w = openWindow();
    ASSERT_EQ(w->tabCount(), 1);
    // Only the start of the message is compared, because the reason after the colon is the
    // system's own wording.
    EXPECT_TRUE(test::screenText(*w->tab(0)->terminal())
                    .startsWith(QStringLiteral("Cannot start /nonexistent/zsh: ")));
    OutputRecorder out(w->tab(0));
    // The terminal echoes the typed line, which contains A0=$0. The text A0=bash can come only
    // from a shell that expanded it, so the match proves that a fallback shell is really running.
    w->runInActiveTab(QStringLiteral("echo \"A0=$0\""));
    EXPECT_TRUE(out.waitForText("A0=bash\r\n")) << out.data.toStdString();
}

// Typing exit in the only tab must not leave a tab that can neither run anything nor be closed:
// Enter starts a new shell there, in the last directory, as a new session.
TEST_F(WindowFixture, EnterRestartsAnExitedShellInItsLastDirectoryWithANewSession) {
    env.set("SHELL", "bash");
    QTemporaryDir work;
    // The options are built by hand because quietWindowOptions() turns the directory poll off,
    // while here the tab has to follow a cd. The short periods, 50 ms and then 100 ms, keep the
    // wait brief.
    ShellWindow::Options options;
    options.databasePath = QDir(sandbox.home()).filePath(QStringLiteral("history/pellwyn.db"));
    options.tab.firstPollMs = 50;
    options.tab.pollPeriodMs = 100;
    ShellWindow w(options);
    w.resize(900, 600);
    w.show();
    // The session id comes from the history store and may arrive after the tab, so both are
    // awaited. Without the second condition the dereference of sessionId() below could hit an
    // empty optional.
    ASSERT_TRUE(waitFor([&] { return w.tabCount() == 1 && w.tab(0)->sessionId(); }));
    tab::TabSession* data = w.tab(0);
    const qint64 firstSession = *data->sessionId();
    // The path is resolved first because a temporary directory may lie behind a symbolic link, and
    // both the tab's cwd() and pwd -P are compared with it as text.
    const QString dir = QDir(work.path()).canonicalPath();
    w.runInActiveTab(QStringLiteral("cd ") + pellwyn::text::quoteShellWord(dir));
    ASSERT_TRUE(waitFor([&] { return data->cwd() == dir; })) << data->cwd().toStdString();
    w.runInActiveTab(QStringLiteral("exit 3"));
    // The exit has to be known before Enter is sent, since it decides the key's route: TabHandler
    // while the tab holds an exited shell, Encoder once a shell runs again.
    ASSERT_TRUE(waitFor([&] { return data->exitCode().has_value(); }));

    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    EXPECT_EQ(w.tabView(0)->routeKey(&enter), tab::TabView::KeyRoute::TabHandler);
    // No wait is needed here: the new shell is started inside routeKey(), so the old exit code is
    // already cleared and the new pty is running when the call returns.
    EXPECT_FALSE(data->exitCode().has_value());
    ASSERT_TRUE(data->pty() && data->pty()->isRunning());
    OutputRecorder out(data);
    w.runInActiveTab(QStringLiteral("echo \"WD=$(pwd -P)\""));
    EXPECT_TRUE(out.waitForText("WD=" + dir.toUtf8() + "\r\n")) << out.data.toStdString();
    // The new session id is stored later than the shell starts. The first half of the condition
    // guards the dereference while there is no id yet.
    ASSERT_TRUE(waitFor([&] { return data->sessionId() && *data->sessionId() != firstSession; }));
    EXPECT_EQ(w.tabCount(), 1);
    // The screen keeps the old shell's exit line above the new shell.
    EXPECT_TRUE(test::screenText(*data->terminal()).contains("[Process exited with code 3]"));
    // A running shell's Enter goes to the shell as always.
    EXPECT_EQ(w.tabView(0)->routeKey(&enter, true), tab::TabView::KeyRoute::Encoder);
}

// The first tab's shell starts with the window, before the history store has answered: what it
// prints before the tab exists is shown once, in order, and an exit that came before is reported.
TEST_F(WindowFixture, TheFirstShellsEarlyOutputAndExitReachTheTab) {
    QTemporaryDir work;
    struct Case {
        const char* script;
        const char* screen;  // what the first tab shows
        std::optional<int> exitCode;
    };
    // The doubled backslashes leave \r\n as text in the script, and printf turns it into line
    // breaks. The first script stays alive through exec cat, so it has no exit code. The second
    // ends at once with 3, and its exit line follows an empty row.
    const Case cases[] = {
        {"#!/bin/sh\nprintf 'one\\r\\ntwo\\r\\n'\nexec cat\n", "one\ntwo", std::nullopt},
        {"#!/bin/sh\nprintf 'early\\r\\n'\nexit 3\n", "early\n\n[Process exited with code 3]", 3},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString path = QDir(work.path()).filePath(QStringLiteral("shell%1").arg(n++));
        QFile script(path);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(c.script);
        // The file is closed before it is used as a shell, because buffered text must reach the
        // disk and Linux refuses to execute a file that is still open for writing.
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ExeOwner);
        env.set("SHELL", path.toUtf8().constData());
        ShellWindow w(testsupport::quietWindowOptions());
        w.show();
        ASSERT_TRUE(waitFor([&] { return w.tabCount() == 1; }));
        tab::TabSession* tab = w.tab(0);
        // The whole trimmed screen is compared, so early output that was lost, shown twice or put
        // in the wrong order would keep this from becoming true.
        ASSERT_TRUE(waitFor([&] {
            return test::screenText(*tab->terminal()).trimmed() == QLatin1String(c.screen);
        })) << c.script
            << "\n"
            << test::screenText(*tab->terminal()).toStdString();
        if (c.exitCode) {
            EXPECT_EQ(tab->exitCode(), c.exitCode);
        }
    }
}

// The window is never shown here, so the directory has to be right from construction on. HOME is
// removed first because the constructor's result depends on it.
TEST_F(WindowFixture, CurrentDirectoryIsRootWithoutHome) {
    env.unset("HOME");
    ShellWindow w;
    EXPECT_EQ(w.currentCwd(), QStringLiteral("/"));
}

TEST_F(WindowFixture, TabTitlesAndTheActiveIndex) {
    auto w = openWindow();
    w->addTab();
    w->addTab();
    EXPECT_EQ(titles(*w), (QStringList{"Shell 1", "Shell 2", "Shell 3"}));
    EXPECT_EQ(w->activeTab(), 2);
    EXPECT_EQ(activeFlags(*w), (std::vector<bool>{false, false, true}));

    // Closing Shell 2 and opening another gives a second "Shell 3".
    w->closeTab(1);
    EXPECT_EQ(titles(*w), (QStringList{"Shell 1", "Shell 3"}));
    EXPECT_EQ(w->activeTab(), 1);
    // The title's number follows the count of open tabs and not a running counter: two tabs are
    // left, so the new one is 2 + 1 = 3. A counter that went on from the earlier three would give
    // "Shell 4".
    w->addTab();
    EXPECT_EQ(titles(*w), (QStringList{"Shell 1", "Shell 3", "Shell 3"}));
    EXPECT_EQ(w->activeTab(), 2);
}

// The active position is kept, not the active tab, and is lowered only if it falls off the end.
// With position 1 active, closing 0 leaves two tabs and position 1, which now holds Shell 3. With
// 2 active, closing 2 leaves 1 as the last valid position.
TEST_F(WindowFixture, ClosingKeepsTheActivePositionOrFallsBackToTheLast) {
    struct Case {
        const char* label;
        int active;
        int close;
        int expectedActive;
        QStringList remaining;
    };
    const Case cases[] = {
        {"B active, close A: C moves into the active position", 1, 0, 1, {"Shell 2", "Shell 3"}},
        {"C active, close C: B", 2, 2, 1, {"Shell 1", "Shell 2"}},
        {"A active, close C: A stays", 0, 2, 0, {"Shell 1", "Shell 2"}},
        {"B active, close B: C", 1, 1, 1, {"Shell 1", "Shell 3"}},
    };
    for (const Case& c : cases) {
        auto w = openWindow();
        w->addTab();
        w->addTab();
        w->activateTab(c.active);
        w->closeTab(c.close);
        EXPECT_EQ(w->activeTab(), c.expectedActive) << c.label;
        EXPECT_EQ(titles(*w), c.remaining) << c.label;
        // Two flags, because each case opens three tabs and closes one. Exactly one of them may be
        // set, at the expected position.
        std::vector<bool> flags(2, false);
        flags[size_t(c.expectedActive)] = true;
        EXPECT_EQ(activeFlags(*w), flags) << c.label;
        // The keyboard has to follow the active tab, or typing after a close would go nowhere.
        ASSERT_TRUE(waitFor([&] { return w->tabView(c.expectedActive)->view()->hasFocus(); }))
            << c.label;
    }
}

TEST_F(WindowFixture, TheLastTabIsNeverClosed) {
    auto w = openWindow();
    w->closeTab(0);
    EXPECT_EQ(w->tabCount(), 1);
    // ... nor from its own key binding.
    QKeyEvent close(QEvent::KeyPress, Qt::Key_W, kCommandModifier, QStringLiteral("w"));
    w->tabView(0)->routeKey(&close);
    EXPECT_EQ(w->tabCount(), 1);
    // Positions outside the list, above or below it, are ignored and leave the count unchanged.
    w->closeTab(5);
    w->closeTab(-1);
    EXPECT_EQ(w->tabCount(), 1);
}

TEST_F(WindowFixture, PreviousAndNextDoNotWrap) {
    auto w = openWindow();
    w->addTab();
    w->addTab();
    // Adding tabs has left the last one, position 2, active, so this step has nowhere to go. Two
    // steps back then reach 0, and a third one stays there.
    w->nextTab();
    EXPECT_EQ(w->activeTab(), 2);
    w->previousTab();
    w->previousTab();
    EXPECT_EQ(w->activeTab(), 0);
    w->previousTab();
    EXPECT_EQ(w->activeTab(), 0);
    EXPECT_EQ(activeFlags(*w), (std::vector<bool>{true, false, false}));
    // From the keyboard of the focused tab.
    QKeyEvent next(QEvent::KeyPress, Qt::Key_BracketRight, kCommandModifier, QStringLiteral("]"));
    w->tabView(0)->routeKey(&next);
    EXPECT_EQ(w->activeTab(), 1);
}

TEST_F(WindowFixture, KeysTheTerminalDoesNotTakeReachTheWindowBindings) {
    env.set("SHELL", test::dataFile("echo_bytes.py").toUtf8());
    auto w = openWindow();
    ASSERT_TRUE(waitFor([&] { return w->storeReady(); }));
    OutputRecorder out(w->tab(0));
    ASSERT_TRUE(waitForEchoShell(w->tab(0)));
    // The first tab's view is kept for all three key presses. The first press opens a tab that
    // becomes active, yet the later keys are still sent to this view, so its shell is the one that
    // receives Control+T.
    TerminalView* view = w->tabView(0)->view();
    // Control+Shift+T is the window's "new tab", whichever terminal has the keyboard.
    QTest::keyClick(view, Qt::Key_T, kControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w->tabCount(), 2);
    // Control+T belongs to the shell.
    QTest::keyClick(view, Qt::Key_T, kControlModifier);
    EXPECT_EQ(w->tabCount(), 2);
    // T is the 20th letter, so Control+T is sent as byte 20, hexadecimal 14. The script prints the
    // bytes it reads in Python's notation, and that printed text is what is matched.
    EXPECT_TRUE(out.waitForText("b'\\x14'")) << out.data.toStdString();
    // Command+T is the tab's own handler.
    QTest::keyClick(view, Qt::Key_T, kCommandModifier);
    EXPECT_EQ(w->tabCount(), 3);
}

TEST_F(WindowFixture, ChangesFromOutputAreDrawnOnceAFrame) {
    // Prompts that change the title hundreds of times a second redraw the chrome once, with
    // the last title.
    auto w = openWindow();
    int changes = 0;
    QObject::connect(w.get(), &ShellWindow::changed, [&] { ++changes; });
    tab::TabSession* tab = w->tab(0);
    for (int i = 0; i < 200; ++i)
        tab->handleChunk(QStringLiteral("me@box /srv/d%1 $ ").arg(i).toStdString());
    // The session takes the title from the last part of the prompt's path at once, here d199 from
    // /srv/d199. The window's changed signal waits for the event loop, which does not run during
    // the loop above, so the counter is still 0.
    EXPECT_EQ(tab->title(), QStringLiteral("d199"));
    EXPECT_EQ(changes, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes > 0; }, 10000));
    EXPECT_FALSE(w->redrawPending());  // no second redraw is on its way
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(w->tabBar()->chip(0)->displayedTitle(), QStringLiteral("d199"));
    EXPECT_EQ(w->statusBar()->cwdLabel()->text(), QStringLiteral("/srv/d199"));
}

TEST_F(WindowFixture, BackgroundOutputMarksATabUntilItIsActivated) {
    auto w = openWindow();
    w->addTab();
    int changes = 0;
    QObject::connect(w.get(), &ShellWindow::changed, [&] { ++changes; });
    tab::TabSession* first = w->tab(0);
    first->handleChunk("background output\r\n");
    // The mark is set within handleChunk(), while the window's redraw follows later and is waited
    // for. Activating the tab clears the mark immediately.
    EXPECT_TRUE(first->hasActivity());
    EXPECT_TRUE(QTest::qWaitFor([&] { return changes >= 1; }, 10000));
    w->activateTab(0);
    EXPECT_FALSE(first->hasActivity());
    EXPECT_TRUE(first->isActive());
    EXPECT_FALSE(w->tab(1)->isActive());
}

TEST_F(WindowFixture, ActiveTabDirectoryBecomesTheWindowDirectory) {
    auto w = openWindow();
    w->addTab();
    // The signal is emitted by hand and the tab's stored directory is not touched, so the window
    // must take the value from the signal. Below, setCwd() changes the stored value of the
    // background tab, which the window picks up on activation.
    emit w->tab(1)->cwdChanged(QStringLiteral("/tmp"));  // as directory detection reports it
    EXPECT_EQ(w->currentCwd(), QStringLiteral("/tmp"));
    emit w->tab(0)->cwdChanged(QStringLiteral("/usr"));  // a background tab: no change
    EXPECT_EQ(w->currentCwd(), QStringLiteral("/tmp"));
    w->tab(0)->setCwd(QStringLiteral("/usr"));
    w->activateTab(0);
    EXPECT_EQ(w->currentCwd(), QStringLiteral("/usr"));
}

TEST_F(WindowFixture, ZoomStaysWithinBoundsAndResizesTheGrid) {
    env.set("SHELL", test::dataFile("echo_bytes.py").toUtf8());
    auto w = openWindow();
    tab::TabSession* tab = w->tab(0);
    OutputRecorder out(tab);
    // Waits for the column count to leave 80, so that the number kept for size 14 comes from the
    // window's real layout.
    ASSERT_TRUE(waitFor([&] { return tab->terminal()->columns() != 80; }));
    const int columnsAt14 = tab->terminal()->columns();

    // Each step is one point. Ten steps down from 14 would give 4, so the lower bound of 8 must
    // hold. Later, thirty steps up from 8 would give 38, and the upper bound stops them at 32.
    for (int i = 0; i < 10; ++i) w->zoomOut();
    EXPECT_EQ(w->fontSize(), 8);
    EXPECT_EQ(w->tabView(0)->fontSize(), 8);
    const int columnsAt8 = tab->terminal()->columns();
    EXPECT_GT(columnsAt8, columnsAt14);
    // The terminal's own grid changes within the zoom call, but the shell hears of it through its
    // pty and answers with the size it sees. That answer takes time and is waited for.
    EXPECT_TRUE(out.waitForText("size " + QByteArray::number(tab->terminal()->rows()) + " " +
                                QByteArray::number(columnsAt8)));

    for (int i = 0; i < 30; ++i) w->zoomIn();
    EXPECT_EQ(w->fontSize(), 32);
    const int columnsAt32 = tab->terminal()->columns();
    EXPECT_LT(columnsAt32, columnsAt14);
    const QSize grid = w->tabView(0)->view()->gridForSize(w->tabView(0)->view()->size());
    EXPECT_EQ(columnsAt32, grid.width());
    EXPECT_EQ(tab->terminal()->rows(), grid.height());
    EXPECT_TRUE(out.waitForText("size " + QByteArray::number(grid.height()) + " " +
                                QByteArray::number(columnsAt32)));

    // The keyboard's zoom keys act through the same bounds.
    QKeyEvent zoomIn(QEvent::KeyPress, Qt::Key_Equal, kCommandModifier, QStringLiteral("="));
    w->tabView(0)->routeKey(&zoomIn);
    EXPECT_EQ(w->fontSize(), 32);
    QKeyEvent zoomOut(QEvent::KeyPress, Qt::Key_Minus, kCommandModifier, QStringLiteral("-"));
    w->tabView(0)->routeKey(&zoomOut);
    EXPECT_EQ(w->fontSize(), 31);
}

// Inside single quotes the shell expands nothing, so only a quote itself needs care: it closes the
// word, adds an escaped quote and opens the word again, turning it's into 'it'\''s'. A leading
// dash gets ./ in front, or cd would read -rf as options.
TEST(ShellQuoting, QuotesADirectoryAsOneShellWord) {
    struct Case {
        const char* directory;
        const char* command;
    };
    const Case cases[] = {
        {"/home/ann", "cd '/home/ann'\n"},
        {"/tmp/with space", "cd '/tmp/with space'\n"},
        {"/tmp/it's", "cd '/tmp/it'\\''s'\n"},
        {"/tmp/$HOME `x` $(y)", "cd '/tmp/$HOME `x` $(y)'\n"},
        {"/tmp/a\"b\\c;d|e&f", "cd '/tmp/a\"b\\c;d|e&f'\n"},
        {"''", "cd ''\\'''\\'''\n"},
        {"-rf", "cd './-rf'\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShellWindow::changeDirectoryCommand(QString::fromUtf8(c.directory)).toStdString(),
                  c.command);
}

TEST_F(WindowFixture, NewTabChangesToExactlyTheGivenDirectory) {
    env.set("SHELL", "/bin/sh");
    QTemporaryDir root;
    // The name holds both kinds of quotes, a variable and two forms of command substitution. Any
    // of them left unquoted would change the directory reached or run a command.
    const QString dir = root.filePath(QStringLiteral("it's a \"dir\" $HOME $(touch pwned) `id`"));
    ASSERT_TRUE(QDir().mkpath(dir));
    auto w = openWindow();
    ASSERT_TRUE(w->addTab(dir));
    tab::TabSession* tab = w->tab(1);
    OutputRecorder out(tab);
    // The terminal echoes the typed change of directory; what is typed next goes after it.
    ASSERT_TRUE(out.waitForText("cd '")) << out.data.toStdString();
    // The marker's quotes keep the echo of the typed line from matching it.
    tab->writeToShell(QByteArray("pwd -P; echo \"do\"\"ne\"\n"));
    ASSERT_TRUE(out.waitForText("\ndone\r\n")) << out.data.toStdString();
    const QByteArray expected = QDir(dir).canonicalPath().toUtf8() + "\r\n";
    EXPECT_TRUE(out.data.contains(expected)) << out.data.toStdString();
    // If the substitution had run, touch would have left its file in a current directory. The
    // three checks cover the test program's directory, the new tab's and the home directory.
    EXPECT_FALSE(QFile::exists(QDir::current().filePath("pwned")));
    EXPECT_FALSE(QFile::exists(QDir(dir).filePath("pwned")));
    EXPECT_FALSE(QFile::exists(QDir(sandbox.home()).filePath("pwned")));
}

TEST_F(WindowFixture, ADirectoryWithControlCharactersIsNotTyped) {
    // Both tabs run cat, whose terminal echoes whatever is typed into it.
    QTemporaryDir plain;
    auto w = openWindow();
    // Bytes 3 and 21 are Control+C and Control+U, which a terminal acts on even between quotes, so
    // quoting cannot protect the line. The tab still opens, and only the cd is left out.
    ASSERT_TRUE(w->addTab(QStringLiteral("/tmp/a\x03\x15rm -rf x")));
    tab::TabSession* tab = w->tab(1);
    OutputRecorder out(tab);
    // A second tab opened just after it gets its change of directory typed after the first
    // tab's would have been.
    ASSERT_TRUE(w->addTab(plain.path()));
    OutputRecorder control(w->tab(2));
    ASSERT_TRUE(control.waitForText("cd '" + plain.path().toUtf8() + "'"))
        << control.data.toStdString();
    w->activateTab(1);
    // Typing a marker shows that the recorder does see what this tab is sent. Only then does the
    // absence of the cd below mean anything.
    w->runInActiveTab(QStringLiteral("marker"));
    ASSERT_TRUE(out.waitForText("marker"));
    EXPECT_FALSE(out.data.contains("cd ")) << out.data.toStdString();
    EXPECT_FALSE(out.data.contains("rm -rf")) << out.data.toStdString();
}

TEST_F(WindowFixture, RunInActiveTabWritesTheLineToTheActiveShellOnly) {
    env.set("SHELL", test::dataFile("echo_bytes.py").toUtf8());
    auto w = openWindow();
    w->addTab();
    OutputRecorder first(w->tab(0)), second(w->tab(1));
    ASSERT_TRUE(waitForEchoShell(w->tab(1)));
    w->runInActiveTab(QStringLiteral("make test ✓"));
    ASSERT_TRUE(second.waitForText("make test"));
    // The check mark is U+2713, three bytes in UTF-8: e2 9c 93. The final \n was not in the
    // argument; runInActiveTab() adds it so that the shell runs the line.
    EXPECT_TRUE(second.data.contains("b'make test \\xe2\\x9c\\x93\\n'"));
    EXPECT_FALSE(first.data.contains("make test"));
}

// Signal 0 delivers nothing and only tests whether the process exists. A zombie still counts as
// existing, so this turns true only after the process has been reaped; another error, such as
// missing permission, does not count as gone.
bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST_F(WindowFixture, ShutDownDisposesEveryTabAndLeavesNoProcess) {
    env.set("SHELL", "/bin/sh");  // an interactive shell, which ignores SIGTERM
    auto w = openWindow();
    w->addTab();
    std::vector<pid_t> pids;
    // The process ids are noted while the shells run, because they are needed after the window and
    // its sessions have been destroyed.
    for (const auto& t : w->tabs()) pids.push_back(t->pty()->pid());
    w->close();
    EXPECT_TRUE(w->isShutDown());
    // Shut-down disposes the sessions but keeps them in the list, so they can still be examined
    // until the window itself is destroyed.
    for (const auto& t : w->tabs()) EXPECT_TRUE(t->isDisposed());
    EXPECT_FALSE(w->addTab());  // nothing opens after shut-down
    w.reset();
    // Every shell ends and is reaped: no zombie is left behind.
    for (pid_t pid : pids) EXPECT_TRUE(waitFor([&] { return processGone(pid); }, 10000)) << pid;
}

TEST_F(WindowFixture, ClosingATabEndsItsShell) {
    auto w = openWindow();
    w->addTab();
    const pid_t pid = w->tab(1)->pty()->pid();
    w->closeTab(1);
    EXPECT_TRUE(waitFor([&] { return processGone(pid); }, 10000));
}

TEST_F(WindowFixture, ApplicationUsesTheDarkFusionTheme) {
    // The object works on the test program's existing QApplication, as Qt allows only one per
    // process.
    PellwynApp app(*qApp);
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    const QPalette p = QApplication::palette();
    EXPECT_EQ(p.color(QPalette::Window).rgba(), 0xFF1A1A2Eu);
    EXPECT_EQ(p.color(QPalette::Base).rgba(), 0xFF121212u);
    EXPECT_EQ(p.color(QPalette::Highlight).rgba(), 0xFF7C3AEDu);
    EXPECT_EQ(p.color(QPalette::HighlightedText).rgba(), 0xFF000000u);
    EXPECT_EQ(p.color(QPalette::WindowText).rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(app.window()->windowTitle(), QStringLiteral("Pellwyn"));
}

TEST_F(WindowFixture, TerminationSignalsShutTheWindowDown) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        int argc = 0;
        // Each signal gets an application of its own, destroyed at the end of the round, since a
        // window that has shut down opens no more tabs.
        PellwynApp app(*qApp);
        ASSERT_TRUE(app.installSignalHandlers());
        app.window()->resize(600, 400);
        app.show();
        ASSERT_TRUE(waitFor([&] { return app.window()->tabCount() == 1; }));
        const pid_t pid = app.window()->tab(0)->pty()->pid();
        int received = 0;
        QObject::connect(&app, &PellwynApp::signalReceived, [&](int s) { received = s; });
        ::raise(sig);
        // The signal is reported through the event loop, so raise() may return before the report.
        // By the time it arrives the window is already shut down, which is why the next checks do
        // not wait.
        ASSERT_TRUE(waitFor([&] { return received != 0; }));
        EXPECT_EQ(received, sig);
        EXPECT_TRUE(app.window()->isShutDown());
        EXPECT_TRUE(app.window()->tab(0)->isDisposed());
        EXPECT_TRUE(waitFor([&] { return processGone(pid); }, 10000));
        (void)argc;
    }
}

// A name the user gives a tab wins over the shell's titles until it is cleared.
TEST_F(WindowFixture, RenamedTabKeepsItsNameUntilCleared) {
    auto w = openWindow();
    ASSERT_TRUE(w->addTab());
    tab::TabSession* t = w->tab(0);
    t->handleChunk("\x1b]0;from the shell\x07");
    ASSERT_TRUE(waitFor([&] { return t->title() == QStringLiteral("from the shell"); }));

    // Renames the first tab through its dialog, which stays open while renameTab() returns, so the
    // test can fill it in. A failed ASSERT leaves only this lambda. The last wait lets the old
    // dialog go before another rename asks for one.
    auto rename = [&](const QString& name) {
        w->renameTab(0);
        QInputDialog* dialog = w->renameDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Rename Tab"));
        dialog->setTextValue(name);
        dialog->accept();
        ASSERT_TRUE(waitFor([&] { return w->renameDialog() == nullptr; }));
    };
    // Spaces around the name are dropped.
    rename(QStringLiteral("  build  "));
    EXPECT_EQ(t->title(), QStringLiteral("build"));
    ASSERT_TRUE(waitFor([&] { return w->tabBar()->chip(0)->displayedTitle() == "build"; }));
    t->handleChunk("\x1b]0;another shell title\x07");
    QCoreApplication::processEvents();
    EXPECT_EQ(t->title(), QStringLiteral("build")) << "the set name wins";
    EXPECT_EQ(w->tab(1)->title(), QStringLiteral("Shell 2")) << "only that tab";

    // An empty name clears the user's one. The title that returns is the latest from the shell,
    // which the tab went on recording while the set name hid it.
    rename(QString());
    EXPECT_EQ(t->title(), QStringLiteral("another shell title"));
}

}  // namespace
}  // namespace pellwyn
