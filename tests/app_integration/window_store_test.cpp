// The window and its history store: the first tab waits for the store, one session row per tab
// that follows the tab's title and directory and ends when the tab closes, sessions of an earlier
// run ended at the next start, the last output of every tab stored at shut-down (also on a
// termination signal), a database that cannot be opened, and the status bar's real values.
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QStackedLayout>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

#include "ai/fake_http_server.h"
#include "app/app.h"
#include "app/app_test_support.h"
#include "app/chrome/loading_view.h"
#include "app/chrome/status_bar.h"
#include "app/chrome/window_frame.h"
#include "app/terminal_view.h"
#include "core/ai/ai_service.h"
#include "integration_support.h"

namespace pellwyn::itest {
namespace {

using ai::AiProvider;

using StoreWindowTest = WindowTest;

TEST_F(StoreWindowTest, FirstTabOpensOnlyOnceTheStoreIsOpen) {
    auto w = std::make_unique<ShellWindow>(options);
    std::optional<bool> openAtFirstTab;
    QObject::connect(w.get(), &ShellWindow::changed, [&] {
        if (!openAtFirstTab && w->tabCount() == 1) openAtFirstTab = w->bufferStore()->isOpen();
    });
    w->show();
    // Initialisation answers later, on the event loop: nothing but the loading view yet.
    EXPECT_EQ(w->tabCount(), 0);
    EXPECT_FALSE(w->storeReady());
    EXPECT_FALSE(w->frame()->isReady());
    EXPECT_TRUE(w->frame()->loadingView()->isVisible());
    EXPECT_FALSE(w->addTab());  // no tab before the services exist

    ASSERT_TRUE(waitFor([&] { return w->tabCount() == 1; }));
    ASSERT_TRUE(openAtFirstTab.has_value());
    EXPECT_TRUE(*openAtFirstTab);
    EXPECT_TRUE(w->storeReady());
    EXPECT_NE(w->aiService(), nullptr);
    EXPECT_TRUE(w->storeNotice().isEmpty());
    EXPECT_EQ(w->bufferStore()->databasePath(), databasePath());
    EXPECT_TRUE(QFile::exists(databasePath()));
}

TEST_F(StoreWindowTest, SessionRowsFollowTheirTabsAndEndWhenClosed) {
    auto w = openWindow();
    w->addTab();
    w->addTab();
    ASSERT_TRUE(waitForSessions(*w));
    store::BufferStore& s = *w->bufferStore();
    std::vector<qint64> ids;
    for (const auto& t : w->tabs()) ids.push_back(*t->sessionId());

    const auto rows = allSessions(s);
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const auto row = sessionById(s, ids[size_t(i)]);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->title, QStringLiteral("Shell %1").arg(i + 1));
        EXPECT_TRUE(row->isActive);
        EXPECT_EQ(row->cwd, QString());
    }

