// Command capture and directory tracking fed by real shells on a pseudo-terminal, wired the way a
// terminal tab wires them: every decoded chunk goes to the capture, then to prompt detection; the
// typed line is announced on Enter; the shell's exit flushes with its code.
#include "core/capture/command_capture.h"
#include "core/capture/cwd_detector.h"
#include "core/capture/cwd_poller.h"
#include "core/pty/pty.h"
#include "core/text/utf8_decoder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "qt_print.h"

#include <memory>
#include <string>
#include <vector>

namespace pellwyn::capture {
namespace {

using pty::Pty;
using pty::PtyOptions;
using pty::PtyStartResult;

class MiniTab {
  public:
    MiniTab(const PtyOptions& options, CommandCapture::Options captureOptions,
            const QString& home = QString())
        : detector([home] {
              return CwdEnvironment{home, QStringLiteral("tester")};
          }),
          capture([this](CapturedRecord r) { records.push_back(std::move(r)); },
                  [this] {
                      return CaptureContext{cwd, sessionId};
                  },
                  captureOptions),
          poller(
              [this]() -> std::optional<qint64> {
                  if (!pty || !pty->isRunning()) return std::nullopt;
                  return pty->pid();
              },
              [this](const QString& directory) {
                  polled = directory;
                  applyCwdChange(
                      cwdChangeFromPoll(directory, title, cwd), title, cwd, [this] { ++changed; },
                      [this](const QString&) { ++cwdChanged; });
              },
              CwdPoller::Options{100, 500}) {
        PtyStartResult started = Pty::start(options);
        error = started.error;
        pty = std::move(started.pty);
        if (!pty) return;
        QObject::connect(pty.get(), &Pty::output, pty.get(),
                         [this](const QByteArray& bytes) { onOutput(bytes); });
        QObject::connect(pty.get(), &Pty::exited, pty.get(), [this](int code) {
            exitCode = code;
            capture.flushBuffer(code);
        });
        poller.start();
    }

    void onOutput(const QByteArray& bytes) {
        chunk.clear();
        decoder.decode(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                       chunk);
        if (chunk.empty()) return;
        seen += chunk;
        capture.captureOutput(chunk);
        if (const auto prompt = detector.detect(chunk)) {
            applyCwdChange(
                cwdChangeFromPrompt(*prompt, title, cwd), title, cwd, [this] { ++changed; },
                [this](const QString&) { ++cwdChanged; }, [this] { poller.pollNow(); });
        }
    }

    void type(const std::string& line) {
        capture.commandEntered(QString::fromStdString(line));
        pty->write(line + "\r");
    }

    bool waitForRecords(std::size_t n, int ms = 15000) {
        return QTest::qWaitFor([&] { return records.size() >= n; }, ms);
    }

    QString title = QStringLiteral("Shell 1");
    QString cwd;
    std::optional<qint64> sessionId = 3;
    int changed = 0;
    int cwdChanged = 0;
    QString polled;
    std::optional<int> exitCode;
    std::vector<CapturedRecord> records;
    std::string seen;
    QString error;

    CwdDetector detector;
    CommandCapture capture;
    CwdPoller poller;
    text::Utf8Decoder decoder;
    std::string chunk;
    std::unique_ptr<Pty> pty;
};

PtyOptions bashIn(const QString& home) {
    PtyOptions o;
    o.program = "bash";
    o.arguments = {"--norc", "--noprofile", "-i"};
    o.workingDirectory = home.toStdString();
    o.environment = {
        "TERM=xterm-256color",        "LANG=C.UTF-8",
        "HOME=" + home.toStdString(), "PATH=" + qEnvironmentVariable("PATH").toStdString(),
        "PS1=tester@box \\w $ ",      "HISTFILE=/dev/null"};
    return o;
}

std::string text(const CapturedRecord& r) {
    return r.output().toStdString();
}

TEST(CapturePtyTest, RealBashOneRecordPerCommand) {
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath("sub"));
    QFile marker(home.filePath("sub/marker.txt"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();

    MiniTab tab(bashIn(home.path()), {}, home.path());
    ASSERT_TRUE(tab.pty) << tab.error.toStdString();
    ASSERT_TRUE(tab.waitForRecords(1)) << tab.seen;
    const CapturedRecord& startup = tab.records[0];
    EXPECT_EQ(startup.command, QString());
    EXPECT_TRUE(startup.output().endsWith("tester@box ~ $ ")) << text(startup);
    EXPECT_EQ(startup.sessionId, std::optional<qint64>(3));
    EXPECT_EQ(tab.cwd, home.path());  // the prompt's "~"
    EXPECT_EQ(tab.title, QStringLiteral("~"));

    struct Step {
        std::string line;
        std::string expect;  // somewhere in the output
    };
    const std::vector<Step> steps = {{"cd sub", "cd sub"},
                                     {"ls", "marker.txt"},
                                     {"false", "false"},
                                     {"echo hi", "hi\r\n"},
                                     {"", ""}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        const std::size_t before = tab.records.size();
        tab.type(step.line);
        ASSERT_TRUE(tab.waitForRecords(before + 1)) << tab.seen;
        const CapturedRecord& r = tab.records[before];
        EXPECT_EQ(r.command.toStdString(), step.line);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(text(r).find(step.expect), std::string::npos) << text(r);
        EXPECT_TRUE(r.output().endsWith("tester@box ~/sub $ ")) << text(r);
        EXPECT_TRUE(r.startTime.isValid());
    }
    // The record of "cd" is flushed before its prompt is scanned, so it carries the directory
    // it was typed in; the following ones carry the new one.
    EXPECT_EQ(tab.records[1].cwd, home.path());
    EXPECT_EQ(tab.records[2].cwd, home.path() + "/sub");
    EXPECT_EQ(tab.cwd, home.path() + "/sub");
    EXPECT_EQ(tab.title, QStringLiteral("sub"));
    // Two prompts in a row: the empty line's record holds no command text, only the prompt.
    EXPECT_EQ(tab.records.back().output().count("tester@box"), 1);

    // Start times: each record starts at the prompt before it.
    for (std::size_t i = 2; i < tab.records.size(); ++i)
        EXPECT_LE(tab.records[i - 1].startTime, tab.records[i].startTime);

    // The process table agrees with the prompt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.polled.isEmpty(); }, 10000));
    EXPECT_EQ(tab.polled, QDir(home.filePath("sub")).canonicalPath());

    const std::size_t before = tab.records.size();
    tab.type("exit 3");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.exitCode.has_value(); }, 10000));
    EXPECT_EQ(*tab.exitCode, 3);
    ASSERT_EQ(tab.records.size(), before + 1);
    EXPECT_EQ(tab.records.back().command, QStringLiteral("exit 3"));
    EXPECT_EQ(tab.records.back().exitCode, 3);
    EXPECT_NE(text(tab.records.back()).find("exit"), std::string::npos);

