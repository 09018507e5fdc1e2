#include "core/capture/command_capture.h"

#include "core/capture/text_scan.h"
#include "core/text/escape_tokenizer.h"
#include "core/text/prompt_characters.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pellwyn::capture {

namespace {

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Bytes at the end of `text` that begin a UTF-8 sequence without finishing it.
qsizetype unfinishedSequenceBytes(const QByteArray& text) {
    const qsizetype size = text.size();
    for (qsizetype back = 1; back <= std::min<qsizetype>(4, size); ++back) {
        const auto lead = static_cast<unsigned char>(text[size - back]);
        if (isContinuation(char(lead))) continue;
        const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

}  // namespace

std::vector<QByteArray> detail::visibleLines(std::string_view text) {
    std::vector<QByteArray> lines;
    QByteArray line;
    auto endLine = [&] {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines.push_back(trimmed);
        line.clear();
    };
    text::EscapeTokenizer<char> tokens(text);
    for (text::EscapeToken t; tokens.next(t);) {
        if (t.kind == text::EscapeKind::Text) {
            line.append(text.data() + t.begin, qsizetype(t.size()));
        } else if (t.kind == text::EscapeKind::Control) {
            const char c = text[t.begin];
            if (c == '\r' || c == '\n')
                endLine();
            else if (c == '\t')
                line += ' ';
        }
    }
    endLine();
    return lines;
}

// ------------------------------------------------------------------------------ CapturedRecord

QByteArray CapturedRecord::omittedLine(qint64 bytes) {
    QByteArray digits = QByteArray::number(bytes);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, ',');
    return QByteArray("[\xE2\x80\xA6 ") + digits + QByteArray(" bytes not stored \xE2\x80\xA6]");
}

QByteArrayList CapturedRecord::outputPieces() const {
    QByteArrayList pieces;
    if (!head.isEmpty()) pieces.append(head);
    if (omittedBytes > 0) {
        // The line stands on its own between the head and the tail.
        QByteArray line = head.isEmpty() || head.endsWith('\n') ? QByteArray() : "\r\n";
        line += omittedLine(omittedBytes);
        if (!tail.isEmpty()) line += "\r\n";
        pieces.append(line);
    }
    if (!tail.isEmpty()) pieces.append(tail);
    return pieces;
}

void CapturedRecord::keepHeadOnly() {
    if (tail.isEmpty()) return;
    omittedBytes += tail.size();
    tail = QByteArray();
}

// ------------------------------------------------------------------------------ CommandCapture

CommandCapture::CommandCapture(Sink sink, ContextProvider context)
    : CommandCapture(std::move(sink), std::move(context), Options{}) {}

CommandCapture::CommandCapture(Sink sink, ContextProvider context, Options options)
    : _sink(std::move(sink)), _context(std::move(context)), _options(std::move(options)) {
    _limit = static_cast<qsizetype>(std::min(_options.outputLimitBytes, kMaxOutputLimitBytes));
    _monotonic.start();
    _flushTimer.setSingleShot(true);
    _flushTimer.setTimerType(Qt::PreciseTimer);
    _flushTimer.setInterval(_options.idleFlushMs);
    QObject::connect(&_flushTimer, &QTimer::timeout, &_flushTimer, [this] { _onIdle(); });
    _promptTimer.setSingleShot(true);
    _promptTimer.setTimerType(Qt::PreciseTimer);
    _promptTimer.setInterval(std::max(0, _options.promptSettleMs));
    QObject::connect(&_promptTimer, &QTimer::timeout, &_promptTimer, [this] { _settlePrompt(); });
}

std::optional<std::size_t> CommandCapture::outputLimitFromKib(const QString& text) {
    bool ok = false;
    const qulonglong kib = text.trimmed().toULongLong(&ok);
    if (!ok) return std::nullopt;
    return static_cast<std::size_t>(std::min<qulonglong>(kib, kMaxOutputLimitBytes / 1024) * 1024);
}

bool CommandCapture::looksLikePrompt(std::string_view chunk) {
    const auto last = detail::lastVisible(chunk);
    return last && text::isShellPromptCharacter(*last);
}

std::size_t CommandCapture::heldCapacity() const {
    return static_cast<std::size_t>(_head.capacity() + _ring.capacity());
}

std::size_t CommandCapture::spareBytes() const {
    return _ringSize == 0 ? static_cast<std::size_t>(_ring.capacity()) : 0;
}

void CommandCapture::_append(std::string_view chunk) {
    const char* data = chunk.data();
    auto n = static_cast<qsizetype>(chunk.size());
    _collected += n;
    const qsizetype room = _limit - _head.size();
    if (room > 0) {
        const qsizetype take = std::min(room, n);
        // Grows by doubling but never past the bound.
        if (_head.capacity() < _head.size() + take)
            _head.reserve(std::min(_limit, std::max(2 * _head.capacity(), _head.size() + take)));
        _head.append(data, take);
        data += take;
        n -= take;
    }
    if (n > 0) _appendToRing(data, n);
}

void CommandCapture::_appendToRing(const char* data, qsizetype n) {
    if (_limit == 0) {
        _omitted += n;
        return;
    }
    // Allocated once the head is full, and reused for every record until a pause.
    if (_ring.size() != _limit) {
        _ring = QByteArray(_limit, Qt::Uninitialized);
        _ringStart = 0;
        _ringSize = 0;
    }
    char* ring = _ring.data();
    if (n >= _limit) {
        // Only the chunk's own last bytes stay.
        _omitted += _ringSize + (n - _limit);
        std::memcpy(ring, data + (n - _limit), std::size_t(_limit));
        _ringStart = 0;
        _ringSize = _limit;
        return;
    }
    const qsizetype end = (_ringStart + _ringSize) % _limit;
    const qsizetype first = std::min(n, _limit - end);
    std::memcpy(ring + end, data, std::size_t(first));
    if (n > first) std::memcpy(ring, data + first, std::size_t(n - first));
    const qsizetype overflow = std::max<qsizetype>(0, _ringSize + n - _limit);
    _omitted += overflow;
    _ringStart = (_ringStart + overflow) % _limit;
    _ringSize = std::min(_limit, _ringSize + n);
}

QByteArray CommandCapture::_takeRing() {
    QByteArray tail(_ringSize, Qt::Uninitialized);
    if (_ringSize > 0) {
        const qsizetype first = std::min(_ringSize, _limit - _ringStart);
        std::memcpy(tail.data(), _ring.constData() + _ringStart, std::size_t(first));
        if (_ringSize > first)
            std::memcpy(tail.data() + first, _ring.constData(), std::size_t(_ringSize - first));
    }
    _ringStart = 0;
    _ringSize = 0;
    return tail;
}

void CommandCapture::captureOutput(std::string_view chunk) {
    if (_promptTime) {
        if (_elapsedMs() - _promptAtMs >= _options.promptSettleMs) {
            // The prompt's silence passed before this chunk was handed over (a busy event loop):
            // it was a prompt, and the record ends with it.
            _settlePrompt();
        } else {
            // Output went on at once: not a prompt, the record goes on.
            _promptTime.reset();
            _promptTimer.stop();
        }
    }

    _idleSinceOutput = false;
    _append(chunk);
    if (!_hasVisible && detail::findVisible(chunk) != std::string_view::npos) _hasVisible = true;

    if (looksLikePrompt(chunk)) {
        // What the tab knows now (before this chunk changes its directory) goes with the record.
        _promptContext = _context ? _context() : CaptureContext{};
        _promptTime = _now();
        _promptAtMs = _elapsedMs();
        // A tab that is going away has no time to wait: its prompts count at once.
        if (_disposed)
            _settlePrompt();
        else
            _promptTimer.start();
    }

    if (!_disposed) _flushTimer.start();
}

void CommandCapture::_settlePrompt() {
    // A program of the shell's holds the terminal: its prompt-like output goes on in the record
    // of its command.
    if (_options.shellHoldsTerminal && !_options.shellHoldsTerminal()) {
        _promptTime.reset();
        return;
    }
    // flushBuffer ends the record at the prompt and makes the prompt's time the next start.
    flushBuffer(0);
}

bool CommandCapture::_heldAtPrompt() const {
    return _atPrompt && !_pendingCommand && _onlyRedrawsThePrompt();
}

bool CommandCapture::_onlyRedrawsThePrompt() const {
    // Only a collection held whole in the head is looked at: a redraw is a few hundred bytes.
    constexpr qint64 kMaxRedrawBytes = 4096;
    if (_promptLines.empty() || _collected > kMaxRedrawBytes || _collected != _head.size())
        return false;
    // Once input was sent, the text up to the first line break goes on from the prompt on the
    // screen: whatever is typed there counts (an echo that ends in "$" or ">" looks like a prompt
    // too). Without input, a program wrote it.
    const qsizetype lineBreak = _inputSinceRecord ? _head.indexOf('\n') : 0;
    if (lineBreak < 0) return true;
    const std::vector<QByteArray> lines = detail::visibleLines(
        std::string_view(_head.constData() + lineBreak, std::size_t(_head.size() - lineBreak)));
    // Below it, only the prompt drawn again, alone or with the line typed after it.
    return std::all_of(lines.begin(), lines.end(), [&](const QByteArray& line) {
        return std::any_of(_promptLines.begin(), _promptLines.end(), [&](const QByteArray& p) {
            return line == p || (line.startsWith(p) && line.at(p.size()) == ' ');
        });
    });
}

bool CommandCapture::flushBuffer(int exitCode) {
    // A prompt still waiting for its silence is the end of what is flushed now either way.
    const std::optional<QDateTime> prompt = std::exchange(_promptTime, std::nullopt);
    _promptTimer.stop();
    if (!_hasVisible) return false;
    // At a prompt with nothing sent to the shell, what ends in a prompt character is the line
    // editor at work (typing, erasing, drawing the prompt again): no record of its own; it becomes
    // the beginning of the next one, like white space.
    if (prompt && _heldAtPrompt()) return false;

    CapturedRecord record;
    if (_pendingCommand) {
        // The command ran where the shell stood when it was entered.
        record.cwd = std::move(_enteredContext.cwd);
        record.sessionId = _enteredContext.sessionId;
    } else if (prompt) {
        record.cwd = std::move(_promptContext.cwd);
        record.sessionId = _promptContext.sessionId;
    } else if (_context) {
        CaptureContext context = _context();
        record.cwd = std::move(context.cwd);
        record.sessionId = context.sessionId;
    }
    const std::optional<QDateTime> entered = std::exchange(_enteredTime, std::nullopt);
    if (_pendingCommand) {
        record.command = std::move(*_pendingCommand);
        _pendingCommand.reset();
        if (_enteredAtPrompt) _replaceLineEditing(record.command);
    }
    // The head goes as it is (a fresh one grows for the next record); the ring stays for reuse.
    record.head = std::exchange(_head, QByteArray());
    record.tail = _takeRing();
    record.omittedBytes = _limit > 0 ? _omitted : 0;  // without output, nothing to mark
    if (record.omittedBytes > 0) {
        // The cut never splits a character: an unfinished one at the end of the head and the
        // continuation bytes at the start of the tail count as left out.
        const qsizetype unfinished = unfinishedSequenceBytes(record.head);
        record.head.chop(unfinished);
        qsizetype skip = 0;
        while (skip < record.tail.size() && skip < 3 && isContinuation(record.tail[skip])) ++skip;
        record.tail.remove(0, skip);
        record.omittedBytes += unfinished + skip;
    }
    _omitted = 0;
    _collected = 0;
    record.exitCode = exitCode;
    // A command starts when it was entered; other output at its prompt, or before any prompt
    // when it ends (at its prompt chunk, or now).
    record.startTime = entered         ? *entered
                       : _commandStart ? *_commandStart
                       : prompt        ? *prompt
                                       : _now();
    _inputSinceRecord = false;
    if (prompt) {
        _commandStart = *prompt;
        _atPrompt = true;
        // The prompt's own lines, for recognising it when the shell draws it again.
        const QByteArray& end = record.tail.isEmpty() ? record.head : record.tail;
        constexpr qsizetype kPromptBytes = 1024;
        const qsizetype from = std::max<qsizetype>(0, end.size() - kPromptBytes);
        std::vector<QByteArray> lines = detail::visibleLines(
            std::string_view(end.constData() + from, std::size_t(end.size() - from)));
        if (lines.size() > 2) lines.erase(lines.begin(), lines.end() - 2);
        _promptLines = std::move(lines);
    }

    // Emptied before the sink runs, so a sink that reaches back into the capture sees a
    // consistent state.
    _hasVisible = false;
    // Without output kept, a record without a command has nothing to store.
    if (_sink && (_limit > 0 || !record.command.isEmpty())) _sink(std::move(record));
    return true;
}

void CommandCapture::releaseSpares() {
    if (_ringSize == 0) _ring = QByteArray();
}

void CommandCapture::commandEntered(const QString& commandLine) {
    if (_promptTime) _settlePrompt();
    // A command whose prompt went unrecognised ends where the next one is entered after a pause;
    // a line entered while output still flows is input to the running command.
    if (_pendingCommand && _idleSinceOutput) flushBuffer(0);
    // An empty line runs nothing.
    if (!_pendingCommand && !commandLine.trimmed().isEmpty()) {
        _pendingCommand = commandLine;
        _enteredAtPrompt = _atPrompt;
        _enteredAtByte = _collected;
        _enteredTime = _now();
        _enteredContext = _context ? _context() : CaptureContext{};
    }
    _atPrompt = false;
}

void CommandCapture::_replaceLineEditing(const QString& command) {
    // Everything collected at the prompt up to the line break that Enter echoed is the line
    // editor's work: lines typed and erased or interrupted, the prompt drawn again, the typed
    // line with its corrections. None of it is kept; the line as it was entered stands for it.
    if (_limit == 0) return;  // no output kept
    const qsizetype entered = std::min<qsizetype>(_enteredAtByte, _head.size());
    const qsizetype end = _head.indexOf('\n', entered);
    const QByteArray echo = command.toUtf8() + "\r\n";
    // Without that line break in the head, what came after Enter stays.
    _head = echo + _head.mid(end >= 0 ? end + 1 : entered);
}

void CommandCapture::dispose() {
    _disposed = true;
    _flushTimer.stop();
    flushBuffer(0);
    releaseSpares();
}

void CommandCapture::_onIdle() {
    if (_disposed) return;
    // At a prompt, the line editor's work (a line being typed, the prompt drawn again) waits for
    // the line to be sent; other output (a background job's) is flushed as always.
    // A command that pauses keeps its record open until its prompt: one record per command.
    _idleSinceOutput = true;
    if (_collected > 0 && !_heldAtPrompt() && !_pendingCommand) flushBuffer(0);
    // Quiet now: the memory kept for the next burst of output is given back.
    releaseSpares();
}

QDateTime CommandCapture::_now() const {
    return _options.clock ? _options.clock() : QDateTime::currentDateTime();
}

qint64 CommandCapture::_elapsedMs() const {
    return _options.clock ? _options.clock().toMSecsSinceEpoch() : _monotonic.elapsed();
}

}  // namespace pellwyn::capture