    // A title set by the shell: the row takes the title and the tab's directory.
    tab::TabSession* second = w->tab(1);
    second->setCwd(QStringLiteral("/srv/app"));
    second->handleChunk("\x1b]0;build server\x07");
    // A prompt in the background tab "Shell 1": its row follows; the window's directory does not.
    const QString windowCwd = w->currentCwd();
    w->tab(0)->handleChunk("tester@box /usr/share $ ");
    EXPECT_EQ(w->tab(0)->title(), QStringLiteral("share"));
    EXPECT_EQ(w->tab(0)->cwd(), QStringLiteral("/usr/share"));
    EXPECT_EQ(w->currentCwd(), windowCwd);
    // The same in the active tab "Shell 3" moves the window's directory too.
    w->tab(2)->handleChunk("tester@box /etc $ ");
    EXPECT_EQ(w->currentCwd(), QStringLiteral("/etc"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w->statusBar()->cwdLabel()->text() == QStringLiteral("/etc"); }, 2000));

    // Each row follows within its write interval.
    const struct {
        qint64 id;
        QString title, cwd;
    } follows[] = {{ids[0], QStringLiteral("share"), QStringLiteral("/usr/share")},
                   {ids[1], QStringLiteral("build server"), QStringLiteral("/srv/app")},
                   {ids[2], QStringLiteral("etc"), QStringLiteral("/etc")}};
    for (const auto& f : follows) {
        std::optional<store::SessionRecord> row;
        EXPECT_TRUE(waitFor([&] {
            row = sessionById(s, f.id);
            return row && row->title == f.title && row->cwd == f.cwd;
        })) << f.title.toStdString();
    }

    // Closing "Shell 2" ends its row and stores what it had collected, with exit code 0.
    second->commandEntered(QStringLiteral("cat"));
    second->handleChunk("half a line");
    w->closeTab(1);
    auto row = sessionById(s, ids[1]);
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->isActive);
    EXPECT_TRUE(row->endedAt.has_value());
    const auto closed = sessionBuffers(s, ids[1]);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_TRUE(closed[0].output.endsWith(QStringLiteral("half a line")));
    EXPECT_EQ(closed[0].exitCode, 0);
    EXPECT_EQ(closed[0].cwd, std::optional<QString>(QStringLiteral("/srv/app")));
    for (qint64 open : {ids[0], ids[2]}) {
        row = sessionById(s, open);
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->isActive);
    }
}

TEST_F(StoreWindowTest, ChangesBeforeTheSessionRowExistsReachIt) {
    auto w = openWindow();
    ASSERT_TRUE(w->addTab());
    // The row is being made on the store's thread; the prompt arrives first.
    w->tab(1)->handleChunk("tester@box /usr/lib $ ");
    ASSERT_FALSE(w->tab(1)->sessionId().has_value());
    ASSERT_TRUE(waitForSessions(*w));
    const auto row = sessionById(*w->bufferStore(), *w->tab(1)->sessionId());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, QStringLiteral("lib"));
    EXPECT_EQ(row->cwd, QStringLiteral("/usr/lib"));
}

// Redraws while the window is in the background (a tab renamed by its shell or the directory
// poll) leave the keyboard focus with the terminal.
TEST_F(StoreWindowTest, RedrawsInTheBackgroundKeepTheTerminalFocused) {
    auto w = openWindow();
    QWidget* view = w->tabView(0)->view();
    ASSERT_TRUE(waitFor([&] { return view->hasFocus(); }));
    QApplication::setActiveWindow(nullptr);
    ASSERT_TRUE(waitFor([&] { return !w->isActiveWindow(); }));
    w->tab(0)->handleChunk("\x1b]0;renamed\x07");
    w->tab(0)->handleChunk("tester@box /usr $ ");
    QApplication::setActiveWindow(w.get());
    ASSERT_TRUE(waitFor([&] { return w->isActiveWindow(); }));
    EXPECT_TRUE(waitFor([&] { return view->hasFocus(); }, 2000))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "no focus widget");
}

TEST_F(StoreWindowTest, ShutDownStoresEveryTabsLastOutputAndTheNextStartEndsTheSessions) {
    std::vector<qint64> earlier;
    {
        auto w = openWindow();
        w->addTab();
        ASSERT_TRUE(waitForSessions(*w));
        for (const auto& t : w->tabs()) earlier.push_back(*t->sessionId());
        // Output still collecting when the window goes: no prompt, no idle pause.
        for (const auto& t : w->tabs()) t->commandEntered(QStringLiteral("tail -f log"));
        w->tab(0)->handleChunk("tail of the first tab");
        w->tab(1)->handleChunk("tail of the second tab");
        w->close();
    }
    // Open tabs are not ended at shut-down; the file says so until the next start.
    EXPECT_EQ(rawActiveFlags(databasePath()), (std::vector<int>{1, 1}));

    auto w = openWindow();
    ASSERT_TRUE(waitForSessions(*w));
    store::BufferStore& s = *w->bufferStore();
    for (qint64 id : earlier) {
        const auto row = sessionById(s, id);
        ASSERT_TRUE(row);
        EXPECT_FALSE(row->isActive);
        EXPECT_TRUE(row->endedAt.has_value());
        const auto records = sessionBuffers(s, id);
        ASSERT_EQ(records.size(), 1u) << id;
        EXPECT_TRUE(records[0].output.contains(QStringLiteral("tail of the")));
        EXPECT_EQ(records[0].exitCode, 0);
    }
    const auto now = sessionById(s, *w->tab(0)->sessionId());
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->isActive);
}

