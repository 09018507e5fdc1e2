#pragma once
// Command capture for one terminal tab: cuts the shell's output at prompts into history records.
//
// Every decoded output chunk is appended to a collection. A chunk whose last visible character
// is one of "$", "#", "%" or ">" is taken for a prompt: the collection (echo of the command line,
// the command's output and the new prompt) is handed to the sink as one record and the prompt's
// time becomes the start time of the next record. Five seconds without output also flush what is
// collected, keeping the start time, so a long-running command yields several records that share
// it. The tab flushes with the shell's exit code when the shell ends and with 0 when it is closed.
//
// The collection is bounded: once it passes `maxCollectedBytes` it is flushed as a record of its
// own (exit code 0, same start time, exactly like an idle flush), so a command that prints without
// pause and without a prompt-like chunk end keeps memory flat. Collections that hold only white
// space are never stored on their own; they become the beginning of the next record.
//
// UI-free (Qt Core only); everything runs on the thread that owns the object.

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>
#include <QTimer>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pellwyn {

// One finished stretch of shell output, in the form the history store's saveBuffer takes it.
struct CapturedRecord {
    QString command;  // the command line typed before it, or ""
    // The collected text exactly as received (UTF-8), escapes included, in pieces of at most
    // kOutputPieceBytes to be joined in order. Pieces of one size are what the allocator hands
    // out again once the store has freed them, so a flood of large records does not make this
    // thread fault in fresh memory for every record.
    QByteArrayList outputPieces;
    int exitCode = 0;                 // 0, or the shell's exit code for the flush at its exit
    QDateTime startTime;              // the prompt that began it, or the flush time before any
    QString cwd;                      // the tab's directory at the flush, "" while unknown
    std::optional<qint64> sessionId;  // the tab's session row, none until the window made it

    static constexpr qsizetype kOutputPieceBytes = 64 * 1024;

    QByteArray output() const { return outputPieces.join(); }
};

// What the tab knows at the moment of a flush.
struct CaptureContext {
    QString cwd;
    std::optional<qint64> sessionId;
};

class CommandCapture {
  public:
    // Receives each record; the tab forwards it to BufferStore::saveBuffer without waiting.
    using Sink = std::function<void(CapturedRecord)>;
    using ContextProvider = std::function<CaptureContext()>;
    using Clock = std::function<QDateTime()>;

    static constexpr int kIdleFlushMs = 5000;
    static constexpr std::size_t kMaxCollectedBytes = 8u * 1024u * 1024u;

    struct Options {
        int idleFlushMs = kIdleFlushMs;
        std::size_t maxCollectedBytes = kMaxCollectedBytes;
        Clock clock;  // unset: the local wall-clock time
    };

    CommandCapture(Sink sink, ContextProvider context);
    CommandCapture(Sink sink, ContextProvider context, Options options);
    CommandCapture(const CommandCapture&) = delete;
    CommandCapture& operator=(const CommandCapture&) = delete;

    // One decoded output chunk (UTF-8): collect it, flush at a prompt, restart the idle timer.
    void captureOutput(std::string_view chunk);

    // True when the chunk, without its trailing white space, ends in "$", "#", "%" or ">".
    static bool looksLikePrompt(std::string_view chunk);

    // Hands the collection to the sink with `exitCode` and empties it. A collection that is
    // empty or white space only stays as it is and nothing is stored. Returns whether a record
    // was stored.
    bool flushBuffer(int exitCode);

    // The command line the user sent to the shell with Enter (the current line at that moment).
    // The next record flushed carries it; further lines entered before that flush are ignored,
    // since the record starts with the echo of the first one.
    void commandEntered(const QString& commandLine);

    // The tab is going away: the idle timer stops for good and the collection is flushed with 0.
    // Output that still arrives is collected and flushed at prompts, but never by the timer.
    void dispose();

    std::optional<QDateTime> commandStart() const { return _commandStart; }
    std::size_t collectedBytes() const { return static_cast<std::size_t>(_collected); }
    // Bytes of memory the collection holds (its pieces go with the record at a flush).
    std::size_t heldCapacity() const;
    // Memory kept for reuse: pieces handed out with records (reused once the store is done with
    // them) and the memory of short last pieces. Given back after a pause and at disposal.
    std::size_t spareBytes() const;
    // Gives the spares back now (the window does so once all output has paused).
    void releaseSpares();

    // Pieces kept for reuse at most (8 MiB), and how many of the oldest are tried for a new one.
    static constexpr std::size_t kMaxSpares = 128;
    static constexpr std::size_t kSparesLookedAt = 4;
    bool idleTimerActive() const { return _flushTimer.isActive(); }
    int idleRemainingMs() const { return _flushTimer.remainingTime(); }

  private:
    void _append(std::string_view chunk);
    QByteArray _newPiece();
    void _keepSpares(QByteArrayList& pieces);
    void _keepWhiteSpaceTail();
    void _onIdle();
    QDateTime _now() const;

    Sink _sink;
    ContextProvider _context;
    Options _options;

    // The collection, as UTF-8 in pieces of CapturedRecord::kOutputPieceBytes: appending a chunk
    // is its one copy, and a flush hands the pieces over as they are (the store works on UTF-8
    // too, so nothing is converted or copied again on this thread). Nothing grows by copying.
    QByteArrayList _outputBuffer;
    qsizetype _collected = 0;
    // Full-size pieces for reuse, oldest first. A piece handed out with a record is reused only
    // once the record's other owners (the store) have let go of it, so allocating and faulting in
    // fresh memory for every record of a flood is avoided.
    std::deque<QByteArray> _spares;
    bool _hasVisible = false;  // the collection holds a character that is not white space
    std::optional<QDateTime> _commandStart;
    std::optional<QString> _pendingCommand;
    bool _disposed = false;
    QTimer _flushTimer;
};

}  // namespace pellwyn
