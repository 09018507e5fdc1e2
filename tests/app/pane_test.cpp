// Auxiliary panes in the window: ids, positions and sizes, closing by id and label, what a pane
// runs and where, the arrangement on screen with its strips, the focus, and that closing a pane
// stops everything its command started.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/panels/sidebar_panel.h"
#include "app/panes/pane_layout.h"
#include "app/panes/pane_manager.h"
#include "app/shell_window.h"
#include "app/tab/tab_view.h"
#include "app/terminal_view.h"
#include "app_test_support.h"

namespace pellwyn {
namespace {

using chrome::kCommandModifier, chrome::kControlModifier;
using panes::PaneInfo;
using panes::PaneLayout;
using panes::PaneOpenResult;
using pty::Pty;

using test::EnvGuard;
using test::waitFor;

// Gone, or a zombie left to whoever reaps orphans (not every container's init does so soon).
bool isGone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text.at(close + 2) == 'Z';
}

// True when some child of ours has exited and was never waited for.
bool hasZombieChild() {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// The project sidebar runs git every few seconds: its processes and pipes would be counted by
// the tests about the panes' own. Hidden, once its last refresh has ended, it runs nothing.
bool quietSidebar(ShellWindow& w) {
    if (w.showSidebar()) w.toggleSidebar();
    return waitFor([&] { return !w.sidebarPanel()->isRefreshing(); }, 30000);
}

// The tab's own directory polls start a helper process every few seconds: its pipes and its
// moment as a zombie before it is reaped would count against the panes in the tests that look
// at descriptors and child processes.
ShellWindow::Options withoutDirectoryPolls() {
    ShellWindow::Options options;
    options.tab.firstPollMs = options.tab.pollPeriodMs = 3'600'000;
    return options;
}

int countOpenDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot).size());
}

class PaneFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("HOME", home.path().toUtf8());
        env.set("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
        env.set("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        env.set("SHELL", "/bin/sh");
    }
    std::unique_ptr<ShellWindow> openWindow(QSize size = {1000, 800},
                                            const ShellWindow::Options& options = {}) {
        auto w = std::make_unique<ShellWindow>(options);
        w->resize(size);
        w->show();
        EXPECT_TRUE(waitFor([&] { return w->tabCount() == 1; }));
        return w;
    }
    static PaneInfo* find(const ShellWindow& w, const QString& id) {
        for (const auto* list : {&w.bottomPanes(), &w.rightPanes()})
            for (const auto& p : *list)
                if (p->id == id) return p.get();
        return nullptr;
    }
    static QString screen(const PaneInfo* pane) { return test::screenText(*pane->terminal()); }
    static bool shows(const PaneInfo* pane, const QString& text, int timeoutMs = 10000) {
        return waitFor([&] { return screen(pane).contains(text); }, timeoutMs);
    }
    QTemporaryDir home;
    EnvGuard env;
};

TEST_F(PaneFixture, IdsCountUpAndAreNeverReused) {
    auto w = openWindow();
    const PaneOpenResult first = w->openPane("bottom", 0.3, "sleep 100", "a", false);
    ASSERT_TRUE(first) << first.error.toStdString();
    EXPECT_EQ(first.id, QStringLiteral("pane_0"));
    w->closePaneById(first.id);
    EXPECT_TRUE(w->bottomPanes().empty());
    const PaneOpenResult second = w->openPane("bottom", 0.3, "sleep 100", "a", false);
    EXPECT_EQ(second.id, QStringLiteral("pane_1"));
    EXPECT_EQ(w->paneCounter(), 2);
}

TEST_F(PaneFixture, PositionDecidesTheListAndSizesAreClamped) {
    auto w = openWindow();
    const struct {
        const char* position;
        double size;
        bool right;
        double stored;
    } cases[] = {
        {"right", 0.3, true, 0.3},  {"bottom", 0.05, false, 0.1}, {"left", 0.9, false, 0.5},
        {"Right", 0.2, false, 0.2}, {"", 0.4, false, 0.4},        {"right", 0.9, true, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        const PaneOpenResult r = w->openPane(c.position, c.size, "sleep 100", "p", true);
        ASSERT_TRUE(r) << r.error.toStdString();
        const auto& list = c.right ? w->rightPanes() : w->bottomPanes();
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.back()->id, r.id);
        EXPECT_DOUBLE_EQ(list.back()->size, c.stored);
        EXPECT_TRUE(list.back()->minimized);
    }
}

