#include "core/pty/write_queue.h"

#include <QSocketNotifier>

#include <cerrno>

#include <unistd.h>

namespace pellwyn::pty::detail {

namespace {

// A queue whose written part is larger than this is compacted while it waits.
constexpr qsizetype kCompactBytes = 64 * 1024;

}  // namespace

WriteQueue::WriteQueue(int master, QObject* parent)
    : _master(master), _notifier(new QSocketNotifier(master, QSocketNotifier::Write, parent)) {
    _notifier->setEnabled(false);
    QObject::connect(_notifier, &QSocketNotifier::activated, parent, [this] { flush(); });
}

WriteQueue::~WriteQueue() {
    delete _notifier;
}

void WriteQueue::append(const QByteArray& bytes) {
    _queue.append(bytes);
    if (!_notifier->isEnabled()) flush();
}

void WriteQueue::discard() {
    _notifier->setEnabled(false);
    _queue.clear();
    _offset = 0;
}

void WriteQueue::flush() {
    while (_offset < _queue.size()) {
        const ssize_t n = ::write(_master, _queue.constData() + _offset,
                                  static_cast<size_t>(_queue.size() - _offset));
        if (n > 0) {
            _offset += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The child is not reading; the rest goes when the pty has room again.
            if (_offset > kCompactBytes && _offset * 2 > _queue.size()) {
                _queue.remove(0, _offset);
                _offset = 0;
            }
            _notifier->setEnabled(true);
            return;
        } else {
            // The slave side is gone: there is no one left to read it.
            break;
        }
    }
    discard();
}

}  // namespace pellwyn::pty::detail
