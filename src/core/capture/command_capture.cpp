#include "capture/command_capture.h"

#include "capture/text_scan.h"

#include <algorithm>
#include <utility>

namespace pellwyn {

namespace {

// White space kept when a collection made only of white space passes the bound: it will only
// ever be the beginning of the next record, so its older part carries nothing worth keeping.
constexpr std::size_t kWhiteSpaceTailBytes = 4096;

// Room for one more chunk above the bound before the collection is flushed.
constexpr std::size_t kGrowthSlackBytes = 64 * 1024;

// Once output has paused, a collection buffer larger than this is given back.
constexpr std::size_t kReleaseCapacityAbove = 1024 * 1024;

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

void CommandCapture::_keepWhiteSpaceTail() {
    const std::size_t keep = std::min(kWhiteSpaceTailBytes, _options.maxCollectedBytes);
    if (_outputBuffer.size() <= keep) return;
    std::size_t cut = _outputBuffer.size() - keep;
    while (cut < _outputBuffer.size() &&
           (static_cast<unsigned char>(_outputBuffer[cut]) & 0xC0) == 0x80)
        ++cut;
    _outputBuffer.erase(0, cut);
}

void CommandCapture::captureOutput(std::string_view chunk) {
    const std::size_t needed = _outputBuffer.size() + chunk.size();
    if (needed > _outputBuffer.capacity()) {
        // Doubling, but never far beyond the bound: the collection is flushed there anyway. (A
        // string's own reserve would double past the ceiling, so the new buffer is made here.)
        const std::size_t ceiling = _options.maxCollectedBytes + kGrowthSlackBytes;
        std::string grown;
        grown.reserve(std::max(needed, std::min(2 * _outputBuffer.capacity(), ceiling)));
        grown.append(_outputBuffer);
        _outputBuffer.swap(grown);
    }
    _outputBuffer.append(chunk);
    if (!_hasVisible && capture_detail::findVisible(chunk) != std::string_view::npos)
        _hasVisible = true;

    if (looksLikePrompt(chunk)) {
        // The chunk carrying the prompt is the last part of the record it closes.
        flushBuffer(0);
        _commandStart = _now();
    } else if (_outputBuffer.size() > _options.maxCollectedBytes) {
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
    record.output =
        QString::fromUtf8(_outputBuffer.data(), static_cast<qsizetype>(_outputBuffer.size()));
    record.exitCode = exitCode;
    record.startTime = _commandStart ? *_commandStart : _now();

    // Emptied before the sink runs, so a sink that reaches back into the capture sees a
    // consistent state.
    _outputBuffer.clear();  // keeps its capacity for the next record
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
    if (_outputBuffer.empty() && _outputBuffer.capacity() > kReleaseCapacityAbove)
        std::string().swap(_outputBuffer);
}

void CommandCapture::_onIdle() {
    if (_disposed) return;
    if (!_outputBuffer.empty()) flushBuffer(0);
    _releaseIdleBuffer();
}

QDateTime CommandCapture::_now() const {
    return _options.clock ? _options.clock() : QDateTime::currentDateTime();
}

}  // namespace pellwyn