TEST_F(PaneFixture, ClosingByLabelClosesEveryPaneWithThatLabel) {
    auto w = openWindow();
    ASSERT_TRUE(w->openPane("right", 0.2, "sleep 100", "logs", false));
    ASSERT_TRUE(w->openPane("bottom", 0.2, "sleep 100", "logs", true));
    ASSERT_TRUE(w->openPane("bottom", 0.2, "sleep 100", "server", false));
    std::vector<pid_t> pids;
    for (const auto* list : {&w->bottomPanes(), &w->rightPanes()})
        for (const auto& p : *list)
            if (p->label == "logs") pids.push_back(p->pty()->pid());
    w->closePaneByLabel("nothing");
    w->closePaneById("pane_99");
    EXPECT_EQ(w->bottomPanes().size() + w->rightPanes().size(), 3u);
    w->closePaneByLabel("logs");
    ASSERT_EQ(w->bottomPanes().size(), 1u);
    EXPECT_EQ(w->bottomPanes()[0]->label, QStringLiteral("server"));
    EXPECT_TRUE(w->rightPanes().empty());
    for (pid_t pid : pids) EXPECT_TRUE(waitFor([&] { return isGone(pid); })) << pid;
}

TEST_F(PaneFixture, EveryTabReachesThePaneOperations) {
    auto w = openWindow();
    tab::TabView* tab = w->tabView(0);
    ASSERT_TRUE(tab->onOpenPane && tab->onClosePane);
    const PaneOpenResult r = tab->onOpenPane("right", 0.3, "sleep 100", "agent", false);
    ASSERT_TRUE(r) << r.error.toStdString();
    ASSERT_EQ(w->rightPanes().size(), 1u);
    EXPECT_EQ(w->rightPanes()[0]->id, r.id);
    tab->onClosePane("agent");
    EXPECT_TRUE(w->rightPanes().empty());
}

TEST_F(PaneFixture, APaneRunsItsCommandInTheWindowDirectoryWithTheTabsEnvironment) {
    auto w = openWindow();
    // The window's directory, not necessarily the application's; a variable of the application
    // that tabs do not get (XDG_CONFIG_HOME) is absent in the pane too.
    ASSERT_EQ(w->currentCwd(), home.path());
    const PaneOpenResult r = w->openPane(
        "bottom", 0.4, "pwd; echo TERM=$TERM LANG=$LANG X=${XDG_CONFIG_HOME-unset}; echo done",
        "env", false);
    ASSERT_TRUE(r) << r.error.toStdString();
    PaneInfo* pane = find(*w, r.id);
    ASSERT_TRUE(shows(pane, "done")) << screen(pane).toStdString();
    EXPECT_TRUE(screen(pane).contains(home.path())) << screen(pane).toStdString();
    // The locale is the one a tab's shell gets on this machine.
    QString lang;
    for (const std::string& entry : tab::TabSession::shellEnvironment())
        if (entry.rfind("LANG=", 0) == 0) lang = QString::fromStdString(entry.substr(5));
    ASSERT_FALSE(lang.isEmpty());
    EXPECT_TRUE(screen(pane).contains("TERM=xterm-256color LANG=" + lang + " X=unset"))
        << screen(pane).toStdString();
    // The command has ended: the pane stays, showing its output and nothing about the exit.
    ASSERT_TRUE(waitFor([&] { return !pane->pty()->isRunning(); }));
    test::spin(100);
    EXPECT_EQ(find(*w, r.id), pane);
    EXPECT_TRUE(screen(pane).contains("done"));
    EXPECT_FALSE(screen(pane).contains("exited")) << screen(pane).toStdString();
    EXPECT_EQ(pane->terminal()->maxLines(), 500);
}

TEST_F(PaneFixture, AFollowedFileShowsNewLinesAsTheyAreWritten) {
    auto w = openWindow();
    const QString path = home.path() + "/app.log";
    QFile log(path);
    ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    log.write("first line\n");
    const PaneOpenResult r = w->openPane("right", 0.4, "tail -f app.log", "log", false);
    ASSERT_TRUE(r) << r.error.toStdString();
    PaneInfo* pane = find(*w, r.id);
    ASSERT_TRUE(shows(pane, "first line"));
    log.write("second line\n");
    EXPECT_TRUE(shows(pane, "second line")) << screen(pane).toStdString();
}

