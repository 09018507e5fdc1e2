#pragma once
// What a terminal session needs of the program on its terminal: bytes in, output and the exit
// out, the terminal's size and signals. Pty is the real one (a child process on a
// pseudo-terminal); tests that need only bytes in and out put an in-process stand-in in its place.

#include <QByteArray>
#include <QObject>

#include <string_view>

#include <sys/types.h>
#include <csignal>

namespace pellwyn::pty {

class PtyLike : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    virtual pid_t pid() const = 0;  // 0 when no process stands behind it
    virtual bool isRunning() const = 0;
    virtual void write(const QByteArray& bytes) = 0;
    virtual void write(std::string_view bytes) = 0;
    virtual void resize(int columns, int rows) = 0;
    virtual void terminate(int signal = SIGTERM) = 0;
    virtual void setReadingPaused(bool paused) = 0;
    virtual bool isReadingPaused() const = 0;
    // Whether the program started on the terminal owns its foreground: true while an
    // interactive shell waits at its prompt or runs a builtin, false while a job it started
    // (vim, cat, ssh, python) has the terminal. Stand-ins without a process group say true.
    virtual bool foregroundIsOwn() const { return true; }
    // Whether the program reads keys one at a time (a line editor: readline, zle, fish's own)
    // rather than through the terminal's canonical mode, where the line discipline collects a
    // line for it (`read`, cat, a shell without a line editor). Stand-ins say true.
    virtual bool lineEditorActive() const { return true; }

  signals:
    void output(const QByteArray& bytes);  // one bounded slice of the program's output
    void exited(int exitCode);             // after the last output slice
};

}  // namespace pellwyn::pty
