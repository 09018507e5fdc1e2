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

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/event_loop_support.h"
#include "terminal/terminal.h"
#include "terminal_tab.h"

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
    explicit OutputRecorder(TerminalTabData* tab) {
        QObject::connect(tab->pty.get(), &pty::Pty::output, &context_,
                         [this](const QByteArray& bytes) { data += bytes; });
    }
    bool waitForText(const QByteArray& text, int timeoutMs = 10000) {
        return waitFor([&] { return data.contains(text); }, timeoutMs);
    }
    QByteArray data;

  private:
    QObject context_;
};

}  // namespace pellwyn::test
