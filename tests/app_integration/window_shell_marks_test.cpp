// Real bash, zsh and fish tabs started with the shell integration the window loads by itself:
// records cut at the shell's marks (text, exit code, duration, directory), the directory reported
// by the shell at once, the user's own prompt and hooks kept, and the fallback to the guessing
// capture when the shell is replaced by one without the integration.

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>

#include "app/app_test_support.h"
#include "core/capture/directory_url.h"
#include "core/terminal/terminal.h"
#include "integration_support.h"
#include "support/window_sandbox.h"

namespace pellwyn::itest {
namespace {

struct ShellCase {
    const char* name;    // the program, found on PATH
    const char* rcFile;  // the user's own start-up file, relative to HOME
    const char* rc;      // sets a prompt and a hook that prints the status it sees
};

const ShellCase kShells[] = {
    {"bash", ".bashrc",
     "PS1='tester@box> '\n"
     "PROMPT_COMMAND='printf \"[hook saw %s]\\n\" $?'\n"
     "HISTFILE=/dev/null\n"},
    {"zsh", ".zshrc",
     "PS1='tester@box> '\n"
     "precmd() { print \"[hook saw $?]\" }\n"},
    {"fish", ".config/fish/config.fish",
     "set -g fish_greeting\n"
     "function fish_prompt; printf 'tester@box> '; end\n"
     "function hook --on-event fish_prompt; printf '[hook saw %s]\\n' $status; end\n"},
};

// The first line of a stored output with the terminal-mode switches left in it removed.
QString firstLine(QString output) {
    static const QRegularExpression modes(QStringLiteral("\x1b\\[\\?[0-9;]*[a-zA-Z]"));
    output.remove(modes);
    for (const QString& line : output.split(QRegularExpression(QStringLiteral("[\r\n]"))))
        if (!line.trimmed().isEmpty()) return line.trimmed();
    return QString();
}

QString screenOf(const term::Terminal& t) {
    QString out;
    for (int i = 0; i < t.lineCount(); ++i) {
        const std::string line = t.lineText(i);
        out += QString::fromUtf8(line.data(), qsizetype(line.size())).trimmed() + QLatin1Char('\n');
    }
    return out;
}

std::vector<store::BufferRecord> recordsOf(store::BufferStore& s, qint64 session) {
    auto records = sessionBuffers(s, session);
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    return records;
}

std::string describe(const std::vector<store::BufferRecord>& records) {
    std::string out;
    for (const auto& r : records)
        out += "[" + r.command.toStdString() + "] exit " + std::to_string(r.exitCode) + ": " +
               r.output.simplified().left(60).toStdString() + "\n";
    return out;
}

class ShellMarksWindowTest : public WindowTest, public ::testing::WithParamInterface<ShellCase> {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        const QString program =
            QStandardPaths::findExecutable(QString::fromLatin1(GetParam().name));
        if (program.isEmpty()) GTEST_SKIP() << GetParam().name << " is not installed";
        env.set("SHELL", program.toUtf8());
        const QString rc = path(QStringLiteral("home/")) + QString::fromLatin1(GetParam().rcFile);
        QDir().mkpath(QFileInfo(rc).absolutePath());
        ASSERT_TRUE(writeFile(rc, GetParam().rc));
    }

    // Runs a command line once the shell reads one, and waits for the records to reach `count`.
    void run(tab::TabSession* tab, const QString& line, size_t count) {
        ASSERT_TRUE(waitFor([&] { return tab->shellMarks().atCommandLine(); }, 15000))
            << screenOf(*tab->terminal()).toStdString();
        tab->runCommandLine(line);
        ASSERT_TRUE(
            waitFor([&] { return recordsOf(store(), *tab->sessionId()).size() >= count; }, 15000))
            << describe(recordsOf(store(), *tab->sessionId()))
            << screenOf(*tab->terminal()).toStdString();
    }
    store::BufferStore& store() { return *window->bufferStore(); }

