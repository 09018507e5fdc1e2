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

#include "core/pty/delivery_turns.h"
#include "core/pty/pty_like.h"
#include "core/pty/pty_options.h"

namespace pellwyn::pty {

class Pty;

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
    // Closes the descriptors (the terminal hangs up) and returns at once: in the background,
    // everything the child started gets SIGHUP (see terminate()), what is still alive 2 s later
    // SIGKILL, and the child is reaped.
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

    // Destroyed sessions whose child has not been reaped yet or whose processes are still
    // alive (they are waited for in the background and killed if they outlive a grace period).
    static int pendingReaps();

    // Output read from the pty that has not been handed on yet.
    qsizetype pendingBytes() const;

    // output() and exited() (see PtyLike): the child's output in bounded slices, then its exit.
    // All ptys together hand over at most this much output per event-loop turn (and for at most
    // a few milliseconds), in turn; one written to since its last output goes first.
    static constexpr qsizetype kDeliverBytesPerTurn = detail::DeliveryTurns::kBytesPerTurn;

  private:
    Pty();
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace pellwyn::pty
