// Command capture and directory tracking inside the window: a real bash with a prompt set by the
// test, typed at through the terminal view's key routing; the shell's exit; the directory poll;
// the idle flush; where the command text of a record comes from.
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include "app/chrome/main_area.h"
#include "app/terminal_view.h"
#include "core/terminal/terminal.h"
#include "integration_support.h"

namespace pellwyn::itest {
namespace {

using capture::CommandCapture;

using CaptureWindowTest = WindowTest;

// The records of one session (or the latest 50 of all), in the order they were stored.
std::vector<store::BufferRecord> recordsOf(store::BufferStore& s, std::optional<qint64> session) {
    auto records = session ? sessionBuffers(s, *session) : search(s, QString());
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    return records;
}

bool waitForRecords(store::BufferStore& s, std::optional<qint64> session, size_t n,
                    int timeoutMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (recordsOf(s, session).size() < n) {
        if (t.elapsed() > timeoutMs) return false;
        waitFor([] { return false; }, 30);
    }
    return true;
}

// One line per record, for failure messages.
std::string describe(const std::vector<store::BufferRecord>& records) {
    std::string out;
    for (const auto& r : records)
        out += "[" + r.command.toStdString() + "] " + r.output.simplified().left(80).toStdString() +
               "\n";
    return out;
}

QString screen(const term::Terminal& t) {
    QString out;
    for (int i = 0; i < t.lineCount(); ++i) {
        const term::LineRef line = t.line(i);
        for (int c = 0; c < line.columns; ++c)
            out += line.cells[c].ch ? QString::fromUcs4(&line.cells[c].ch, 1) : QStringLiteral(" ");
        out += QLatin1Char('\n');
    }
    return out;
}

// Whether one line of a stored output, without mode switches, is the text, or ends with it after a
// prompt (the shell redraws the prompt and the line when the terminal is resized). Lines end at
// line feeds and carriage returns; the store keeps private-mode sequences such as the
// bracketed-paste switches.
bool hasLine(const QString& output, const QString& text) {
    static const QRegularExpression lineEnd(QStringLiteral("[\r\n]"));
    static const QRegularExpression modes(QStringLiteral("\x1b\\[\\?[0-9;]*[a-zA-Z]"));
    for (QString line : output.split(lineEnd)) {
        line.remove(modes);
        if (line == text || line.endsWith(QStringLiteral("$ ") + text)) return true;
    }
    return false;
}

// Types a line at the terminal view as the user would: the characters, then (once the shell has
// echoed them) Enter.
void typeLine(ShellWindow& w, const QString& line) {
    tab::TabView* tab = w.tabView(w.activeTab());
    QTest::keyClicks(tab->view(), line);
    ASSERT_TRUE(waitFor([&] { return tab->getCurrentLine() == line; }))
        << "typed " << line.toStdString() << ", line shows " << tab->getCurrentLine().toStdString();
    QTest::keyClick(tab->view(), Qt::Key_Return);
}

class BashWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The shell's environment is the tab's own; the wrapper adds a known prompt and no history
        // file, and runs bash without start-up files once the test has created the file `gate`.
        const QString wrapper = path(QStringLiteral("bash-with-prompt"));
        ASSERT_TRUE(writeFile(wrapper,
                              "#!/bin/sh\n"
                              "while [ ! -e '" +
                                  gate().toUtf8() +
                                  "' ]; do sleep 0.02; done\n"
                                  "PS1='tester@box \\w $ '\n"
                                  "HISTFILE=/dev/null\n"
                                  "export PS1 HISTFILE\n"
                                  "exec bash --norc --noprofile -i\n",
                              true));
        env.set("SHELL", wrapper.toUtf8());
    }
    QString gate() const { return path(QStringLiteral("gate")); }

    // Lets bash start once the view has given the terminal its size: bash then draws its first
    // prompt for that size, and no resize makes it draw the prompt again (which would close a
    // record of its own).
    void startBashAtItsFinalSize(ShellWindow& w) {
        TerminalView* view = w.tabView(0)->view();
        const tab::TabSession* tab = w.tab(0);
        ASSERT_TRUE(waitFor([&] {
            // Layouts settle through posted requests; the view fills the terminal stack.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const QSize grid = view->gridForSize(view->size());
            return view->isVisible() &&
                   w.tabView(0)->geometry() == w.mainArea()->terminalStack()->rect() &&
                   tab->terminal()->columns() == grid.width() &&
                   tab->terminal()->rows() == grid.height();
        }));
        ASSERT_TRUE(writeFile(gate(), ""));
    }
};

