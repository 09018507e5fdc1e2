// The tab session: the shell's environment, program and start directory, the exit report, the
// title escape rule, the activity mark and disposal.
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include "app/tab/tab_view.h"
#include "app_test_support.h"
#include "core/pty/shell_environment.h"
#include "core/terminal/command_line.h"
#include "core/text/shell_word.h"

namespace pellwyn {
namespace {

using pty::isInstalledUtf8Locale;
using pty::kSessionVariables;

using test::EnvGuard;
using test::OutputRecorder;
using test::screenText;
using test::waitFor;

std::unique_ptr<tab::TabSession> startTab(const QString& title = QStringLiteral("Shell 1")) {
    tab::TabStartResult r = tab::TabSession::create(nullptr, nullptr, title);
    EXPECT_TRUE(r) << r.error.toStdString();
    return std::move(r.tab);
}

// A shell script in a temporary folder.
QString writeScript(const QTemporaryDir& dir, const char* name, const QByteArray& body) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The LANG a shell gets on this machine when the user's own names no usable locale.
std::string defaultLang() {
    return isInstalledUtf8Locale("en_US.UTF-8") ? "en_US.UTF-8" : "C.UTF-8";
}

QSet<QString> parseEnv(const QByteArray& output) {
    QSet<QString> names;
    for (const QByteArray& line : output.split('\n')) {
        const QByteArray l = line.trimmed();
        const int eq = l.indexOf('=');
        if (eq > 0) names.insert(QString::fromUtf8(l.left(eq)));
    }
    return names;
}

TEST(TerminalTabEnvironment, BuildsExactlyTheFixedAndCopiedVariables) {
    struct Case {
        const char* label;
        std::vector<std::pair<const char*, const char*>> set;  // nullptr value: unset
        std::vector<std::string> expected;
    };
    const std::string lang = "LANG=" + defaultLang();
    const std::vector<Case> cases = {
        {"all present",
         {{"LOGNAME", "ann"},
          {"USER", "ann"},
          {"DISPLAY", ":3"},
          {"LC_TYPE", "x"},
          {"HOME", "/home/ann"},
          {"PATH", "/bin"},
          {"TERM", "dumb"},
          {"LANG", "C"},
          {"XDG_CONFIG_HOME", "/cfg"},
          {"LC_ALL", "C"},
          {"SSH_AUTH_SOCK", "/tmp/agent.sock"},
          {"SECRET_TOKEN", "s"}},
         {"TERM=xterm-256color", lang, "LOGNAME=ann", "USER=ann", "DISPLAY=:3", "LC_TYPE=x",
          "HOME=/home/ann", "PATH=/bin", "SSH_AUTH_SOCK=/tmp/agent.sock"}},
        {"only some present",
         {{"LOGNAME", nullptr},
          {"USER", nullptr},
          {"DISPLAY", nullptr},
          {"LC_TYPE", nullptr},
          {"HOME", "/h"},
          {"PATH", "/usr/bin:/bin"},
          {"TERM", nullptr},
          {"LANG", nullptr},
          {"LC_ALL", nullptr},
          {"SSH_AUTH_SOCK", nullptr}},
         {"TERM=xterm-256color", lang, "HOME=/h", "PATH=/usr/bin:/bin"}},
        {"values copied unchanged",
         {{"LOGNAME", nullptr},
          {"USER", "a b=c"},
          {"DISPLAY", nullptr},
          {"LC_TYPE", nullptr},
          {"HOME", nullptr},
          {"PATH", ""},
          {"LC_ALL", nullptr},
          {"SSH_AUTH_SOCK", nullptr}},
         {"TERM=xterm-256color", lang, "USER=a b=c", "PATH="}},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        for (const char* name : kSessionVariables) env.unset(name);
        env.unset("LC_CTYPE");
        for (auto [name, value] : c.set) {
            if (value)
                env.set(name, value);
            else
                env.unset(name);
        }
        EXPECT_EQ(tab::TabSession::shellEnvironment(), c.expected) << c.label;
    }
}

TEST(TerminalTabEnvironment, ShellSeesOnlyThatEnvironment) {
    QTemporaryDir home;
    EnvGuard env;
    env.set("SHELL", "/usr/bin/env");  // prints its environment and exits
    env.set("HOME", home.path().toUtf8());
    env.set("TERM", "dumb");
    env.set("LANG", "C");
    env.set("XDG_CONFIG_HOME", "/somewhere");
    env.set("USER", "tester");
    env.unset("LOGNAME");
    env.unset("DISPLAY");
    env.unset("LC_TYPE");
    env.unset("LC_ALL");
    env.unset("LC_CTYPE");
    for (const char* name : kSessionVariables) env.unset(name);
    env.set("SSH_AUTH_SOCK", "/tmp/agent.sock");
    auto tab = startTab();
    OutputRecorder out(tab.get());
    ASSERT_TRUE(waitFor([&] { return tab->exitCode().has_value(); }));
    const QSet<QString> names = parseEnv(out.data);
    EXPECT_EQ(names, (QSet<QString>{"TERM", "LANG", "USER", "HOME", "PATH", "SSH_AUTH_SOCK"}));
    EXPECT_TRUE(out.data.contains("TERM=xterm-256color"));
    EXPECT_TRUE(out.data.contains(QByteArray::fromStdString("LANG=" + defaultLang())));
    EXPECT_TRUE(out.data.contains("SSH_AUTH_SOCK=/tmp/agent.sock"));
    EXPECT_TRUE(out.data.contains("USER=tester"));
    EXPECT_FALSE(out.data.contains("XDG_CONFIG_HOME"));
}

// A user whose own locale is not generated on this machine still gets a UTF-8 shell: names with
// accents print as themselves, not as octal escapes of the C locale.
TEST(TerminalTabEnvironment, ShellPrintsUtf8NamesWhateverTheUsersLocale) {
    QTemporaryDir home, work;
    ASSERT_TRUE(QFile(work.filePath(QStringLiteral("café.txt"))).open(QIODevice::WriteOnly));
    EnvGuard env;
    env.set("SHELL", "bash");
    env.set("HOME", home.path().toUtf8());
    env.set("LANG", "xx_NOWHERE.UTF-8");
    env.unset("LC_ALL");
    env.unset("LC_CTYPE");
    auto tab = startTab();
    OutputRecorder out(tab.get());
    tab->writeToShell("cd " + pellwyn::text::quoteShellWord(work.path()).toUtf8() +
                      " && ls && echo \"LOC=$(locale charmap)\"\n");
    ASSERT_TRUE(out.waitForText("LOC=UTF-8\r\n")) << out.data.toStdString();
    EXPECT_TRUE(out.data.contains("caf\xc3\xa9.txt\r\n")) << out.data.toStdString();
    EXPECT_FALSE(out.data.contains("\\303")) << out.data.toStdString();
    tab->dispose();
}

// bash's line editor wraps a long command over several rows of a narrow terminal; the command
// read back for the record is still the whole line, "$" and ">" inside it included.
TEST(TerminalTabShell, ALongCommandWrappedByBashIsReadBackWhole) {
    QTemporaryDir home;
    EnvGuard env;
    env.set("SHELL", "bash");
    env.set("HOME", home.path().toUtf8());
    auto tab = startTab();
    tab->resize(20, 10);
    OutputRecorder out(tab.get());
    // Quoted so that the echo of this line does not already read as the new prompt.
    tab->writeToShell(QByteArray("PS1='m''e$ '\n"));
    ASSERT_TRUE(out.waitForText("me$ "));
    const QByteArray command = "echo $HOME > /dev/null; printf '%s' abcdefghijklmnop";
    tab->writeToShell(command);
    ASSERT_TRUE(out.waitForText("klmnop"));
    // and the cursor moved back into the first row
    tab->writeToShell(QByteArray("\x1b[H"));  // Home
    ASSERT_TRUE(waitFor([&] { return tab->terminal()->cursorColumn() == 4; }));
    EXPECT_EQ(term::typedCommand(*tab->terminal()), command.toStdString());
    tab->dispose();
}

TEST(TerminalTabShell, RunsShellOrBashAsArgumentZeroInTheAppDirectory) {
    QTemporaryDir home, work;
    EnvGuard env;
    env.set("HOME", home.path().toUtf8());  // no start-up files: a quick, quiet shell
    const QString oldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    for (const char* shell : {static_cast<const char*>(nullptr), "bash"}) {
        if (shell)
            env.set("SHELL", shell);
        else
            env.unset("SHELL");
        EXPECT_EQ(tab::TabSession::shellProgram(), "bash");
        auto tab = startTab();
        OutputRecorder out(tab.get());
        tab->writeToShell(QByteArray("echo \"A0=$0\"; echo \"WD=$(pwd -P)\"\n"));
        EXPECT_TRUE(out.waitForText("WD=/")) << out.data.toStdString();
        // an interactive, non-login shell: argument zero is the program text, no leading "-"
        EXPECT_TRUE(out.data.contains("A0=bash\r\n")) << out.data.toStdString();
        const QByteArray expectedDir = "WD=" + QDir(work.path()).canonicalPath().toUtf8() + "\r\n";
        EXPECT_TRUE(out.data.contains(expectedDir)) << out.data.toStdString();
        tab->dispose();
    }
    QDir::setCurrent(oldCwd);
}

TEST(TerminalTabShell, ReportsTheExitCodeOnANewLine) {
    QTemporaryDir dir;
    for (int code : {0, 3, 130}) {
        EnvGuard env;
        env.set("SHELL", writeScript(dir, "exit.sh",
                                     "printf 'last words'; exit " + QByteArray::number(code) + "\n")
                             .toUtf8());
        auto tab = startTab();
        ASSERT_TRUE(waitFor([&] { return tab->exitCode().has_value(); }));
        EXPECT_EQ(*tab->exitCode(), code);
        const QString text = screenText(*tab->terminal());
        EXPECT_EQ(text, QStringLiteral("last words\n[Process exited with code %1]").arg(code));
    }
}

TEST(TerminalTabShell, AHalfReceivedCharacterAtTheExitIsShownAsAReplacement) {
    // The shell ends in the middle of a UTF-8 sequence: what arrived of it is shown as U+FFFD
    // before the exit line, not dropped.
    struct Case {
        const char* label;
        QByteArray printed;  // printf's octal escapes
        QString shown;
    };
    const Case cases[] = {
        {"two of three bytes", "tail \\342\\234", QStringLiteral("tail \uFFFD")},
        {"a lead byte alone", "x\\303", QStringLiteral("x\uFFFD")},
        {"three of four bytes", "y\\360\\237\\230", QStringLiteral("y\uFFFD")},
        {"whole characters", "ok \\342\\234\\223", QStringLiteral("ok \u2713")},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        EnvGuard env;
        env.set("SHELL", writeScript(dir, "cut.sh", "printf '" + c.printed + "'\n").toUtf8());
        auto tab = startTab();
        ASSERT_TRUE(waitFor([&] { return tab->exitCode().has_value(); })) << c.label;
        EXPECT_EQ(screenText(*tab->terminal()), c.shown + "\n[Process exited with code 0]")
            << c.label;
    }
}

TEST(TerminalTabShell, TheEngineReadsRawBytesWhileCaptureReadsDecodedText) {
    // Latin-1 invoked into GR makes the byte 0xE9 an é on screen (and UTF-8 "é" after LS2R ends
    // it), while command capture collects the decoded text, where a stray 0xE9 is U+FFFD.
    QTemporaryDir dir;
    EnvGuard env;
    env.set("SHELL", writeScript(dir, "gr.sh",
                                 "printf '\\033-A\\033~\\351\\033}\\303\\251 \\351<'\n"
                                 "exec sleep 30\n")
                         .toUtf8());
    auto tab = startTab();
    ASSERT_TRUE(waitFor([&] { return screenText(*tab->terminal()).contains(QLatin1Char('<')); }));
    EXPECT_EQ(screenText(*tab->terminal()), QStringLiteral("\u00E9\u00E9 \uFFFD<"));
    // Decoded: ESC-A ESC~ U+FFFD ESC} é space U+FFFD < is 17 bytes; the raw output is 13.
    EXPECT_EQ(tab->capture().collectedBytes(), 17u);
    tab->dispose();
}

TEST(TerminalTabShell, DisposeSendsSigtermAndSuppressesTheExitLine) {
    EnvGuard env;
    env.set("SHELL", "/bin/cat");
    auto tab = startTab();
    const pid_t pid = tab->pty()->pid();
    ASSERT_GT(pid, 0);
    tab->handleChunk("kept\r\n");
    tab->dispose();
    EXPECT_TRUE(tab->isDisposed());
    ASSERT_TRUE(waitFor([&] { return tab->exitCode().has_value(); }));
    EXPECT_EQ(*tab->exitCode(), 128 + SIGTERM);
    // The exit line would have been written with the exit code, in the same turn.
    EXPECT_FALSE(screenText(*tab->terminal()).contains(QStringLiteral("[Process exited")));
    EXPECT_TRUE(screenText(*tab->terminal()).startsWith(QStringLiteral("kept")));
}

// A SHELL naming a program that is not installed leaves no window without a terminal: the tab
// says why and runs bash instead.
TEST(TerminalTabShell, AShellThatCannotStartIsReplacedByBash) {
    QTemporaryDir home;
    EnvGuard env;
    env.set("HOME", home.path().toUtf8());
    for (const char* missing : {"/nonexistent/zsh", "pellwyn-no-such-shell"}) {
        SCOPED_TRACE(missing);
        env.set("SHELL", missing);
        tab::TabStartResult r =
            tab::TabSession::create(nullptr, nullptr, QStringLiteral("Shell 1"));
        ASSERT_TRUE(r) << r.error.toStdString();
        const QString first = screenText(*r.tab->terminal()).section(QLatin1Char('\n'), 0, 0);
        const QString expected = QStringLiteral("Cannot start %1: ").arg(QLatin1String(missing));
        EXPECT_TRUE(first.startsWith(expected)) << first.toStdString();
        EXPECT_TRUE(first.endsWith(QStringLiteral("No such file or directory")) ||
                    first.endsWith(QStringLiteral("command not found")))
            << first.toStdString();
        OutputRecorder out(r.tab.get());
        r.tab->writeToShell(QByteArray("echo \"A0=$0\"\n"));
        EXPECT_TRUE(out.waitForText("A0=bash\r\n")) << out.data.toStdString();
        EXPECT_FALSE(r.tab->exitCode().has_value());
        r.tab->dispose();
    }
}

TEST(TerminalTabShell, TriesTheUsersShellThenBashThenSh) {
    struct Case {
        const char* shell;  // nullptr: SHELL unset
        std::vector<std::string> tried;
    };
    const std::vector<Case> cases = {
        {"/usr/bin/zsh", {"/usr/bin/zsh", "bash", "/bin/sh"}},
        {nullptr, {"bash", "/bin/sh"}},
        {"", {"bash", "/bin/sh"}},
        {"bash", {"bash", "/bin/sh"}},
        {"/bin/sh", {"/bin/sh", "bash"}},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        if (c.shell)
            env.set("SHELL", c.shell);
        else
            env.unset("SHELL");
        EXPECT_EQ(tab::TabSession::shellCandidates(), c.tried) << (c.shell ? c.shell : "unset");
    }
}

TEST(TerminalTabTitle, FollowsTitleEscapesExceptBlankOnes) {
    EnvGuard env;
    env.set("SHELL", "/bin/cat");
    auto tab = startTab(QStringLiteral("Shell 4"));
    int changes = 0;
    QObject::connect(tab.get(), &tab::TabSession::tabChanged, [&] { ++changes; });
    struct Case {
        const char* sequence;
        const char* title;
        int changes;
    };
    const Case cases[] = {
        {"\x1b]0;   \x07", "Shell 4", 0},                // only spaces: ignored
        {"\x1b]2;\t \x1b\\", "Shell 4", 0},              // white space of any kind
        {"\x1b]0; vim main.c \x07", " vim main.c ", 1},  // kept exactly as sent
        {"\x1b]2;build: ok\x1b\\", "build: ok", 2},
        {"\x1b]0;\x07", "build: ok", 2},  // empty
    };
    for (const Case& c : cases) {
        tab->handleChunk(c.sequence);
        EXPECT_EQ(tab->title(), QString::fromUtf8(c.title)) << c.sequence;
        EXPECT_EQ(changes, c.changes) << c.sequence;
    }
}

TEST(TerminalTabActivity, MarksAnInactiveTabOnceUntilSeen) {
    EnvGuard env;
    env.set("SHELL", "/bin/cat");
    auto tab = startTab();
    int changes = 0;
    QObject::connect(tab.get(), &tab::TabSession::tabChanged, [&] { ++changes; });

    tab->handleChunk("while active\r\n");
    EXPECT_FALSE(tab->hasActivity());
    EXPECT_EQ(changes, 0);

    tab->setActive(false);
    OutputRecorder out(tab.get());
    tab->writeToShell(QByteArray("one\n"));
    ASSERT_TRUE(out.waitForText("one"));
    tab->writeToShell(QByteArray("two\n"));
    // The terminal's echo and cat's copy: several output chunks.
    ASSERT_TRUE(waitFor([&] { return out.data.count("two") == 2; })) << out.data.toStdString();
    EXPECT_TRUE(tab->hasActivity());
    EXPECT_EQ(changes, 1);

    // Seen (the window clears the mark), then inactive again: one more mark.
    tab->setActive(true);
    tab->setActive(false);
    tab->handleChunk("x");
    tab->handleChunk("y");
    EXPECT_TRUE(tab->hasActivity());
    EXPECT_EQ(changes, 2);
}

TEST(TerminalTabClipboard, ProgramsMaySetTheClipboardButNotReadIt) {
    EnvGuard env;
    env.set("SHELL", test::dataFile("echo_bytes.py").toUtf8());
    auto tab = startTab();
    OutputRecorder out(tab.get());
    ASSERT_TRUE(out.waitForText("ready"));
    QGuiApplication::clipboard()->setText(QStringLiteral("secret"));
    tab->handleChunk("\x1b]52;c;aGVsbG8gd29ybGQ=\x07");  // OSC 52 write of "hello world"
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello world"));
    QGuiApplication::clipboard()->setText(QStringLiteral("secret"));
    tab->handleChunk("\x1b]52;c;?\x07");  // a read request: no answer reaches the program
    tab->writeToShell(QByteArray("end"));
    ASSERT_TRUE(out.waitForText("b'end'"));
    EXPECT_FALSE(out.data.contains("52;")) << out.data.toStdString();
    EXPECT_FALSE(out.data.contains("c2VjcmV0")) << out.data.toStdString();
}

TEST(TerminalTabResize, ResizesEngineAndPseudoTerminal) {
    EnvGuard env;
    env.set("SHELL", test::dataFile("echo_bytes.py").toUtf8());
    auto tab = startTab();
    OutputRecorder out(tab.get());
    ASSERT_TRUE(out.waitForText("size 24 80"));
    EXPECT_EQ(tab->terminal()->columns(), 80);
    EXPECT_EQ(tab->terminal()->rows(), 24);
    tab->resize(100, 30);
    EXPECT_EQ(tab->terminal()->columns(), 100);
    EXPECT_EQ(tab->terminal()->rows(), 30);
    EXPECT_TRUE(out.waitForText("size 30 100"));
}

}  // namespace
}  // namespace pellwyn