TEST_F(PaneFixture, AShellThatCannotStartAddsNoPaneAndReportsWhy) {
    env.set("SHELL", "/nonexistent/shell");
    auto w = std::make_unique<ShellWindow>();
    w->show();
    // The tab fails too with that shell; panes are what is tried here.
    ASSERT_TRUE(waitFor([&] { return w->storeReady(); }));
    const PaneOpenResult r = w->openPane("bottom", 0.3, "true", "x", false);
    EXPECT_FALSE(r);
    EXPECT_TRUE(r.error.contains("/nonexistent/shell")) << r.error.toStdString();
    EXPECT_TRUE(w->bottomPanes().empty());
    EXPECT_EQ(w->paneCounter(), 1);
}

TEST_F(PaneFixture, PanesAreArrangedAroundTheMainArea) {
    auto w = openWindow({1000, 800});
    PaneLayout* layout = w->paneLayout();
    const PaneOpenResult right = w->openPane("right", 0.3, "sleep 100", "right", false);
    const PaneOpenResult bottom = w->openPane("bottom", 0.25, "sleep 100", "bottom", false);
    ASSERT_TRUE(right && bottom);
    QWidget* rightFrame = layout->frameOf(right.id);
    QWidget* bottomFrame = layout->frameOf(bottom.id);
    ASSERT_TRUE(rightFrame && bottomFrame);
    // Sizes refer to the whole window.
    EXPECT_EQ(rightFrame->width(), 300);
    EXPECT_EQ(bottomFrame->height(), 200);
    EXPECT_EQ(bottomFrame->width(), layout->width());
    EXPECT_EQ(layout->mainArea()->width(), layout->width() - 300);
    EXPECT_EQ(rightFrame->geometry().bottom() + 1, bottomFrame->y());
    // The pane's view uses the window's font size minus 1, and follows zooming.
    EXPECT_EQ(layout->viewOf(right.id)->fontSize(), w->fontSize() - 1);
    w->zoomIn();
    EXPECT_EQ(layout->viewOf(right.id)->fontSize(), w->fontSize() - 1);
    // Opened by the agent's operation, a pane does not take the focus.
    EXPECT_FALSE(layout->viewOf(right.id)->view()->hasFocus());

    // The window's resize reaches the pane's pseudo-terminal.
    PaneInfo* pane = find(*w, right.id);
    const int rowsBefore = pane->terminal()->rows();
    w->resize(1000, 600);
    ASSERT_TRUE(waitFor([&] { return pane->terminal()->rows() < rowsBefore; }));
    EXPECT_EQ(layout->frameOf(bottom.id)->height(), 150);
}

TEST_F(PaneFixture, MinimisedPanesShowStripsThatRestoreAndClose) {
    auto w = openWindow({1000, 800});
    PaneLayout* layout = w->paneLayout();
    const PaneOpenResult bottom = w->openPane("bottom", 0.3, "sleep 100", "server", true);
    const PaneOpenResult right = w->openPane("right", 0.3, "sleep 100", "watch", true);
    ASSERT_TRUE(bottom && right);
    for (const auto& [id, horizontal] : {std::pair{bottom.id, true}, std::pair{right.id, false}}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(layout->frameOf(id), nullptr);
        QWidget* strip = layout->stripOf(id);
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(horizontal ? strip->height() : strip->width(), 22);
        // A click on the strip (not on its close icon) restores the pane at its size, and leaves
        // the keyboard where it was.
        w->tabView(0)->requestFocus();
        ASSERT_TRUE(waitFor([&] { return w->tabView(0)->view()->hasFocus(); }));
        QTest::mouseClick(strip, Qt::LeftButton, {},
                          QPoint(strip->width() / 2, strip->height() / 2));
        ASSERT_NE(layout->frameOf(id), nullptr);
        EXPECT_EQ(layout->stripOf(id), nullptr);
        EXPECT_EQ(horizontal ? layout->frameOf(id)->height() : layout->frameOf(id)->width(),
                  horizontal ? 240 : 300);
        EXPECT_FALSE(find(*w, id)->minimized);
        EXPECT_TRUE(waitFor([&] { return w->tabView(0)->view()->hasFocus(); }));
        // The header's minimise button turns it back into a strip; the process keeps running.
        auto* minimize = layout->frameOf(id)->findChild<QAbstractButton*>("paneMinimize");
        ASSERT_NE(minimize, nullptr);
        minimize->click();
        EXPECT_TRUE(find(*w, id)->minimized);
        strip = layout->stripOf(id);
        ASSERT_NE(strip, nullptr);
        const pid_t pid = find(*w, id)->pty()->pid();
        EXPECT_TRUE(find(*w, id)->pty()->isRunning());
        // The close icon at the strip's far end closes the pane and stops its process.
        const QPoint closeIcon = horizontal ? QPoint(strip->width() - 15, strip->height() / 2)
                                            : QPoint(strip->width() / 2, strip->height() - 11);
        QTest::mouseClick(strip, Qt::LeftButton, {}, closeIcon);
        EXPECT_EQ(find(*w, id), nullptr);
        EXPECT_TRUE(waitFor([&] { return isGone(pid); })) << pid;
    }
}

