#include "capture/command_capture.h"

#include "capture/text_scan.h"

#include <algorithm>
#include <utility>

namespace pellwyn {

namespace {

// White space kept when a collection made only of white space passes the bound: it will only
// ever be the beginning of the next record, so its older part carries nothing worth keeping.
constexpr qsizetype kWhiteSpaceTailBytes = 4096;

constexpr qsizetype kPieceBytes = CapturedRecord::kOutputPieceBytes;

}  // namespace

CommandCapture::CommandCapture(Sink sink, ContextProvider context)
    : CommandCapture(std::move(sink), std::move(context), Options{}) {}

CommandCapture::CommandCapture(Sink sink, ContextProvider context, Options options)
    : _sink(std::move(sink)), _context(std::move(context)), _options(std::move(options)) {
    if (_options.maxCollectedBytes == 0) _options.maxCollectedBytes = kMaxCollectedBytes;
    _flushTimer.setSingleShot(true);
    _flushTimer.setTimerType(Qt::PreciseTimer);
    _flushTimer.setInterval(_options.idleFlushMs);
    QObject::connect(&_flushTimer, &QTimer::timeout, &_flushTimer, [this] { _onIdle(); });
}

bool CommandCapture::looksLikePrompt(std::string_view chunk) {
    const auto last = capture_detail::lastVisible(chunk);
    return last && (*last == U'$' || *last == U'#' || *last == U'%' || *last == U'>');
}

std::size_t CommandCapture::heldCapacity() const {
    std::size_t held = 0;
    for (const QByteArray& piece : _outputBuffer)
        held += static_cast<std::size_t>(piece.capacity());
    return held;
}

void CommandCapture::_append(std::string_view chunk) {
    const char* data = chunk.data();
    auto left = static_cast<qsizetype>(chunk.size());
    while (left > 0) {
        if (_outputBuffer.isEmpty() || _outputBuffer.back().size() >= kPieceBytes) {
            // The first piece of a record grows as needed (most records are short); the pieces
            // after it are taken at their full size at once.
            _outputBuffer.append(QByteArray());
            if (_outputBuffer.size() > 1) _outputBuffer.back().reserve(kPieceBytes);
        }
        QByteArray& piece = _outputBuffer.back();
        const qsizetype n = std::min(left, kPieceBytes - piece.size());
        piece.append(data, n);
        data += n;
        left -= n;
        _collected += n;
    }
}

void CommandCapture::_keepWhiteSpaceTail() {
    const qsizetype keep =
        std::min(kWhiteSpaceTailBytes, static_cast<qsizetype>(_options.maxCollectedBytes));
    if (_collected <= keep) return;
    while (_collected - _outputBuffer.front().size() >= keep) {
        _collected -= _outputBuffer.front().size();
        _outputBuffer.removeFirst();
    }
    QByteArray& first = _outputBuffer.front();
    qsizetype cut = _collected - keep;
    // Never starts the kept text inside a multi-byte character.
    while (cut < first.size() && (static_cast<unsigned char>(first[cut]) & 0xC0) == 0x80) ++cut;
    first.remove(0, cut);
    _collected -= cut;
}

void CommandCapture::captureOutput(std::string_view chunk) {
    _append(chunk);
    if (!_hasVisible && capture_detail::findVisible(chunk) != std::string_view::npos)
        _hasVisible = true;

    if (looksLikePrompt(chunk)) {
        // The chunk carrying the prompt is the last part of the record it closes.
        flushBuffer(0);
        _commandStart = _now();
    } else if (collectedBytes() > _options.maxCollectedBytes) {
        if (!flushBuffer(0)) _keepWhiteSpaceTail();
    }

    if (!_disposed) _flushTimer.start();
}

bool CommandCapture::flushBuffer(int exitCode) {
    if (!_hasVisible) return false;

    CapturedRecord record;
    if (_context) {
        CaptureContext context = _context();
        record.cwd = std::move(context.cwd);
        record.sessionId = context.sessionId;
    }
    if (_pendingCommand) {
        record.command = std::move(*_pendingCommand);
        _pendingCommand.reset();
    }
    // A short last piece gives back what it reserved: records may wait in the store's queue.
    if (_outputBuffer.back().capacity() > 2 * _outputBuffer.back().size())
        _outputBuffer.back().squeeze();
    record.outputPieces = std::exchange(_outputBuffer, {});
    _collected = 0;
    record.exitCode = exitCode;
    record.startTime = _commandStart ? *_commandStart : _now();

    // Emptied before the sink runs, so a sink that reaches back into the capture sees a
    // consistent state.
    _hasVisible = false;
    if (_sink) _sink(std::move(record));
    return true;
}

void CommandCapture::commandEntered(const QString& commandLine) {
    if (!_pendingCommand) _pendingCommand = commandLine;
}

void CommandCapture::dispose() {
    _disposed = true;
    _flushTimer.stop();
    flushBuffer(0);
}

void CommandCapture::_onIdle() {
    if (_disposed) return;
    if (!_outputBuffer.isEmpty()) flushBuffer(0);
}

QDateTime CommandCapture::_now() const {
    return _options.clock ? _options.clock() : QDateTime::currentDateTime();
}

}  // namespace pellwyn
