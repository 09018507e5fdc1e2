// The search overlay and the session browser as the window shows them: opened by the keys,
// closed by Escape, discarded when hidden, and Restore opening a tab in the session's directory.
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "app/chrome/main_area.h"
#include "app/chrome/window_bindings.h"
#include "app/panels/search_overlay.h"
#include "app/panels/session_browser.h"
#include "app/tab/tab_view.h"
#include "integration_support.h"

namespace pellwyn::itest {
namespace {

using pty::Pty;

using chrome::OverlayLayer;
using panels::SearchOverlay;
using panels::SessionBrowser;
using panels::SessionRow;

// Everything a tab's shell printed.
class Recorder {
  public:
    explicit Recorder(tab::TabSession* tab) {
        QObject::connect(tab->pty(), &Pty::output, &context_,
                         [this](const QByteArray& bytes) { data += bytes; });
    }
    bool waitForText(const QByteArray& text) {
        return waitFor([&] { return data.contains(text); });
    }
    QByteArray data;

  private:
    QObject context_;
};

class HistoryPanelsTest : public WindowTest {
  protected:
    template <typename Panel>
    Panel* panel(ShellWindow& w, OverlayLayer layer) {
        return qobject_cast<Panel*>(w.mainArea()->terminalStack()->overlay(layer));
    }
    // Presses the keys on the active terminal, as the user would.
    void press(ShellWindow& w, Qt::Key key, Qt::KeyboardModifiers mods) {
        QTest::keyClick(w.tabView(w.activeTab()), key, mods);
    }
    // Waits for the store to deliver everything issued so far.
    void drain(ShellWindow& w) {
        awaitStore<store::StoreResult<int>>(
            [&](auto done) { w.bufferStore()->searchCount(QString(), done); });
        QCoreApplication::processEvents();
    }
    static QStringList titles(const SearchOverlay& o) {
        QStringList out;
        for (int i = 0; i < o.tileCount(); ++i) out << o.tile(i)->titleText();
        return out;
    }
};

TEST_F(HistoryPanelsTest, SearchOpensByTheKeysAndEveryOpeningStartsAfresh) {
    auto w = openWindow();
    for (int i = 0; i < 55; ++i)
        w->bufferStore()->saveBuffer(QStringLiteral("cmd %1").arg(i),
                                     QStringLiteral("out %1").arg(i), 0,
                                     QDateTime::currentDateTime(), "/w", std::nullopt);
    drain(*w);

    press(*w, Qt::Key_F, chrome::commandModifier());
    ASSERT_TRUE(w->showSearch());
    SearchOverlay* overlay = panel<SearchOverlay>(*w, OverlayLayer::Search);
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    drain(*w);
    ASSERT_EQ(overlay->tileCount(), 50);
    EXPECT_EQ(overlay->tile(0)->titleText(), "cmd 54");

    QTest::keyClicks(overlay->searchField(), "47");
    drain(*w);
    EXPECT_EQ(titles(*overlay), QStringList({"cmd 47"}));

    QTest::keyClick(overlay->searchField(), Qt::Key_Escape);
    EXPECT_FALSE(w->showSearch());
    EXPECT_EQ(w->mainArea()->terminalStack()->overlay(OverlayLayer::Search), nullptr);

    press(*w, Qt::Key_F, chrome::controlModifier() | Qt::ShiftModifier);
    ASSERT_TRUE(w->showSearch());
    overlay = panel<SearchOverlay>(*w, OverlayLayer::Search);
    ASSERT_NE(overlay, nullptr);
    drain(*w);
    EXPECT_TRUE(overlay->searchField()->text().isEmpty());
    EXPECT_EQ(overlay->tileCount(), 50);

    // The binding also closes it while its field has the keyboard.
    QTest::keyClick(overlay->searchField(), Qt::Key_F, chrome::commandModifier());
    EXPECT_FALSE(w->showSearch());
    EXPECT_EQ(w->mainArea()->terminalStack()->overlay(OverlayLayer::Search), nullptr);
}

// Enter in the search overlay puts the chosen command on the active tab's prompt line and runs
// nothing: what is typed next continues the same line.
TEST_F(HistoryPanelsTest, EnterInTheSearchPutsTheCommandOnThePromptLine) {
    auto w = openWindow();
    w->bufferStore()->saveBuffer(QStringLiteral("echo put-me"), QStringLiteral("put-me"), 0,
                                 QDateTime::currentDateTime(), "/w", std::nullopt);
    w->bufferStore()->saveBuffer(QStringLiteral("ls"), QStringLiteral("x"), 0,
                                 QDateTime::currentDateTime(), "/w", std::nullopt);
    drain(*w);
    // The shell is cat: the terminal echoes what is typed, and cat prints each line it reads.
    Recorder out(w->tab(0));
    press(*w, Qt::Key_F, chrome::commandModifier());
    SearchOverlay* overlay = panel<SearchOverlay>(*w, OverlayLayer::Search);
    ASSERT_NE(overlay, nullptr);
    drain(*w);
    QTest::keyClick(overlay->searchField(), Qt::Key_Down);  // "ls" is the newest
    ASSERT_EQ(overlay->selectedIndex(), 1);
    QTest::keyClick(overlay->searchField(), Qt::Key_Return);
    EXPECT_FALSE(w->showSearch());
    ASSERT_TRUE(out.waitForText("echo put-me")) << out.data.toStdString();
    // Had a line end been typed, cat would have read the line and the rest would start another.
    w->runInActiveTab(QStringLiteral("-and-more"));
    EXPECT_TRUE(out.waitForText("echo put-me-and-more")) << out.data.toStdString();
    EXPECT_FALSE(out.data.contains("echo put-me\r\n")) << out.data.toStdString();
}

TEST_F(HistoryPanelsTest, BrowserListsTheOpenTabUnderTodayAndRestoresEndedSessions) {
    {
        OpenedStore before(databasePath());
        ASSERT_TRUE(before.ok) << before.error.toStdString();
        for (const char* cwd : {"/srv/old dir", ""}) {
            const auto id = awaitStore<store::StoreResult<qint64>>(
                [&](auto done) { before.store.createSession(QString("old ") + cwd, done); });
            ASSERT_TRUE(id && *id);
            before.store.updateSession(**id, QString::fromUtf8(cwd));
            before.store.closeSession(**id);
        }
        ASSERT_TRUE(before.store.waitForIdle(10000));
    }
    env.set("SHELL", PELLWYN_SOURCE_DIR "/tests/app/data/echo_bytes.py");
    auto w = openWindow();
    ASSERT_TRUE(waitForSessions(*w));

    press(*w, Qt::Key_H, chrome::commandModifier() | Qt::ShiftModifier);
    ASSERT_TRUE(w->showSessionBrowser());
    SessionBrowser* browser = panel<SessionBrowser>(*w, OverlayLayer::SessionBrowser);
    ASSERT_NE(browser, nullptr);
    drain(*w);
    ASSERT_EQ(browser->rows().size(), 3u);
    EXPECT_EQ(browser->dayHeaders().value(0), "TODAY");
    SessionRow* own = browser->rows()[0];
    EXPECT_EQ(own->session().id, *w->tab(0)->sessionId());
    EXPECT_TRUE(own->session().isActive);
    EXPECT_FALSE(own->hasRestore());

    SessionRow* old = browser->rows()[2];
    ASSERT_EQ(old->session().cwd, "/srv/old dir");
    ASSERT_TRUE(old->hasRestore());
    QTest::mouseClick(old, Qt::LeftButton, {}, old->restoreRect().center());
    EXPECT_FALSE(w->showSessionBrowser());
    ASSERT_EQ(w->tabCount(), 2);
    Recorder restored(w->tab(1));
    EXPECT_TRUE(restored.waitForText("cd '/srv/old dir'")) << restored.data.toStdString();

    // A session without a directory: the new tab stays where it started.
    press(*w, Qt::Key_H, chrome::commandModifier() | Qt::ShiftModifier);
    browser = panel<SessionBrowser>(*w, OverlayLayer::SessionBrowser);
    ASSERT_NE(browser, nullptr);
    // The binding hides it again while its filter has the keyboard, and shows it afresh.
    QTest::keyClick(browser->filterField(), Qt::Key_H,
                    chrome::commandModifier() | Qt::ShiftModifier);
    EXPECT_FALSE(w->showSessionBrowser());
    press(*w, Qt::Key_H, chrome::commandModifier() | Qt::ShiftModifier);
    browser = panel<SessionBrowser>(*w, OverlayLayer::SessionBrowser);
    ASSERT_NE(browser, nullptr);
    drain(*w);
    SessionRow* noDir = nullptr;
    for (SessionRow* row : browser->rows())
        if (row->session().title == "old ") noDir = row;
    ASSERT_NE(noDir, nullptr);
    QTest::mouseClick(noDir, Qt::LeftButton, {}, noDir->restoreRect().center());
    ASSERT_EQ(w->tabCount(), 3);
    Recorder plain(w->tab(2));
    testsupport::spin(ShellWindow::kChangeDirectoryDelayMs + 300);
    w->runInActiveTab(QStringLiteral("marker"));
    ASSERT_TRUE(plain.waitForText("marker"));
    EXPECT_FALSE(plain.data.contains("cd ")) << plain.data.toStdString();
}

}  // namespace
}  // namespace pellwyn::itest
