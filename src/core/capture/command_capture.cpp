#include "capture/command_capture.h"

#include "capture/text_scan.h"

#include <algorithm>
#include <utility>

namespace pellwyn {

namespace {

// White space kept when a collection made only of white space passes the bound: it will only
// ever be the beginning of the next record, so its older part carries nothing worth keeping.
constexpr qsizetype kWhiteSpaceTailChars = 4096;

// Room for one more chunk above the bound before the collection is flushed.
constexpr qsizetype kGrowthSlackChars = 64 * 1024;

// Once output has paused, a collection buffer larger than this is given back.
constexpr qsizetype kReleaseCapacityAbove = 512 * 1024;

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

void CommandCapture::_append(std::string_view chunk) {
    if (chunk.empty()) return;
    // UTF-8 never needs more UTF-16 code units than it has bytes.
    const qsizetype oldSize = _outputBuffer.size();
    const qsizetype needed = oldSize + static_cast<qsizetype>(chunk.size());
    if (needed > static_cast<qsizetype>(_outputBuffer.capacity())) {
        // Doubling, but never far beyond the bound: the collection is flushed there anyway.
        const auto ceiling = static_cast<qsizetype>(_options.maxCollectedBytes) + kGrowthSlackChars;
        _outputBuffer.reserve(
            std::max(needed, std::min<qsizetype>(2 * _outputBuffer.capacity(), ceiling)));
    }
    _outputBuffer.resize(needed);
    QChar* const begin = _outputBuffer.data();
    QChar* const end = _decoder.appendToBuffer(
        begin + oldSize, QByteArrayView(chunk.data(), static_cast<qsizetype>(chunk.size())));
    _outputBuffer.resize(end - begin);
    _collectedBytes += chunk.size();
}

void CommandCapture::_keepWhiteSpaceTail() {
    const qsizetype keep = std::min<qsizetype>(kWhiteSpaceTailChars,
                                               static_cast<qsizetype>(_options.maxCollectedBytes));
    if (_outputBuffer.size() > keep) _outputBuffer.remove(0, _outputBuffer.size() - keep);
    _outputBuffer.squeeze();
    _collectedBytes = static_cast<std::size_t>(QStringView(_outputBuffer).toUtf8().size());
}

void CommandCapture::captureOutput(std::string_view chunk) {
    _append(chunk);
    if (!_hasVisible && capture_detail::findVisible(chunk) != std::string_view::npos)
        _hasVisible = true;

    if (looksLikePrompt(chunk)) {
        // The chunk carrying the prompt is the last part of the record it closes.
        flushBuffer(0);
        _commandStart = _now();
    } else if (_collectedBytes > _options.maxCollectedBytes) {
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
    // The buffer stays and is reused: a fresh one would grow (and be copied) all over again for
    // every record, while the record itself needs one copy of exactly its size.
    record.output = QString(_outputBuffer.constData(), _outputBuffer.size());
    record.exitCode = exitCode;
    record.startTime = _commandStart ? *_commandStart : _now();

    // Emptied before the sink runs, so a sink that reaches back into the capture sees a
    // consistent state.
    _outputBuffer.truncate(0);
    _collectedBytes = 0;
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
    _releaseIdleBuffer();
}

void CommandCapture::_releaseIdleBuffer() {
    if (_outputBuffer.isEmpty() && _outputBuffer.capacity() > kReleaseCapacityAbove)
        _outputBuffer = QString();
}

void CommandCapture::_onIdle() {
    if (_disposed) return;
    if (!_outputBuffer.isEmpty()) flushBuffer(0);
    _releaseIdleBuffer();
}

QDateTime CommandCapture::_now() const {
    return _options.clock ? _options.clock() : QDateTime::currentDateTime();
}

}  // namespace pellwyn