    // After the exit nothing more is stored, and polls find no shell.
    tab.capture.dispose();
    EXPECT_EQ(tab.records.size(), before + 1);
    const int polls = tab.poller.pollsStarted();
    QTest::qWait(700);
    EXPECT_EQ(tab.poller.pollsStarted(), polls);
}

TEST(CapturePtyTest, RealBashClosedMidCommandStoresPartialOutputWithZero) {
    QTemporaryDir home;
    MiniTab tab(bashIn(home.path()), {}, home.path());
    ASSERT_TRUE(tab.pty) << tab.error.toStdString();
    ASSERT_TRUE(tab.waitForRecords(1)) << tab.seen;
    tab.type("echo started; sleep 30");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return tab.seen.find("started\r\n") != std::string::npos; }, 10000));
    tab.capture.dispose();
    ASSERT_EQ(tab.records.size(), 2u);
    EXPECT_EQ(tab.records[1].command, QStringLiteral("echo started; sleep 30"));
    EXPECT_EQ(tab.records[1].exitCode, 0);
    EXPECT_TRUE(tab.records[1].output().contains("started\r\n"));
    EXPECT_FALSE(tab.records[1].output().contains("exited"));
    tab.pty->terminate(SIGHUP);
}

TEST(CapturePtyTest, FakeShellPausesStayInTheRecordOfTheirCommand) {
    // A small shell stand-in: start-up text, a prompt, a command whose output comes in two pieces
    // with a pause between them, the next prompt, and an exit with code 5. The terminal does not
    // echo; the stand-in prints each line it reads together with that line's output, so a piece
    // never reaches the capture apart from the text it belongs with. Each pause lasts until the
    // test has seen the idle timer fire and types an empty line.
    PtyOptions o;
    o.program = "sh";
    o.arguments = {"-c",
                   "stty -echo; printf 'booting\\nu@h ~ %% '; read line;"
                   "printf '%s\\npiece one\\n' \"$line\"; read go; printf 'piece two\\n'; read go;"
                   "printf 'u@h ~ %% '; read line; printf '%s\\nbye\\n' \"$line\"; exit 5"};
    o.environment = {"PATH=" + qEnvironmentVariable("PATH").toStdString(), "LANG=C.UTF-8"};
    // The output and the exit that follows it must not be taken for a pause: the idle period is
    // long next to the time between them, and nothing else waits for it to pass.
    MiniTab tab(o, CommandCapture::Options{1000, CommandCapture::kDefaultOutputLimitBytes, {}});
    ASSERT_TRUE(tab.pty) << tab.error.toStdString();
    ASSERT_TRUE(tab.waitForRecords(1)) << tab.seen;
    auto pausedAfter = [&](const char* text) {
        return QTest::qWaitFor(
            [&] {
                return tab.seen.find(text) != std::string::npos && !tab.capture.idleTimerActive();
            },
            15000);
    };
    tab.type("run");
    ASSERT_TRUE(pausedAfter("piece one")) << tab.seen;
    tab.pty->write(std::string_view("\r"));
    ASSERT_TRUE(pausedAfter("piece two")) << tab.seen;
    EXPECT_EQ(tab.records.size(), 1u) << "a pause does not cut the command's record";
    tab.pty->write(std::string_view("\r"));
    ASSERT_TRUE(tab.waitForRecords(2)) << tab.seen;  // the prompt
    tab.type("quit");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.exitCode.has_value(); }, 10000));

    ASSERT_EQ(tab.records.size(), 3u);
    const auto& r = tab.records;
    EXPECT_EQ(text(r[0]), "booting\r\nu@h ~ % ");
    EXPECT_EQ(r[1].command, QStringLiteral("run"));
    EXPECT_EQ(text(r[1]), "run\r\npiece one\r\npiece two\r\nu@h ~ % ");
    EXPECT_EQ(r[2].command, QStringLiteral("quit"));
    EXPECT_EQ(text(r[2]), "quit\r\nbye\r\n");
    EXPECT_EQ(r[2].exitCode, 5);
    for (int i : {0, 1}) EXPECT_EQ(r[i].exitCode, 0);
    EXPECT_GT(r[2].startTime, r[1].startTime);
}

}  // namespace
}  // namespace pellwyn::capture