TEST_F(BashWindowTest, OneRecordPerCommandWithItsTextOutputAndDirectory) {
    QTemporaryDir target(QDir::tempPath() + QStringLiteral("/pellwyn-cd-XXXXXX"));
    ASSERT_TRUE(target.isValid());
    ASSERT_TRUE(writeFile(QDir(target.path()).filePath(QStringLiteral("marker.txt")), "x"));
    const QString dir = QDir(target.path()).canonicalPath();
    const QString name = dir.mid(dir.lastIndexOf(QLatin1Char('/')) + 1);
    // The shell starts in the application's directory: a short one keeps every line shorter than
    // the 80 columns the shell may still assume if the view's first resize reached it too early.
    const QString startDir = QDir(QDir::tempPath()).canonicalPath();
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(startDir));
    auto w = openWindow();
    QDir::setCurrent(previous);
    tab::TabSession* tab = w->tab(0);
    startBashAtItsFinalSize(*w);
    ASSERT_TRUE(waitForSessions(*w));
    const qint64 session = *tab->sessionId();
    store::BufferStore& s = *w->bufferStore();
    // The start-up output up to the first prompt is no record (no command line owns it): all
    // records are read here, so one without a session would show as well.
    const std::optional<qint64> all;
    ASSERT_TRUE(waitFor([&] { return tab->cwd() == startDir && !tab->capture().promptPending(); }))
        << screen(*tab->terminal()).toStdString();
    const size_t startRecords = 0;

    const QString commands[] = {QStringLiteral("cd ") + dir, QStringLiteral("ls"),
                                QStringLiteral("false"), QStringLiteral("echo hi")};
    size_t expected = startRecords;
    for (const QString& command : commands) {
        typeLine(*w, command);
        ++expected;
        ASSERT_TRUE(waitForRecords(s, all, expected)) << command.toStdString() << "\n"
                                                      << screen(*tab->terminal()).toStdString();
    }
    // A command line typed on the user's behalf carries its text as well.
    w->runInActiveTab(QStringLiteral("echo from-the-window"));
    ASSERT_TRUE(waitForRecords(s, all, ++expected));

    const auto records = recordsOf(s, all);
    ASSERT_EQ(records.size(), expected) << describe(records);
    const QString prompt = QStringLiteral("tester@box %1 $ ").arg(dir);
    struct Expect {
        QString command;
        QString inOutput;
        QString cwd;  // where the command ran: the directory known when it was typed
    };
    const Expect expects[] = {
        {commands[0], commands[0], startDir},
        {QStringLiteral("ls"), QStringLiteral("marker.txt"), dir},
        {QStringLiteral("false"), QStringLiteral("false"), dir},
        {QStringLiteral("echo hi"), QStringLiteral("hi"), dir},
        {QStringLiteral("echo from-the-window"), QStringLiteral("from-the-window"), dir},
    };
    for (size_t i = 0; i < records.size(); ++i) {
        const size_t e = i;
        const auto& r = records[i];
        SCOPED_TRACE(r.output.toStdString());
        EXPECT_EQ(r.command, expects[e].command) << i;
        EXPECT_TRUE(hasLine(r.output, expects[e].inOutput)) << i;
        EXPECT_EQ(r.cwd.value_or(QStringLiteral("(null)")), expects[e].cwd) << i;
        EXPECT_EQ(r.exitCode, 0) << i;  // records cut at a prompt carry 0
        EXPECT_EQ(r.sessionId, std::optional<qint64>(session));
        // Each command's record starts with its line and ends with the prompt that closed it.
        EXPECT_TRUE(r.output.startsWith(r.command + QStringLiteral("\r\n"))) << i;
        EXPECT_TRUE(r.output.trimmed().endsWith(prompt.trimmed())) << i;
        if (e > 0) {
            EXPECT_GE(r.startTime, records[i - 1].startTime);
        }
    }

    // The tab, its session row and the window follow the directory.
    EXPECT_EQ(tab->title(), name);
    EXPECT_EQ(tab->cwd(), dir);
    EXPECT_EQ(w->currentCwd(), dir);
    // The row follows within its write interval.
    std::optional<store::SessionRecord> row;
    EXPECT_TRUE(waitFor([&] {
        row = sessionById(s, session);
        return row && row->title == name && row->cwd == dir;
    }));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, name);
    EXPECT_EQ(row->cwd, dir);
    // The full-text index has them.
    EXPECT_EQ(search(s, QStringLiteral("marker")).size(), 1u);
}