TEST_F(StoreWindowTest, TerminationSignalStoresTheLastOutput) {
    for (int sig : {SIGTERM, SIGHUP}) {
        {
            PellwynApp app(*qApp);
            ASSERT_TRUE(app.installSignalHandlers());
            app.show();
            ASSERT_TRUE(waitFor([&] { return app.window()->tabCount() == 1; }));
            const QByteArray words = "unsaved" + QByteArray::number(sig) + " words";
            app.window()->tab(0)->commandEntered(QStringLiteral("cat notes"));
            app.window()->tab(0)->handleChunk(words.toStdString());
            int received = 0;
            QObject::connect(&app, &PellwynApp::signalReceived, [&](int s) { received = s; });
            ::raise(sig);
            ASSERT_TRUE(waitFor([&] { return received != 0; }));
            EXPECT_TRUE(app.window()->isShutDown());
        }  // the application goes as after the event loop ends
        OpenedStore check(databasePath());
        ASSERT_TRUE(check.ok) << check.error.toStdString();
        const auto found = search(check.store, QStringLiteral("unsaved%1").arg(sig));
        ASSERT_EQ(found.size(), 1u) << sig;
        EXPECT_EQ(found[0].exitCode, 0);
    }
}

// ------------------------------------------------------------------ a database that cannot open

struct BrokenStoreCase {
    const char* name;
    // Prepares the data directory; returns the file whose bytes must stay unchanged, if any.
    std::function<QString(const QString& dataDir)> prepare;
    const char* reasonFragment;
};

void PrintTo(const BrokenStoreCase& c, std::ostream* os) {
    *os << c.name;
}

class BrokenStoreTest : public WindowTest, public ::testing::WithParamInterface<BrokenStoreCase> {};