    std::unique_ptr<ShellWindow> window;
};

TEST_P(ShellMarksWindowTest, RecordsExitCodesDurationsAndDirectoriesFromTheMarks) {
    QTemporaryDir target(QDir::tempPath() + QStringLiteral("/pellwyn-marks-XXXXXX"));
    ASSERT_TRUE(target.isValid());
    const QString dir = QDir(target.path()).canonicalPath();
    window = openWindow();
    ASSERT_TRUE(waitForSessions(*window));
    tab::TabSession* tab = window->tab(0);

    run(tab, QStringLiteral("false"), 1);
    run(tab, QStringLiteral("cd ") + dir, 2);
    // The directory is the shell's own report, at once: no poll runs in these tests.
    // (fish reports it with the next prompt, which may come in a read after the record's end)
    EXPECT_TRUE(waitFor([&] { return tab->cwd() == dir; })) << tab->cwd().toStdString();
    EXPECT_TRUE(tab->directoryFromShell());
    run(tab, QStringLiteral("sleep 1; echo done"), 3);

    const auto records = recordsOf(store(), *tab->sessionId());
    ASSERT_EQ(records.size(), 3u) << describe(records);
    EXPECT_EQ(records[0].command, QStringLiteral("false"));
    EXPECT_EQ(records[0].exitCode, 1);
    EXPECT_EQ(records[1].command, QStringLiteral("cd ") + dir);
    EXPECT_EQ(records[1].exitCode, 0);
    EXPECT_NE(records[1].cwd.value_or(QString()), dir) << "cd ran in the directory it left";
    EXPECT_EQ(records[2].command, QStringLiteral("sleep 1; echo done"));
    EXPECT_EQ(firstLine(records[2].output), QStringLiteral("done"));
    // The user's own prompt hook runs after the command's end: its line is no output of it.
    EXPECT_FALSE(records[2].output.contains(QStringLiteral("[hook saw"))) << describe(records);
    EXPECT_EQ(records[2].cwd.value_or(QString()), dir);
    ASSERT_TRUE(records[2].durationMs);
    EXPECT_GE(*records[2].durationMs, 900);  // from the output of C to that of D
    EXPECT_TRUE(tab->capturesByMarks());

    // The user's prompt and hook ran, the hook seeing the status of `false`.
    const QString shown = screenOf(*tab->terminal());
    EXPECT_TRUE(shown.contains(QStringLiteral("[hook saw 1]\ntester@box> cd ")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("[hook saw 0]\ntester@box> sleep 1")))
        << shown.toStdString();
}

TEST_P(ShellMarksWindowTest, AnEmptyLineAndAnInterruptedCommand) {
    window = openWindow();
    ASSERT_TRUE(waitForSessions(*window));
    tab::TabSession* tab = window->tab(0);
    ASSERT_TRUE(waitFor([&] { return tab->shellMarks().atCommandLine(); }, 15000));
    tab->runCommandLine(QString());  // nothing entered: no record
    run(tab, QStringLiteral("sleep 30"), 0);
    // `sleep` runs once it holds the terminal's foreground.
    ASSERT_TRUE(waitFor(
        [&] { return tab->markedCapture().running() && !tab->pty()->foregroundIsOwn(); }, 15000));
    tab->writeToShell(QByteArray("\x03"));
    ASSERT_TRUE(waitFor([&] { return !recordsOf(store(), *tab->sessionId()).empty(); }, 15000))
        << screenOf(*tab->terminal()).toStdString();
    run(tab, QStringLiteral("echo next"), 2);
    const auto records = recordsOf(store(), *tab->sessionId());
    ASSERT_EQ(records.size(), 2u) << describe(records);
    EXPECT_EQ(records[0].command, QStringLiteral("sleep 30"));
    EXPECT_NE(records[0].exitCode, 0);  // 130 in bash and zsh, fish reports its own
    EXPECT_EQ(records[1].command, QStringLiteral("echo next"));
    EXPECT_EQ(firstLine(records[1].output), QStringLiteral("next"));
}

// A builtin that asks at a prompt of its own (`read`) stays one record with the answer.
TEST_P(ShellMarksWindowTest, AReadPromptStaysInItsCommand) {
    window = openWindow();
    ASSERT_TRUE(waitForSessions(*window));
    tab::TabSession* tab = window->tab(0);
    ASSERT_TRUE(waitFor([&] { return tab->shellMarks().atCommandLine(); }, 15000));
    const std::string shell = GetParam().name;
    const QString ask = shell == "zsh"    ? QStringLiteral("read 'n?name> '; echo got $n")
                        : shell == "fish" ? QStringLiteral("read -P 'name> ' n; echo got $n")
                                          : QStringLiteral("read -p 'name> ' n; echo got $n");
    tab->runCommandLine(ask);
    ASSERT_TRUE(waitFor(
        [&] { return screenOf(*tab->terminal()).contains(QStringLiteral("name> ")); }, 15000));
    // Once its prompt has settled, the question is in doubt, but no more than that. (fish ends
    // its read prompt with redrawing sequences, which do not look like a prompt at all.)
    if (shell != "fish") {
        ASSERT_TRUE(waitFor([&] { return tab->marksInDoubt(); }, 15000));
    } else {
        // fish's reader takes the terminal for its question after it has drawn it: the answer
        // goes in once it reads keys.
        ASSERT_TRUE(waitFor([&] { return tab->pty()->lineEditorActive(); }, 15000));
    }
    EXPECT_TRUE(tab->capturesByMarks());
    tab->runCommandLine(QStringLiteral("bob"));
    run(tab, QStringLiteral("true"), 2);
    const auto records = recordsOf(store(), *tab->sessionId());
    ASSERT_EQ(records.size(), 2u) << describe(records);
    EXPECT_EQ(records[0].command, ask);
    EXPECT_TRUE(records[0].output.contains(QStringLiteral("got bob"))) << describe(records);
    EXPECT_TRUE(tab->capturesByMarks());
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellMarksWindowTest, ::testing::ValuesIn(kShells),
                         [](const auto& info) { return std::string(info.param.name); });

// A shell replaced by one without the integration: the marks stop, the guessing capture and the
// directory poll take over at the new shell's prompt.
TEST_F(WindowTest, MarksStopAfterExecOfAShellWithoutThem) {
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    ASSERT_FALSE(bash.isEmpty());
    env.set("SHELL", bash.toUtf8());
    ASSERT_TRUE(writeFile(path(QStringLiteral("home/.bashrc")), "PS1='tester@box> '\n"));
    auto w = openWindow();
    ASSERT_TRUE(waitForSessions(*w));
    tab::TabSession* tab = w->tab(0);
    ASSERT_TRUE(waitFor([&] { return tab->shellMarks().atCommandLine(); }, 15000));
    EXPECT_TRUE(tab->directoryFromShell());
    tab->runCommandLine(QStringLiteral("PS1='plain$ ' exec bash --norc"));
    // The new shell's prompt alone could be a builtin's question (`read -p`); a line entered
    // and its prompt again, still without a mark, settle it.
    ASSERT_TRUE(waitFor([&] { return tab->marksInDoubt(); }, 15000))
        << screenOf(*tab->terminal()).toStdString();
    tab->runCommandLine(QStringLiteral("echo first"));
    ASSERT_TRUE(waitFor([&] { return !tab->capturesByMarks(); }, 15000))
        << screenOf(*tab->terminal()).toStdString();
    EXPECT_FALSE(tab->shellMarks().active());
    EXPECT_FALSE(tab->directoryFromShell());
    tab->runCommandLine(QStringLiteral("echo after-exec"));
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& r : recordsOf(*w->bufferStore(), *tab->sessionId()))
                if (r.output.contains(QStringLiteral("after-exec\r\n"))) return true;
            return false;
        },
        15000))
        << describe(recordsOf(*w->bufferStore(), *tab->sessionId()));
}

}  // namespace
}  // namespace pellwyn::itest

