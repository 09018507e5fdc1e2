#pragma once
// Command capture for one terminal tab: cuts the shell's output at prompts into history records.
//
// Every decoded output chunk is appended to a collection. A chunk whose last visible character
// is one of "$", "#", "%" or ">" may be a prompt: when no further output follows within
// `promptSettleMs` (a real prompt waits for the user), the collection (echo of the command line,
// the command's output and the new prompt) is handed to the sink as one record, and the prompt
// chunk's time becomes the start time of the next record. Output that goes on at once (an HTML
// file whose chunks end in ">") stays in the same record. A command's record starts when the
// command is entered and carries the directory and session of that moment; a command that pauses
// keeps its record open until its prompt (five seconds without output flush only output that
// belongs to no command). When the command was entered at a prompt, what the line editor wrote
// before the line break of Enter (lines erased or interrupted, the prompt drawn again) is replaced
// by the line as entered. The tab flushes with the shell's exit code when the shell ends and with
// 0 when it is closed.
//
// A record keeps a bounded amount of output: its first `outputLimitBytes` and its last
// `outputLimitBytes`, with one line between them saying how many bytes were left out. The
// collection is a head buffer and a tail ring of that size, so a flood of any length holds at
// most twice the bound in memory and becomes one record at the next prompt (or idle flush). A
// bound of 0 keeps no output at all: records carry only their command. Collections that hold only
// white space are never stored on their own; they become the beginning of the next record. The
// same holds, while no command line has been sent since the last prompt, for what the shell's line
// editor writes: once input was sent, the echo of a line being typed (which may end in "$" or ">"),
// erased or interrupted; and the prompt drawn again (after a change of the window's size), alone or
// with the typed line. The idle flush waits for these as well, not for other output.
//
// UI-free (Qt Core only); everything runs on the thread that owns the object.

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace pellwyn::capture {

namespace detail {
// The lines of `text` as they read on the screen: escape sequences and other control characters
// left out, tabs read as spaces, split at carriage returns and line feeds, trimmed, empty ones
// dropped.
std::vector<QByteArray> visibleLines(std::string_view text);
}  // namespace detail

// One finished stretch of shell output, in the form the history store's saveBuffer takes it.
struct CapturedRecord {
    QString command;  // the command line typed before it, or ""
    // The output exactly as received (UTF-8, escapes included): its first bytes, and when more
    // than two bounds' worth arrived, its last bytes, with `omittedBytes` left out between them.
    QByteArray head;
    QByteArray tail;
    qint64 omittedBytes = 0;
    int exitCode = 0;                 // 0, or the shell's exit code for the flush at its exit
    QDateTime startTime;              // the prompt that began it, or the flush time before any
    QString cwd;                      // the tab's directory at its prompt (or the flush), or ""
    std::optional<qint64> sessionId;  // the tab's session row, none until the window made it

    // The output to store, in pieces to be joined in order: head, the line saying what was left
    // out (only when something was), tail. Joining is left to the store's thread.
    QByteArrayList outputPieces() const;
    QByteArray output() const { return outputPieces().join(); }
    // Drops the tail as well (the store is far behind): the record keeps its command and head.
    void keepHeadOnly();

    // "[… 29,475,712 bytes not stored …]"
    static QByteArray omittedLine(qint64 bytes);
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
    static constexpr std::size_t kDefaultOutputLimitBytes = 256u * 1024u;
    static constexpr int kPromptSettleMs = 50;

    struct Options {
        int idleFlushMs = kIdleFlushMs;
        // Bytes kept from the start and, separately, from the end of each record; 0 keeps none.
        std::size_t outputLimitBytes = kDefaultOutputLimitBytes;
        Clock clock;  // unset: the local wall-clock time (also measures the prompt's silence)
        int promptSettleMs = kPromptSettleMs;
        // Whether the shell itself holds the terminal when a prompt-like chunk has had its
        // silence; unset counts as yes. While a program the shell started holds it (make asking
        // "step 1 > ", a REPL), what looks like a prompt is that program's output, not the end
        // of its command.
        std::function<bool()> shellHoldsTerminal = {};
    };

    // The bound given in KiB as text (the PELLWYN_HISTORY_OUTPUT_KIB setting), in bytes: a whole
    // number from 0 up, at most 1 GiB. Anything else gives nothing (the default applies).
    static constexpr std::size_t kMaxOutputLimitBytes = std::size_t(1) << 30;
    static std::optional<std::size_t> outputLimitFromKib(const QString& text);

    CommandCapture(Sink sink, ContextProvider context);
    CommandCapture(Sink sink, ContextProvider context, Options options);
    CommandCapture(const CommandCapture&) = delete;
    CommandCapture& operator=(const CommandCapture&) = delete;

    // One decoded output chunk (UTF-8): collect it, note a possible prompt, restart the idle timer.
    void captureOutput(std::string_view chunk);

    // True when the chunk, without its trailing white space, ends in "$", "#", "%" or ">"
    // (text::kShellPromptCharacters).
    static bool looksLikePrompt(std::string_view chunk);

    // Hands the collection to the sink with `exitCode` and empties it. A collection that is
    // empty or white space only stays as it is and nothing is stored. Returns whether a record
    // was stored.
    bool flushBuffer(int exitCode);

    // The command line the user sent to the shell with Enter (the current line at that moment).
    // The next record flushed carries it; further lines entered before that flush are ignored,
    // since the record starts with the echo of the first one. A prompt still waiting for its
    // silence is taken as real first: the user answered it.
    void commandEntered(const QString& commandLine);
    // Something was sent to the shell as input (a key, a paste): until the next prompt, text on
    // the prompt's line may be the echo of a line being typed.
    void inputSent() { _inputSinceRecord = true; }

    // The tab is going away: the timers stop for good and the collection is flushed with 0.
    // Output that still arrives is collected and flushed at prompts at once, never by a timer.
    void dispose();

    std::optional<QDateTime> commandStart() const { return _commandStart; }
    // Bytes received since the last record (kept or not).
    std::size_t collectedBytes() const { return static_cast<std::size_t>(_collected); }
    // Bytes of memory the collection holds (head buffer and tail ring).
    std::size_t heldCapacity() const;
    // Memory kept for the next burst of output (an empty tail ring). Given back after a pause
    // and at disposal.
    std::size_t spareBytes() const;
    // Gives the spares back now (the window does so once all output has paused).
    void releaseSpares();

    bool idleTimerActive() const { return _flushTimer.isActive(); }
    int idleRemainingMs() const { return _flushTimer.remainingTime(); }
    // A chunk that looked like a prompt still waits for its silence.
    bool promptPending() const { return _promptTime.has_value(); }

  private:
    void _append(std::string_view chunk);
    void _appendToRing(const char* data, qsizetype n);
    QByteArray _takeRing();
    void _settlePrompt();
    // At a prompt with nothing sent, the collection is only the line editor's work.
    bool _heldAtPrompt() const;
    bool _onlyRedrawsThePrompt() const;
    void _onIdle();
    void _replaceLineEditing(const QString& command);
    QDateTime _now() const;
    qint64 _elapsedMs() const;

    Sink _sink;
    ContextProvider _context;
    Options _options;
    qsizetype _limit = 0;

    // The collection: the first _limit bytes in _head, the last _limit bytes after them in the
    // ring (_ringStart is the oldest byte), and the count of bytes that fell out in between.
    QByteArray _head;
    QByteArray _ring;
    qsizetype _ringStart = 0;
    qsizetype _ringSize = 0;
    qint64 _omitted = 0;
    qint64 _collected = 0;
    bool _hasVisible = false;  // the collection holds a character that is not white space
    // The last record ended at a prompt and no command line has been sent since.
    bool _atPrompt = false;
    bool _inputSinceRecord = false;  // input was sent since the last record ended
    // The visible text of the last lines of that prompt (a prompt may span two lines).
    std::vector<QByteArray> _promptLines;

    std::optional<QDateTime> _commandStart;
    std::optional<QString> _pendingCommand;
    // Of the pending command: whether it was entered at a recognised prompt, the bytes collected
    // by then, when and with which directory and session.
    bool _enteredAtPrompt = false;
    qint64 _enteredAtByte = 0;
    std::optional<QDateTime> _enteredTime;
    CaptureContext _enteredContext;
    bool _idleSinceOutput = false;  // the idle timer fired after the last chunk
    // The last chunk looked like a prompt: its time, and when it came (for its silence).
    std::optional<QDateTime> _promptTime;
    qint64 _promptAtMs = 0;
    CaptureContext _promptContext;
    QElapsedTimer _monotonic;
    bool _disposed = false;
    QTimer _flushTimer;
    QTimer _promptTimer;
};

}  // namespace pellwyn::capture