TEST_F(PaneFixture, SplitsOpenInteractiveShellPanesThatTakeTheFocus) {
    auto w = openWindow({1000, 800});
    PaneLayout* layout = w->paneLayout();
    w->splitHorizontal();
    ASSERT_EQ(w->rightPanes().size(), 1u);
    PaneInfo* right = w->rightPanes()[0].get();
    EXPECT_EQ(right->label, QStringLiteral("Shell"));
    EXPECT_DOUBLE_EQ(right->size, 0.5);
    tab::TabView* rightView = layout->viewOf(right->id);
    ASSERT_TRUE(waitFor([&] { return rightView->view()->hasFocus(); }));
    // An interactive shell: it reads what is typed and stays for the next command.
    QTest::keyClicks(rightView->view(), "echo $((6*7))");
    QTest::keyClick(rightView->view(), Qt::Key_Return);
    ASSERT_TRUE(shows(right, "42")) << screen(right).toStdString();
    EXPECT_TRUE(right->pty()->isRunning());

    w->splitVertical();
    ASSERT_EQ(w->bottomPanes().size(), 1u);
    PaneInfo* bottom = w->bottomPanes()[0].get();
    tab::TabView* bottomView = layout->viewOf(bottom->id);
    ASSERT_TRUE(waitFor([&] { return bottomView->view()->hasFocus(); }));
    // The pseudo-terminal has the size the view gave the screen, once the layout has settled.
    // The shell reports the size it sees; a report that crossed a late resize of the layout (the
    // size changed while the command ran) is asked for again.
    TerminalView* bottomScreen = bottomView->view();
    // Keys typed before the shell has shown its prompt are echoed by the terminal at once, and the
    // report then follows the prompt on its line; the echoed command itself never matches.
    const QRegularExpression report(QStringLiteral("size:(\\d+) (\\d+)"));
    auto reports = [&] {
        QStringList sizes;
        for (auto it = report.globalMatch(screen(bottom)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            sizes << m.captured(1) + u' ' + m.captured(2);
        }
        return sizes;
    };
    QString reported, expected;
    for (int attempt = 0; attempt < 5 && (reported.isEmpty() || reported != expected); ++attempt) {
        ASSERT_TRUE(waitFor([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const QSize grid = bottomScreen->gridForSize(bottomScreen->size());
            return bottom->terminal()->columns() == grid.width() &&
                   bottom->terminal()->rows() == grid.height();
        }));
        const QString before = QStringLiteral("%1 %2")
                                   .arg(bottom->terminal()->rows())
                                   .arg(bottom->terminal()->columns());
        const qsizetype seen = reports().size();
        QTest::keyClicks(bottomScreen, "echo size:$(stty size)");
        QTest::keyClick(bottomScreen, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return reports().size() > seen; }))
            << screen(bottom).toStdString();
        reported = reports().last();
        expected = QStringLiteral("%1 %2")
                       .arg(bottom->terminal()->rows())
                       .arg(bottom->terminal()->columns());
        if (reported != expected && before == expected) break;  // no resize in between: a fault
    }
    EXPECT_EQ(reported, expected) << screen(bottom).toStdString();

    // Command+Alt+Arrow moves the focus between the active tab and the panes.
    TerminalView* tabView = w->tabView(0)->view();
    QTest::keyClick(bottomView->view(), Qt::Key_Up, kCommandModifier | Qt::AltModifier);
    EXPECT_TRUE(waitFor([&] { return tabView->hasFocus() || rightView->view()->hasFocus(); }));
    w->tabView(0)->requestFocus();
    ASSERT_TRUE(waitFor([&] { return tabView->hasFocus(); }));
    QTest::keyClick(tabView, Qt::Key_Right, kCommandModifier | Qt::AltModifier);
    EXPECT_TRUE(waitFor([&] { return rightView->view()->hasFocus(); }));
    QTest::keyClick(rightView->view(), Qt::Key_Left, kCommandModifier | Qt::AltModifier);
    EXPECT_TRUE(waitFor([&] { return tabView->hasFocus(); }));
    QTest::keyClick(tabView, Qt::Key_Down, kCommandModifier | Qt::AltModifier);
    EXPECT_TRUE(waitFor([&] { return bottomView->view()->hasFocus(); }));

    // Minimising or closing the focused pane hands the keyboard back to the active tab.
    layout->frameOf(bottom->id)->findChild<QAbstractButton*>("paneMinimize")->click();
    EXPECT_TRUE(waitFor([&] { return tabView->hasFocus(); }));
    layout->setMinimized(bottom->id, false);
    bottomView->requestFocus();
    ASSERT_TRUE(waitFor([&] { return bottomView->view()->hasFocus(); }));
    w->closePaneById(bottom->id);
    EXPECT_TRUE(waitFor([&] { return tabView->hasFocus(); }));
}

