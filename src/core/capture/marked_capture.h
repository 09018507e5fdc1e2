#pragma once
// Command capture for a shell that marks its prompts and commands (OSC 133): a record is exactly
// one command. Its text is the command line as the shell echoed it (between the B and C marks),
// its output what came between C and D, its exit code D's status, its start C's time and its
// duration C to D, however long the command pauses. A prompt with nothing entered makes no record.
//
// The tab routes output here while the marks are active: commandStarted() at C, output() for the
// bytes up to D, commandFinished() at D. Output outside a command (the prompt, the line being
// typed) is not recorded. A record keeps its first and its last `outputLimitBytes` of output, as
// the heuristic capture does.
//
// UI-free (Qt Core only).

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "core/capture/command_capture.h"

namespace pellwyn::capture {

class MarkedCapture {
  public:
    using Sink = CommandCapture::Sink;
    using ContextProvider = CommandCapture::ContextProvider;
    using Clock = CommandCapture::Clock;

    struct Options {
        std::size_t outputLimitBytes = CommandCapture::kDefaultOutputLimitBytes;
        Clock clock;  // unset: the local wall-clock time
    };

    MarkedCapture(Sink sink, ContextProvider context, Options options);
    MarkedCapture(const MarkedCapture&) = delete;
    MarkedCapture& operator=(const MarkedCapture&) = delete;

    // C: the command line `commandText` was accepted and runs from now on. A command still
    // running (its D never came) is stored first, with exit code 0.
    void commandStarted(const QString& commandText);
    // Output of the running command (UTF-8, escapes included); ignored while none runs.
    void output(std::string_view bytes);
    // D: the running command ended with this status (none sent: 0). Stores its record; returns
    // whether one was stored.
    bool commandFinished(std::optional<int> exitCode);
    // The marks stopped, the shell exited or the tab closes: the running command, if any, is
    // stored with `exitCode` and the duration so far.
    bool finishRunning(int exitCode) { return commandFinished(exitCode); }

    bool running() const { return _running; }
    std::optional<QDateTime> commandStart() const {
        return _running ? std::optional<QDateTime>(_start) : std::nullopt;
    }
    std::size_t collectedBytes() const { return std::size_t(_collected); }

  private:
    QDateTime _now() const;

    Sink _sink;
    ContextProvider _context;
    Options _options;
    bool _running = false;
    QString _command;
    QDateTime _start;
    QByteArray _head;
    QByteArray _tail;  // the last bytes past the head; trimmed back to the bound as it grows
    qint64 _collected = 0;
};

}  // namespace pellwyn::capture
