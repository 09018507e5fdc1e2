#pragma once
// Pseudo-terminal launcher: runs one program on a new pseudo-terminal and streams its output
// through the Qt event loop. UI-free (Qt Core only) and portable to macOS (POSIX only).
//
// Output is read by a thread of the session's own, so the child and the kernel keep writing
// while the UI thread handles earlier output; it reaches the UI thread in bounded slices and a
// bounded amount per event-loop turn, so a child that floods output never starves the rest of
// the UI (the output a key asked for goes before other terminals' floods), and at most a bounded
// amount waits in memory. Writes are queued and flushed without
// blocking. All signals are emitted on the thread that started the session.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <csignal>

#include "pty_like.h"

namespace pellwyn::pty {

struct PtyOptions {
    std::string program;  // looked up in the given environment's PATH if it has no '/'
    std::vector<std::string> arguments;           // argv[1..]
    std::string argv0;                            // argv[0]; empty means `program` as given
    std::optional<std::string> workingDirectory;  // unset: inherit the caller's directory
    std::vector<std::string> environment;         // the complete child environment, "NAME=value"
    int columns = 80;
    int rows = 24;
};

class Pty;
class DeliveryTurns;

// A program that cannot be started is an error value, never an exception.
struct PtyStartResult {
    std::unique_ptr<Pty> pty;  // null on failure
    QString error;             // why it failed, for the user
    explicit operator bool() const { return pty != nullptr; }
};

class Pty : public PtyLike {
    Q_OBJECT
  public:
    // With a parent, the caller releases the returned pointer and the parent owns the session.
    static PtyStartResult start(const PtyOptions& options, QObject* parent = nullptr);
    // Closes the descriptors (the terminal hangs up) and sends SIGHUP to everything the child
    // started (see terminate()); what is still alive 2 s later gets SIGKILL, and the child is
    // reaped, now or in the background.
    ~Pty() override;

    pid_t pid() const override;
    bool isRunning() const override;
    std::optional<int> exitCode() const;  // set once exited(); death by signal N is 128+N

    void write(const QByteArray& bytes) override;  // queued, never blocks
    void write(std::string_view bytes) override;
    void resize(int columns, int rows) override;  // TIOCSWINSZ; the child receives SIGWINCH
    // Sends the signal to everything the child started: its process group and, where the
    // process table can be read (Linux), every process of its session, so the jobs of an
    // interactive shell too; stopped ones are continued to see it.
    void terminate(int signal = SIGTERM) override;
    // Stops handing on and reading the child's output until resumed: the pty's buffer fills and
    // the child's writes wait (flow control, nothing is lost). The child's exit is still
    // noticed; what it left goes out, then exited().
    void setReadingPaused(bool paused) override;
    bool isReadingPaused() const override;
    // The terminal's foreground process group (tcgetpgrp on the master), -1 when unknown or
    // after the child exited. The child leads its own session, so its group is its pid.
    pid_t foregroundProcessGroup() const;
    bool foregroundIsOwn() const override;
    // Canonical mode off on the terminal (tcgetattr on the master); true when it cannot be read.
    bool lineEditorActive() const override;

    // Children of destroyed sessions that have not been reaped yet (they are waited for in the
    // background and killed if they outlive a grace period).
    static int pendingReaps();

    // Output read from the pty that has not been handed on yet.
    qsizetype pendingBytes() const;

    // output() and exited() (see PtyLike): the child's output in bounded slices, then its exit.
    // All ptys together hand over at most this much output per event-loop turn (and for at most
    // a few milliseconds), in turn; one written to since its last output goes first.
    static constexpr qsizetype kDeliverBytesPerTurn = 256 * 1024;

  private:
    Pty();
    friend class DeliveryTurns;
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace pellwyn::pty
