/*
 * Collects the output of one command at a time and hands the finished record to a sink.
 * commandStarted() resets the buffers, output() fills the head first and then the tail, and
 * commandFinished() trims the tail, asks for the context and delivers. While no command runs,
 * output() and commandFinished() change nothing.
 */
#include "core/capture/marked_capture.h"

#include <utility>

namespace pellwyn::capture {

MarkedCapture::MarkedCapture(Sink sink, ContextProvider context, Options options)
    : _sink(std::move(sink)), _context(std::move(context)), _options(std::move(options)) {}

QDateTime MarkedCapture::_now() const {
    return _options.clock ? _options.clock() : QDateTime::currentDateTime();
}

void MarkedCapture::commandStarted(const QString& commandText) {
    if (_running) commandFinished(0);
    _running = true;
    _command = commandText;
    _start = _now();
    _head.clear();
    _tail.clear();
    _collected = 0;
}

void MarkedCapture::output(std::string_view bytes) {
    if (!_running || bytes.empty()) return;
    const qsizetype limit = qsizetype(_options.outputLimitBytes);
    _collected += qint64(bytes.size());
    // The head takes only the room it has left. With a limit of 10, one call with 35 bytes puts 10
    // in the head and 25 in the tail; 25 is more than 20, so the tail is cut to its last 10.
    const qsizetype toHead = std::min(limit - _head.size(), qsizetype(bytes.size()));
    if (toHead > 0) {
        _head.append(bytes.data(), toHead);
        bytes.remove_prefix(size_t(toHead));
    }
    if (bytes.empty() || limit == 0) return;
    _tail.append(bytes.data(), qsizetype(bytes.size()));
    // Trimmed only once twice the bound is held, so a flood costs one move per bound's worth.
    if (_tail.size() > 2 * limit) _tail.remove(0, _tail.size() - limit);
}

bool MarkedCapture::commandFinished(std::optional<int> exitCode) {
    if (!_running) return false;
    _running = false;
    const qsizetype limit = qsizetype(_options.outputLimitBytes);
    // Between calls the tail may hold up to twice the limit, so the record needs this final cut.
    if (_tail.size() > limit) _tail.remove(0, _tail.size() - limit);
    const QString command = _command.trimmed();
    if (command.isEmpty() && _collected == 0) return false;  // an empty line, or nothing at all
    const CaptureContext context = _context ? _context() : CaptureContext{};
    CapturedRecord record;
    record.command = command;
    record.head = std::exchange(_head, {});
    record.tail = std::exchange(_tail, {});
    // In the example of 35 bytes with a limit of 10, head and tail keep 10 each and 15 are
    // omitted.
    record.omittedBytes = _collected - record.head.size() - record.tail.size();
    record.exitCode = exitCode.value_or(0);
    record.startTime = _start;
    record.cwd = context.cwd;
    record.sessionId = context.sessionId;
    _collected = 0;
    _command.clear();
    // The sink runs last, once the state is reset; nothing here touches the state after it
    // returns.
    if (_sink) _sink(std::move(record));
    return true;
}

}  // namespace pellwyn::capture