// ---------------------------------------------------------------------------------------------
// The tab's marked capture over a stand-in pseudo-terminal: the program's output is played as
// chunks, whole and cut into small slices (marks split between reads).

namespace pellwyn::itest {
namespace {

using test::FakePty;

// A tab whose shell is a stand-in the test plays the output of.
tab::TabStartResult startOnStandIn(store::BufferStore* store, FakePty*& pty) {
    tab::TabSession::Options options = testsupport::quietTabTimers();
    options.launcher = [&pty](const pty::PtyOptions&, QString&) {
        auto stand = std::make_unique<FakePty>();
        pty = stand.get();
        return std::unique_ptr<pty::PtyLike>(std::move(stand));
    };
    return tab::TabSession::create(nullptr, store, QStringLiteral("Shell"), options);
}

struct Expected {
    QString command;
    int exitCode;
    QString output;  // as stored (escapes stripped)
};

struct MarkedCase {
    const char* name;
    QByteArray stream;
    std::vector<Expected> records;
};

const QByteArray A = "\x1b]133;A\x07";
const QByteArray B = "\x1b]133;B\x07";
const QByteArray C = "\x1b]133;C\x07";
QByteArray D(int status) {
    return "\x1b]133;D;" + QByteArray::number(status) + "\x07";
}
QByteArray prompt(const QByteArray& line) {
    return A + "me$ " + B + line + "\r\n";
}

std::vector<MarkedCase> markedCases() {
    QByteArray flood;
    for (int i = 0; i < 3000; ++i) flood += "line " + QByteArray::number(i) + "\r\n";
    return {
        {"exit codes 0, 1 and 130",
         prompt("true") + C + D(0) + prompt("false") + C + D(1) + prompt("sleep 9") + C + "^C\r\n" +
             D(130) + A + "me$ " + B,
         {{"true", 0, ""}, {"false", 1, ""}, {"sleep 9", 130, "^C\r\n"}}},
        {"a prompt with nothing entered makes no record",
         A + "me$ " + B + "\r\n" + A + "me$ " + B + "\r\n" + D(0) + A + "me$ " + B,
         {}},
        {"a command of several lines, as echoed",
         A + "me$ " + B + "for i in 1 2\r\n> do echo $i\r\n> done\r\n" + C + "1\r\n2\r\n" + D(0) +
             A + "me$ " + B,
         {{"for i in 1 2\n> do echo $i\n> done", 0, "1\r\n2\r\n"}}},
        {"output without a final line feed",
         prompt("printf x") + C + "x" + D(0) + A + "me$ " + B,
         {{"printf x", 0, "x"}}},
        {"coloured output and a title keep their text",
         prompt("ls") + C + "\x1b[1;34mdir\x1b[0m\r\n\x1b]0;title\x07" + D(0) + A + "me$ " + B,
         {{"ls", 0, "dir\r\n"}}},
        {"marks inside a flood",
         prompt("seq") + C + flood + D(0) + prompt("echo after") + C + "after\r\n" + D(0),
         {{"seq", 0, QString::fromLatin1(flood)}, {"echo after", 0, "after\r\n"}}},
    };
}

class MarkedCaptureTab : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override { ASSERT_TRUE(sandbox.isValid()); }