TEST_F(BashWindowTest, ShellExitStoresTheLastOutputWithItsCode) {
    const QString script = path(QStringLiteral("short-lived"));
    ASSERT_TRUE(writeFile(
        script, "#!/bin/sh\nprintf 'ready> '\nread line\nprintf 'last words'\nexit 3\n", true));
    env.set("SHELL", script.toUtf8());
    auto w = openWindow();
    tab::TabSession* tab = w->tab(0);
    ASSERT_TRUE(
        waitFor([&] { return screen(*tab->terminal()).contains(QStringLiteral("ready>")); }));
    w->runInActiveTab(QStringLiteral("go"));
    ASSERT_TRUE(waitFor([&] { return tab->exitCode().has_value(); }));
    ASSERT_TRUE(waitForSessions(*w));
    EXPECT_TRUE(screen(*tab->terminal()).contains(QStringLiteral("[Process exited with code 3]")));
    store::BufferStore& s = *w->bufferStore();
    const auto found = search(s, QStringLiteral("words"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].command, QStringLiteral("go"));
    EXPECT_EQ(found[0].output, QStringLiteral("go\r\nlast words"));  // the exit line is only shown
    EXPECT_EQ(found[0].exitCode, 3);
    // Closing the exited tab later stores nothing more.
    w->addTab();
    w->closeTab(0);
    EXPECT_EQ(search(s, QString()).size(), 1u);
}