TEST_F(PaneFixture, ClosingAPaneStopsEverythingItsCommandStarted) {
    auto w = openWindow({1000, 800}, withoutDirectoryPolls());
    ASSERT_TRUE(quietSidebar(*w));
    const PaneOpenResult r =
        w->openPane("bottom", 0.3, "sleep 1000 & echo pids: $! $$; wait", "job", false);
    ASSERT_TRUE(r) << r.error.toStdString();
    PaneInfo* pane = find(*w, r.id);
    ASSERT_TRUE(waitFor([&] {
        const QString s = screen(pane);
        return s.contains("pids:") &&
               s.section("pids:", 1).split(' ', Qt::SkipEmptyParts).size() == 2;
    }));
    std::vector<pid_t> pids;
    for (const QString& word : screen(pane).section("pids:", 1).split(' ', Qt::SkipEmptyParts))
        pids.push_back(pid_t(word.trimmed().toInt()));
    ASSERT_EQ(pids.size(), 2u);
    w->closePaneById(r.id);
    for (pid_t pid : pids) EXPECT_TRUE(waitFor([&] { return isGone(pid); }, 8000)) << pid;
    ASSERT_TRUE(waitFor([] { return Pty::pendingReaps() == 0; }, 8000));
    EXPECT_FALSE(hasZombieChild());
}

TEST_F(PaneFixture, AHundredPanesOpenedAndClosedLeaveNoDescriptorAndNoProcess) {
    auto w = openWindow({1000, 800}, withoutDirectoryPolls());
    ASSERT_TRUE(quietSidebar(*w));
    auto cycle = [&](int i) {
        const PaneOpenResult r = w->openPane(i % 2 ? "right" : "bottom", 0.2,
                                             i % 3 ? "sleep 100" : "true", "cycle", i % 4 == 0);
        ASSERT_TRUE(r) << r.error.toStdString();
        w->closePaneByLabel("cycle");
        // The closed pane's widgets and session go with the deferred deletions.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    cycle(0);  // the first pane loads what every later one shares (fonts, icons)
    ASSERT_TRUE(waitFor([] { return Pty::pendingReaps() == 0; }, 8000));
    const int before = countOpenDescriptors();
    for (int i = 1; i <= 100; ++i) cycle(i);
    ASSERT_TRUE(waitFor([] { return Pty::pendingReaps() == 0; }, 10000));
    waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return countOpenDescriptors() == before;
    });
    EXPECT_EQ(countOpenDescriptors(), before);
    EXPECT_FALSE(hasZombieChild());
    EXPECT_TRUE(w->bottomPanes().empty() && w->rightPanes().empty());
}

TEST_F(PaneFixture, ShutDownStopsEveryPane) {
    auto w = openWindow();
    ASSERT_TRUE(w->openPane("bottom", 0.2, "sleep 1000", "a", false));
    ASSERT_TRUE(w->openPane("right", 0.2, "sleep 1000", "b", true));
    std::vector<pid_t> pids;
    for (const auto* list : {&w->bottomPanes(), &w->rightPanes()})
        for (const auto& p : *list) pids.push_back(p->pty()->pid());
    w->close();
    w.reset();
    for (pid_t pid : pids) EXPECT_TRUE(waitFor([&] { return isGone(pid); }, 8000)) << pid;
}

}  // namespace
}  // namespace pellwyn
