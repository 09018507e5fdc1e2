#pragma once
// Helpers for the application's widget tests: waiting on the event loop, environment changes
// that are undone afterwards, and reading what a terminal shows or what reached its shell.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/tab/tab_view.h"
#include "app/terminal_view.h"
#include "core/pty/pty_like.h"
#include "core/terminal/terminal.h"
#include "support/event_loop_support.h"

namespace pellwyn::test {

using testsupport::EnvGuard;
using testsupport::spin;
using testsupport::waitFor;

inline QString dataFile(const char* name) {
    return QStringLiteral(PELLWYN_TEST_DATA_DIR "/") + QString::fromLatin1(name);
}

// What the terminal shows, scrollback included: lines without trailing blanks, joined with "\n"
// except where a line wrapped onto the next.
inline QString screenText(const term::Terminal& t) {
    QString out;
    for (int i = 0; i < t.lineCount(); ++i) {
        const term::LineRef line = t.line(i);
        std::u32string chars;
        for (int c = 0; c < line.columns; ++c)
            if (!(line.cells[c].attrs & term::kWideTrail))
                chars.push_back(line.cells[c].ch ? line.cells[c].ch : U' ');
        QString text = QString::fromUcs4(chars.data(), qsizetype(chars.size()));
        if (!line.wrapped) {
            while (text.endsWith(QLatin1Char(' '))) text.chop(1);
        }
        out += text;
        if (!line.wrapped) out += QLatin1Char('\n');
    }
    while (out.endsWith(QLatin1Char('\n'))) out.chop(1);
    return out;
}

// Reads back one line of the stand-in shell's report (a Python bytes literal, b'...').
inline QByteArray decodeRepr(const QByteArray& line) {
    QByteArray out;
    const char quote = line.size() > 1 ? line[1] : '\'';
    const QByteArray body = line.mid(2, line.lastIndexOf(quote) - 2);
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c != '\\' || i + 1 >= body.size()) {
            out += c;
            continue;
        }
        const char e = body[++i];
        if (e == 'x' && i + 2 < body.size() + 1) {
            out += char(body.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else if (e == 't')
            out += '\t';
        else if (e == 'n')
            out += '\n';
        else if (e == 'r')
            out += '\r';
        else
            out += e;  // \\ \' \"
    }
    return out;
}

// Everything a tab's shell printed, as raw bytes.
class OutputRecorder {
  public:
    explicit OutputRecorder(tab::TabSession* tab) {
        QObject::connect(tab->pty(), &pty::PtyLike::output, &context_,
                         [this](const QByteArray& bytes) { data += bytes; });
    }
    bool waitForText(const QByteArray& text, int timeoutMs = 10000) {
        return waitFor([&] { return data.contains(text); }, timeoutMs);
    }
    QByteArray data;

  private:
    QObject context_;
};

// An in-process stand-in for the shell's pseudo-terminal: it keeps what the tab writes and what
// size it sets, and the test plays the program's side with feed() and exit(). No process runs.
class FakePty : public pty::PtyLike {
  public:
    QByteArray written;  // everything the tab sent, in order
    QSize size;          // columns x rows, as last set
    QList<int> signalsSent;
    // What the prompt rule asks of the terminal: the shell holds its foreground (false: a job
    // such as vim or cat does), and reads keys through its own line editor (false: `read`).
    bool ownForeground = true;
    bool lineEditor = true;

    pid_t pid() const override { return 0; }
    bool foregroundIsOwn() const override { return ownForeground; }
    bool lineEditorActive() const override { return lineEditor; }
    bool isRunning() const override { return _running; }
    void write(const QByteArray& bytes) override { written += bytes; }
    void write(std::string_view bytes) override {
        written.append(bytes.data(), qsizetype(bytes.size()));
    }
    void resize(int columns, int rows) override { size = QSize(columns, rows); }
    void terminate(int signal) override { signalsSent << signal; }
    void setReadingPaused(bool paused) override { _paused = paused; }
    bool isReadingPaused() const override { return _paused; }

    // The program prints `bytes`; the program exits.
    void feed(const QByteArray& bytes) { emit output(bytes); }
    void exit(int exitCode) {
        _running = false;
        emit exited(exitCode);
    }

  private:
    bool _running = true;
    bool _paused = false;
};

// A tab shown in a host window of its own, as the tab tests use it: the session, its view and
// what its shell printed. The shell is $SHELL as the test set it. Going away, it ends the shell
// and takes the view down before the session.
class HostedTab {
  public:
    std::unique_ptr<tab::TabSession> data;
    std::unique_ptr<OutputRecorder> out;
    std::unique_ptr<QWidget> host;
    tab::TabView* tab = nullptr;

    // Set by openOnFake: the tab's stand-in pseudo-terminal (owned by the tab).
    FakePty* fake = nullptr;

    // Starts the tab and shows it at this size; the launcher's error when no shell started.
    QString open(ai::AiService* aiService, store::BufferStore* bufferStore, QSize size,
                 const tab::TabSession::Options& options = {}) {
        tab::TabStartResult r =
            tab::TabSession::create(aiService, bufferStore, QStringLiteral("Shell 1"), options);
        if (!r) return r.error.isEmpty() ? QStringLiteral("no tab") : r.error;
        data = std::move(r.tab);
        out = std::make_unique<OutputRecorder>(data.get());
        host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        tab = new tab::TabView(data.get(), 12, host.get());
        layout->addWidget(tab);
        host->resize(size);
        host->show();
        return {};
    }

    // The same over a FakePty instead of a shell: for tests that need only bytes in and out.
    QString openOnFake(ai::AiService* aiService, store::BufferStore* bufferStore, QSize size) {
        tab::TabSession::Options options;
        options.launcher = [this](const pty::PtyOptions&, QString&) {
            auto stand = std::make_unique<FakePty>();
            fake = stand.get();
            return std::unique_ptr<pty::PtyLike>(std::move(stand));
        };
        return open(aiService, bufferStore, size, options);
    }

    ~HostedTab() {
        if (data) data->dispose();
        host.reset();
    }

    // The bytes the program received since the last call, in order: what the FakePty was given,
    // or what the stand-in shell (data/echo_bytes.py, which prints "ready" and then one line for
    // each read) reported.
    QByteArray fresh() {
        if (fake) {
            QByteArray result = fake->written.mid(_consumed);
            _consumed = fake->written.size();
            return result;
        }
        QByteArray all;
        const QByteArray reports = out->data.mid(out->data.indexOf("ready\r\n"));
        for (const QByteArray& line : reports.left(reports.lastIndexOf('\n') + 1).split('\n'))
            if (line.startsWith("b'") || line.startsWith("b\"")) all += decodeRepr(line.trimmed());
        QByteArray result = all.mid(_consumed);
        _consumed = all.size();
        return result;
    }
    // Waits until the stand-in shell has received `bytes`; returns everything received meanwhile.
    QByteArray waitReceived(const QByteArray& bytes) {
        QByteArray got;
        waitFor([&] {
            got += fresh();
            return got.contains(bytes);
        });
        return got;
    }

  private:
    qsizetype _consumed = 0;
};

}  // namespace pellwyn::test