// A flood while the store cannot write at all (another connection holds the database's write
// lock): the tab keeps reading its shell, its capture memory stays within the bound, and once the
// lock is gone the flood is one record with its head, the count of what was left out and its tail.
TEST_F(CaptureWindowTest, StalledStoreNeverHoldsTheTabBackAndTheFloodIsOneRecord) {
    const QString go = path(QStringLiteral("go"));
    const QString script = path(QStringLiteral("flood"));
    ASSERT_TRUE(writeFile(script,
                          "#!/bin/bash\n"
                          "while [ ! -e '" +
                              go.toUtf8() +
                              "' ]; do sleep 0.02; done\n"
                              "printf 'floodbegin\\n'\n"
                              "yes | head -c 6000000\n"
                              "printf 'floodfinish\\n'\n"
                              "printf 'all-done $ '\n"
                              "sleep 30\n",
                          true));
    env.set("SHELL", script.toUtf8());
    auto w = openWindow();
    tab::TabSession* tab = w->tab(0);
    store::BufferStore& s = *w->bufferStore();
    ASSERT_TRUE(waitForSessions(*w));
    const qint64 session = *tab->sessionId();
    ASSERT_TRUE(s.waitForIdle(5000));

    sqlite3* lock = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(databasePath().toUtf8().constData(), &lock, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    tab->commandEntered(QStringLiteral("flood"));  // the script's work stands for a command
    ASSERT_TRUE(writeFile(go, "", false));
    bool paused = false;
    std::size_t peakHeld = 0;
    qint64 queued = 0;
    const bool done = waitFor(
        [&] {
            paused = paused || tab->pty()->isReadingPaused();
            peakHeld = std::max(peakHeld, tab->capture().heldCapacity());
            queued = std::max(queued, s.backlogBytes());
            return screen(*tab->terminal()).contains("all-done") && !tab->capture().promptPending();
        },
        60000);
    sqlite3_exec(lock, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(lock);
    ASSERT_TRUE(done);
    EXPECT_FALSE(paused);
    EXPECT_LE(peakHeld, 2 * CommandCapture::kDefaultOutputLimitBytes);
    EXPECT_LE(queued, qint64(2 * CommandCapture::kDefaultOutputLimitBytes + 4096));
    EXPECT_EQ(tab->storeOverflows(), 0);

    ASSERT_TRUE(waitForRecords(s, session, 1, 20000));
    const auto records = recordsOf(s, session);
    ASSERT_EQ(records.size(), 1u) << describe(records);
    const QString& out = records[0].output;
    EXPECT_TRUE(out.startsWith(QStringLiteral("floodbegin\r\ny\r\ny\r\n"))) << describe(records);
    EXPECT_TRUE(out.endsWith(QStringLiteral("y\r\nfloodfinish\r\nall-done $ ")))
        << describe(records);
    static const QRegularExpression marker(
        QStringLiteral("\\n\\[\u2026 [0-9,]+ bytes not stored \u2026\\]\\r\\n"));
    EXPECT_EQ(out.count(marker), 1);
    EXPECT_LE(out.size(), qsizetype(2 * CommandCapture::kDefaultOutputLimitBytes + 100));
    // The search overlay and the inline completion find it by a word of its head and its tail.
    for (const QString word : {"floodbegin", "floodfinish"}) {
        const auto found = search(s, word);
        ASSERT_EQ(found.size(), 1u) << word.toStdString();
        EXPECT_EQ(found[0].id, records[0].id);
    }
}

// The bound comes from the env files as well: 0 keeps the commands and none of their output.
TEST_F(BashWindowTest, ZeroOutputSettingInAnEnvFileStoresCommandsOnly) {
    QDir(path(QStringLiteral("home"))).mkpath(QStringLiteral(".pellwyn"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("home/.pellwyn/.env")),
                          "PELLWYN_HISTORY_OUTPUT_KIB=0\n", false));
    env.unset("PELLWYN_HISTORY_OUTPUT_KIB");
    auto w = openWindow();
    startBashAtItsFinalSize(*w);
    ASSERT_TRUE(waitForSessions(*w));
    tab::TabSession* tab = w->tab(0);
    ASSERT_TRUE(waitFor([&] { return screen(*tab->terminal()).contains("$ "); }));
    typeLine(*w, QStringLiteral("echo secret-output"));
    ASSERT_TRUE(waitForRecords(*w->bufferStore(), *tab->sessionId(), 1));
    const auto records = recordsOf(*w->bufferStore(), *tab->sessionId());
    ASSERT_EQ(records.size(), 1u) << describe(records);
    EXPECT_EQ(records[0].command, QStringLiteral("echo secret-output"));
    EXPECT_EQ(records[0].output, QString());
}

TEST_F(CaptureWindowTest, DirectoryPollRenamesTheTabAndMovesItsSession) {
    QTemporaryDir start(QDir::tempPath() + QStringLiteral("/pellwyn-poll-XXXXXX"));
    ASSERT_TRUE(start.isValid());
    const QString dir = QDir(start.path()).canonicalPath();
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir));  // the shell starts in the application's directory
    options.tab.firstPollMs = 50;
    options.tab.pollPeriodMs = 300;
    auto w = openWindow();
    QDir::setCurrent(previous);
    ASSERT_TRUE(waitForSessions(*w));
    tab::TabSession* tab = w->tab(0);
    ASSERT_TRUE(waitFor([&] { return tab->cwd() == dir; })) << tab->cwd().toStdString();
    EXPECT_EQ(tab->title(), dir.mid(dir.lastIndexOf(QLatin1Char('/')) + 1));
    EXPECT_EQ(w->currentCwd(), dir);
    EXPECT_TRUE(waitFor([&] {
        const auto row = sessionById(*w->bufferStore(), *tab->sessionId());
        return row && row->cwd == dir && row->title == tab->title();
    }));
}

