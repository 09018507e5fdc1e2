#include "capture/command_capture.h"

#include "capture/text_scan.h"

#include <algorithm>
#include <atomic>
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

std::size_t CommandCapture::spareBytes() const {
    return _spares.size() * static_cast<std::size_t>(kPieceBytes);
}

QByteArray CommandCapture::_newPiece() {
    // The oldest pieces handed out are the likeliest to be done with; a few are looked at.
    const std::size_t look = std::min<std::size_t>(_spares.size(), kSparesLookedAt);
    for (std::size_t i = 0; i < look; ++i) {
        if (_spares[i].isDetached()) {
            // The store has let go of it (its count of owners fell to one: ours). Writes below
            // must not be seen before that release.
            std::atomic_thread_fence(std::memory_order_acquire);
            QByteArray piece = std::move(_spares[i]);
            _spares.erase(_spares.begin() + static_cast<std::ptrdiff_t>(i));
            piece.resize(0);  // keeps its memory
            return piece;
        }
    }
    QByteArray piece;
    piece.reserve(kPieceBytes);
    return piece;
}

void CommandCapture::_keepSpares(QByteArrayList& pieces) {
    for (QByteArray& piece : pieces) {
        if (piece.capacity() < kPieceBytes) continue;
        _spares.push_back(piece);  // shares the bytes with the record until the store is done
        if (_spares.size() > kMaxSpares) _spares.pop_front();
    }
}

void CommandCapture::_append(std::string_view chunk) {
    const char* data = chunk.data();
    auto left = static_cast<qsizetype>(chunk.size());
    while (left > 0) {
        if (_outputBuffer.isEmpty() || _outputBuffer.back().size() >= kPieceBytes)
            _outputBuffer.append(_newPiece());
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
    record.outputPieces = std::exchange(_outputBuffer, {});
    _collected = 0;
    QByteArray& last = record.outputPieces.back();
    if (last.size() < kPieceBytes / 4) {
        // A short last piece (most records are short) goes as an exact copy, since records may
        // wait in the store's queue, and its full-size memory stays here for the next record.
        QByteArray piece = std::exchange(last, QByteArray(last.constData(), last.size()));
        piece.resize(0);
        _spares.push_front(std::move(piece));
        if (_spares.size() > kMaxSpares) _spares.pop_back();
    }
    _keepSpares(record.outputPieces);
    record.exitCode = exitCode;
    record.startTime = _commandStart ? *_commandStart : _now();

    // Emptied before the sink runs, so a sink that reaches back into the capture sees a
    // consistent state.
    _hasVisible = false;
    if (_sink) _sink(std::move(record));
    return true;
}

void CommandCapture::releaseSpares() {
    _spares.clear();
}

void CommandCapture::commandEntered(const QString& commandLine) {
    if (!_pendingCommand) _pendingCommand = commandLine;
}

void CommandCapture::dispose() {
    _disposed = true;
    _flushTimer.stop();
    flushBuffer(0);
    _spares.clear();
}

void CommandCapture::_onIdle() {
    if (_disposed) return;
    if (!_outputBuffer.isEmpty()) flushBuffer(0);
    // Quiet now: the memory kept for the next burst of output is given back.
    _spares.clear();
}

QDateTime CommandCapture::_now() const {
    return _options.clock ? _options.clock() : QDateTime::currentDateTime();
}

}  // namespace pellwyn