    // Plays the stream in slices of `slice` bytes (0: whole) and returns the stored records,
    // oldest first.
    std::vector<store::BufferRecord> play(const QByteArray& stream, int slice) {
        OpenedStore opened(sandbox.databasePath());
        EXPECT_TRUE(opened.ok) << opened.error.toStdString();
        FakePty* pty = nullptr;
        tab::TabStartResult started = startOnStandIn(&opened.store, pty);
        EXPECT_TRUE(started);
        if (!started) return {};
        for (qsizetype at = 0; at<stream.size(); at += slice> 0 ? slice : stream.size())
            pty->feed(stream.mid(at, slice > 0 ? slice : stream.size()));
        EXPECT_TRUE(started.tab->capturesByMarks());
        // Nothing more is stored at closing: no command is running.
        started.tab->dispose();
        auto records = search(opened.store, QString());
        std::sort(records.begin(), records.end(),
                  [](const auto& a, const auto& b) { return a.id < b.id; });
        return records;
    }

    testsupport::Sandbox sandbox;
};

TEST_P(MarkedCaptureTab, OneRecordPerMarkedCommand) {
    const int slice = GetParam();
    for (const MarkedCase& c : markedCases()) {
        const auto records = play(c.stream, slice);
        ASSERT_EQ(records.size(), c.records.size()) << c.name << " in slices of " << slice << "\n"
                                                    << describe(records);
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].command, c.records[i].command) << c.name << " " << i;
            EXPECT_EQ(records[i].exitCode, c.records[i].exitCode) << c.name << " " << i;
            EXPECT_EQ(records[i].output, c.records[i].output) << c.name << " " << i;
        }
        // A fresh database for the next case.
        QFile::remove(sandbox.databasePath());
    }
}

INSTANTIATE_TEST_SUITE_P(Slices, MarkedCaptureTab, ::testing::Values(0, 1, 7, 4096));

TEST(MarkedCaptureTabDirectory, TheShellsReportSetsTheDirectoryAndStopsThePoll) {
    testsupport::Sandbox sandbox;
    FakePty* pty = nullptr;
    tab::TabStartResult started = startOnStandIn(nullptr, pty);
    ASSERT_TRUE(started);
    tab::TabSession& tab = *started.tab;
    std::vector<QString> changes;
    QObject::connect(&tab, &tab::TabSession::cwdChanged,
                     [&](const QString& d) { changes.push_back(d); });
    const QByteArray host = QByteArray::fromStdString(capture::localHostName());
    struct Report {
        QByteArray url;
        QString cwd;  // the tab's directory afterwards
    };
    const Report reports[] = {
        {"file://" + host + "/tmp/a%20b/%C3%BC", QStringLiteral("/tmp/a b/ü")},
        {"file:///srv", QStringLiteral("/srv")},
        {"file://elsewhere.example/home/x", QStringLiteral("/srv")},  // another machine's
        {"file://" + host + "/bad%zz", QStringLiteral("/srv")},
        {"http://" + host + "/etc", QStringLiteral("/srv")},
        {"file://" + host.toUpper() + "/etc", QStringLiteral("/etc")},
    };
    for (const Report& r : reports) {
        const QByteArray report = "\x1b]7;" + r.url + "\x07";
        // Cut in the middle of the report.
        pty->feed(report.left(5));
        pty->feed(report.mid(5));
        EXPECT_EQ(tab.cwd(), r.cwd) << r.url.toStdString();
    }
    EXPECT_EQ(changes, (std::vector<QString>{QStringLiteral("/tmp/a b/ü"), QStringLiteral("/srv"),
                                             QStringLiteral("/etc")}));
    EXPECT_EQ(tab.title(), QStringLiteral("etc"));
    EXPECT_TRUE(tab.directoryFromShell());
    // A prompt that shows another directory no longer moves it: the shell's report wins.
    pty->feed("user@box /var/log $ ");
    EXPECT_EQ(tab.cwd(), QStringLiteral("/etc"));
    tab.dispose();
}

}  // namespace
}  // namespace pellwyn::itest