TEST_F(CaptureWindowTest, ACommandThatPausesIsOneRecord) {
    options.tab.idleFlushMs = 150;
    auto w = openWindow();
    ASSERT_TRUE(waitForSessions(*w));
    tab::TabSession* tab = w->tab(0);
    store::BufferStore& s = *w->bufferStore();
    const qint64 session = *tab->sessionId();
    tab->handleChunk("tester@box /tmp $ ");  // the prompt that starts the command
    ASSERT_TRUE(waitFor([&] { return !tab->capture().promptPending(); }));
    tab->commandEntered(QStringLiteral("make"));
    tab->handleChunk("make\r\nstep 1 of 2\r\n");
    ASSERT_TRUE(waitFor([&] { return !tab->capture().idleTimerActive(); }));  // a pause
    tab->handleChunk("step 2 of 2\r\ntester@box /tmp $ ");
    ASSERT_TRUE(waitForRecords(s, session, 1));
    const auto records = recordsOf(s, session);
    ASSERT_EQ(records.size(), 1u);  // the prompt on its own is no record
    EXPECT_EQ(records[0].command, QStringLiteral("make"));
    EXPECT_EQ(records[0].output,
              QStringLiteral("make\r\nstep 1 of 2\r\nstep 2 of 2\r\ntester@box /tmp $ "));
}

// Enter sends the line as the command of the next record, except inside a full-screen program.
TEST_F(CaptureWindowTest, EnterGivesTheNextRecordItsCommand) {
    struct Case {
        bool alternateScreen;
        const char* typed;
        const char* command;
    };
    for (const Case& c : {Case{false, "make test", "make test"}, Case{true, "dd", nullptr}}) {
        auto w = openWindow();
        ASSERT_TRUE(waitForSessions(*w));
        tab::TabSession* tab = w->tab(0);
        store::BufferStore& s = *w->bufferStore();
        const qint64 session = *tab->sessionId();
        tab->handleChunk("$ ");
        ASSERT_TRUE(waitFor([&] { return !tab->capture().promptPending(); }));
        if (c.alternateScreen) tab->handleChunk("\x1b[?1049h");
        // cat echoes the line through the terminal and again as its output.
        typeLine(*w, QString::fromLatin1(c.typed));
        ASSERT_TRUE(waitFor([&] {
            return screen(*tab->terminal()).count(QString::fromLatin1(c.typed)) >= 2;
        })) << screen(*tab->terminal()).toStdString();
        if (c.alternateScreen) tab->handleChunk("\x1b[?1049l");
        tab->handleChunk("$ ");
        if (!c.command) {
            // A line of a full-screen program is no command, so nothing owns what was shown: a
            // command entered afterwards is the first record.
            ASSERT_TRUE(waitFor([&] { return !tab->capture().promptPending(); }));
            tab->commandEntered(QStringLiteral("true"));
            tab->handleChunk("true\r\n$ ");
            ASSERT_TRUE(waitForRecords(s, session, 1));
            EXPECT_EQ(recordsOf(s, session)[0].command, QStringLiteral("true")) << c.typed;
            continue;
        }
        ASSERT_TRUE(waitForRecords(s, session, 1));
        EXPECT_EQ(recordsOf(s, session)[0].command, QString::fromLatin1(c.command)) << c.typed;
    }
}

// A tab opened in a directory is sent its change of directory as if typed: the record that
// follows carries it as its command.
TEST_F(CaptureWindowTest, ANewTabsChangeOfDirectoryIsTheCommandOfItsRecord) {
    auto w = openWindow();
    ASSERT_TRUE(waitForSessions(*w));
    const QString dir = path(QStringLiteral("home"));
    ASSERT_TRUE(w->addTab(dir));
    tab::TabSession* tab = w->tab(1);
    ASSERT_TRUE(waitFor([&] { return tab->sessionId().has_value(); }));
    // cat echoes the line through the terminal and again as its output.
    ASSERT_TRUE(waitFor([&] {
        return screen(*tab->terminal()).count(QStringLiteral("cd '")) >= 2;
    })) << screen(*tab->terminal()).toStdString();
    tab->handleChunk("$ ");
    store::BufferStore& s = *w->bufferStore();
    ASSERT_TRUE(waitForRecords(s, *tab->sessionId(), 1));
    EXPECT_EQ(recordsOf(s, *tab->sessionId()).back().command, QStringLiteral("cd '%1'").arg(dir));
}

}  // namespace
}  // namespace pellwyn::itest