TEST_P(BrokenStoreTest, NoticeShownFirstTabOpensAndNothingIsTouched) {
    const BrokenStoreCase& c = GetParam();
    const QString kept = c.prepare(path("data"));
    const QByteArray before = kept.isEmpty() ? QByteArray() : readAll(kept);
    const QDateTime modified = kept.isEmpty() ? QDateTime() : QFileInfo(kept).lastModified();

    {
        auto w = openWindow();
        ASSERT_EQ(w->tabCount(), 1);
        EXPECT_TRUE(w->storeReady());
        EXPECT_FALSE(w->bufferStore()->isOpen());
        const QString notice = w->storeNotice();
        EXPECT_TRUE(notice.contains(databasePath())) << notice.toStdString();
        EXPECT_TRUE(notice.contains(QLatin1String(c.reasonFragment))) << notice.toStdString();
        EXPECT_FALSE(notice.contains(QLatin1Char('\n')));
        QWidget* bar = w->findChild<QWidget*>(QStringLiteral("storeNotice"));
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(bar->isVisible());

        // Every operation answers "no database": the session id is -1, nothing is counted,
        // output and closing tabs go on as usual.
        ASSERT_TRUE(waitForSessions(*w));
        EXPECT_EQ(w->tab(0)->sessionId(), std::optional<qint64>(-1));
        w->addTab();
        w->tab(1)->handleChunk("tester@box /tmp $ ");
        w->tab(1)->handleChunk("ls\r\nfile\r\ntester@box /tmp $ ");
        w->closeTab(1);
        EXPECT_TRUE(search(*w->bufferStore(), QString()).empty());
        // "0 records" is also what the bar shows before any answer: wait for the answer of the
        // query this redraw starts.
        const int answers = w->statusBar()->bufferCountAnswers();
        w->redraw();
        ASSERT_TRUE(waitFor([&] { return w->statusBar()->bufferCountAnswers() > answers; }));
        EXPECT_EQ(w->statusBar()->bufferCountLabel()->text(), QStringLiteral("0 records"));
        EXPECT_EQ(w->storeNotice(), notice);  // for the whole session
    }
    if (!kept.isEmpty()) {
        EXPECT_EQ(readAll(kept), before);
        EXPECT_EQ(QFileInfo(kept).lastModified(), modified);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenStoreTest,
    ::testing::Values(
        BrokenStoreCase{"NotADatabase",
                        [](const QString& data) {
                            const QString dir = data + QStringLiteral("/Pellwyn");
                            QDir().mkpath(dir);
                            const QString file = dir + QStringLiteral("/pellwyn.db");
                            QByteArray junk;
                            for (int i = 0; i < 200; ++i) junk += "these are not database pages\n";
                            writeFile(file, junk);
                            return file;
                        },
                        "not a database"},
        // The data directory cannot be made: a plain file stands where it would be.
        BrokenStoreCase{"DirectoryCannotBeCreated",
                        [](const QString& data) {
                            const QString file = data + QStringLiteral("/Pellwyn");
                            writeFile(file, "a file, not a directory\n");
                            return file;
                        },
                        "cannot create the directory"},
        // A directory stands where the database file would be.
        BrokenStoreCase{"DirectoryAtTheFilePath",
                        [](const QString& data) {
                            QDir().mkpath(data + QStringLiteral("/Pellwyn/pellwyn.db"));
                            return QString();
                        },
                        "directory"},
        // Neither waited on nor followed: the window still opens its tab.
        BrokenStoreCase{
            "FifoAtTheFilePath",
            [](const QString& data) {
                QDir().mkpath(data + QStringLiteral("/Pellwyn"));
                ::mkfifo(
                    QFile::encodeName(data + QStringLiteral("/Pellwyn/pellwyn.db")).constData(),
                    0600);
                return QString();
            },
            "FIFO"},
        BrokenStoreCase{"DanglingLinkAtTheFilePath",
                        [](const QString& data) {
                            QDir().mkpath(data + QStringLiteral("/Pellwyn"));
                            QFile::link(data + QStringLiteral("/elsewhere.db"),
                                        data + QStringLiteral("/Pellwyn/pellwyn.db"));
                            return QString();
                        },
                        "symbolic link"}),
    [](const ::testing::TestParamInfo<BrokenStoreCase>& info) {
        return std::string(info.param.name);
    });

// ------------------------------------------------------------------ writes that fail once open

// Another program (a second Pellwyn) holds the file past the store's busy timeout: records are
// lost, the status bar says so once, the terminal goes on.
TEST_F(StoreWindowTest, FailedWritesAreShownOnceAndTheTerminalGoesOn) {
    auto w = openWindow();
    ASSERT_TRUE(waitForSessions(*w));
    store::BufferStore& s = *w->bufferStore();
    chrome::StatusBar* bar = w->statusBar();
    EXPECT_FALSE(bar->storeFailureLabel()->isVisible());
    tab::TabSession* tab = w->tab(0);
    test::OutputRecorder out(tab);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(databasePath().toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    tab->commandEntered(QStringLiteral("echo first"));
    tab->handleChunk("first lost record\r\n$ ");
    // The prompt ends the record once its silence has passed.
    ASSERT_TRUE(waitFor([&] { return !tab->capture().promptPending(); }));
    // While the store waits for the file, the shell still echoes what is typed.
    tab->writeToShell(QByteArray("typed while the store waits\n"));
    EXPECT_TRUE(out.waitForText("typed while the store waits"));
    ASSERT_TRUE(waitFor([&] { return bar->storeFailureLabel()->isVisible(); }, 30000));
    const QString shown = bar->storeFailureLabel()->text();
    EXPECT_EQ(shown, QStringLiteral("history not saved"));
    EXPECT_TRUE(bar->storeFailureLabel()->toolTip().contains(QStringLiteral("locked")))
        << bar->storeFailureLabel()->toolTip().toStdString();
    EXPECT_EQ(s.failedWrites(), 1);

    tab->commandEntered(QStringLiteral("echo second"));
    tab->handleChunk("second lost record\r\n$ ");
    ASSERT_TRUE(waitFor([&] { return !tab->capture().promptPending(); }));
    ASSERT_TRUE(waitFor([&] { return s.failedWrites() == 2; }, 30000));
    ASSERT_TRUE(waitFor([&] {
        return bar->storeFailureLabel()->toolTip().startsWith(
            QStringLiteral("History writes failed: 2."));
    }));
    EXPECT_EQ(bar->storeFailureLabel()->text(), shown);  // one notice, not one per failure
    EXPECT_EQ(w->storeNotice(), QString());              // the open went well: no start-up notice

    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    tab->commandEntered(QStringLiteral("echo kept"));
    tab->handleChunk("kept record\r\n$ ");
    ASSERT_TRUE(waitFor([&] { return search(s, QStringLiteral("kept")).size() == 1; }));
    EXPECT_TRUE(search(s, QStringLiteral("lost")).empty());
    EXPECT_EQ(s.failedWrites(), 2);
    EXPECT_FALSE(tab->exitCode().has_value());
    // The history is saved again: the bar stops saying otherwise.
    EXPECT_TRUE(waitFor([&] { return !bar->storeFailureLabel()->isVisible(); }));
}

// The database file is deleted while the window runs: the next record notices, says so, and goes
// to a new file at the same path.
TEST_F(StoreWindowTest, RemovedDatabaseFileIsReportedAndANewOneRecords) {
    auto w = openWindow();
    ASSERT_TRUE(waitForSessions(*w));
    store::BufferStore& s = *w->bufferStore();
    tab::TabSession* tab = w->tab(0);
    ASSERT_TRUE(QFile::remove(databasePath()));
    tab->commandEntered(QStringLiteral("echo recorded"));  // only entered commands are records
    tab->handleChunk("recorded after the removal\r\n$ ");
    ASSERT_TRUE(waitFor([&] { return !tab->capture().promptPending(); }));
    QWidget* bar = w->findChild<QWidget*>(QStringLiteral("storeNotice"));
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(waitFor([&] {
        const QLabel* label = bar->findChild<QLabel*>();
        return bar->isVisible() && label &&
               label->text().contains(
                   QStringLiteral("history file was removed: recording to a new file"));
    }));
    ASSERT_TRUE(waitFor([&] { return search(s, QStringLiteral("removal")).size() == 1; }));
    EXPECT_TRUE(QFileInfo::exists(databasePath()));
}

// ------------------------------------------------------------------ status bar

TEST_F(StoreWindowTest, StatusBarCountsEveryStoredRecord) {
    struct Case {
        int stored;
        const char* shown;
    };
    for (const Case& c : {Case{0, "0 records"}, Case{1, "1 record"}, Case{60, "60 records"}}) {
        QFile::remove(databasePath());
        {
            OpenedStore fill(databasePath());
            ASSERT_TRUE(fill.ok) << fill.error.toStdString();
            for (int i = 0; i < c.stored; ++i)
                fill.store.saveBuffer(QStringLiteral("cmd %1").arg(i), QStringLiteral("out"), 0,
                                      QDateTime::currentDateTime(), QStringLiteral("/"),
                                      std::nullopt);
        }  // drains before it goes
        auto w = openWindow();
        chrome::StatusBar* bar = w->statusBar();
        // An answered query, not the text the bar starts with.
        ASSERT_TRUE(waitFor([&] { return bar->bufferCountAnswers() > 0; })) << c.stored;
        EXPECT_TRUE(waitFor([&] {
            return bar->bufferCountLabel()->text() == QLatin1String(c.shown);
        })) << c.stored
            << " shows " << bar->bufferCountLabel()->text().toStdString();
    }

    // A record stored by a tab shows as soon as it is stored, with nothing else redrawing the
    // window.
    QFile::remove(databasePath());
    auto w = openWindow();
    chrome::StatusBar* bar = w->statusBar();
    ASSERT_TRUE(waitFor([&] { return bar->bufferCountAnswers() > 0; }));
    ASSERT_EQ(bar->bufferCountLabel()->text(), "0 records");
    w->tab(0)->commandEntered(QStringLiteral("echo hi"));
    w->tab(0)->handleChunk("echo hi\r\nhi\r\ntester@box /tmp $ ");
    EXPECT_TRUE(waitFor([&] { return bar->bufferCountLabel()->text() == "1 record"; }))
        << bar->bufferCountLabel()->text().toStdString();
}

TEST_F(StoreWindowTest, StatusBarShowsTheAiServiceTabsAndDirectory) {
    struct Case {
        const char* name;
        const char* anthropicKey;  // nullptr: not set
        const char* openaiKey;
        const char* label;
        const char* labelAfterSwitchToOpenai;
    };
    const Case cases[] = {
        {"no key", nullptr, nullptr, "AI off", "AI off"},
        // The provider is Anthropic after the start whichever key exists.
        {"only OpenAI", nullptr, "sk-test-openai", "Sonnet 5", "GPT-5 mini"},
        {"only Anthropic", "sk-ant-test", nullptr, "Sonnet 5", "GPT-5 mini"},
    };
    for (const Case& c : cases) {
        if (c.anthropicKey)
            env.set("ANTHROPIC_API_KEY", c.anthropicKey);
        else
            env.unset("ANTHROPIC_API_KEY");
        if (c.openaiKey)
            env.set("OPENAI_API_KEY", c.openaiKey);
        else
            env.unset("OPENAI_API_KEY");
        auto w = openWindow();
        chrome::StatusBar* bar = w->statusBar();
        EXPECT_EQ(bar->aiLabel()->text(), QLatin1String(c.label)) << c.name;
        EXPECT_TRUE(bar->latencyLabel()->isHidden()) << c.name;  // nothing measured yet
        EXPECT_EQ(bar->tabCountLabel()->text(), QStringLiteral("1 tab")) << c.name;
        EXPECT_EQ(bar->redactionLabel()->text(), QStringLiteral("redaction on"));
        EXPECT_EQ(bar->cwdLabel()->text(), w->currentCwd());
        EXPECT_EQ(w->currentCwd(), path("home"));

        w->aiService()->setProvider(AiProvider::openai);
        w->addTab();
        EXPECT_EQ(bar->aiLabel()->text(), QLatin1String(c.labelAfterSwitchToOpenai)) << c.name;
        EXPECT_EQ(bar->tabCountLabel()->text(), QStringLiteral("2 tabs"));
        // The key itself appears nowhere in the window's texts.
        for (QLabel* label : w->findChildren<QLabel*>()) {
            for (const char* key : {c.openaiKey, c.anthropicKey}) {
                if (key) {
                    EXPECT_FALSE(label->text().contains(QLatin1String(key)));
                }
            }
        }
    }
}

// An answer changes the average response time; the bar shows it without waiting for anything else
// in the window to change.
TEST_F(StoreWindowTest, StatusBarShowsTheResponseTimeOnceAnAnswerArrives) {
    test::FakeHttpServer server;
    ASSERT_TRUE(server.listen());
    env.set("ANTHROPIC_API_KEY", "sk-ant-test");
    env.set("PELLWYN_ANTHROPIC_BASE_URL", server.baseUrl().toUtf8());
    auto w = openWindow();
    chrome::StatusBar* bar = w->statusBar();
    ASSERT_TRUE(bar->latencyLabel()->isHidden());

    bool answered = false;
    w->aiService()->suggest(QStringLiteral("git st"), {},
                            [&](std::optional<QString>) { answered = true; });
    ASSERT_TRUE(waitFor([&] { return answered; }));
    ASSERT_EQ(w->aiService()->latencies().at(AiProvider::anthropic).size(), 1u);
    EXPECT_TRUE(waitFor([&] { return !bar->latencyLabel()->isHidden(); }));
    EXPECT_TRUE(bar->latencyLabel()->text().startsWith(u'~'))
        << bar->latencyLabel()->text().toStdString();
}

}  // namespace
}  // namespace pellwyn::itest
