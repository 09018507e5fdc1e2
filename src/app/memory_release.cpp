#include "app/memory_release.h"

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pellwyn {

QuietMemoryRelease::QuietMemoryRelease(std::function<bool()> busy, std::function<void()> release,
                                       int quietMs, qint64 minBytes, QObject* parent)
    : QObject(parent),
      _busy(std::move(busy)),
      _release(std::move(release)),
      _quietMs(std::max(1, quietMs)),
      _minBytes(minBytes) {
    // A few ticks per quiet period: noting activity only restarts a clock, so a flood costs no
    // timer restarts, and the release comes between one and one and a quarter periods after the
    // last output.
    _timer.setInterval(std::max(1, _quietMs / 4));
    connect(&_timer, &QTimer::timeout, this, [this] { _onTick(); });
}

void QuietMemoryRelease::noteActivity(qint64 bytes) {
    _bytes += bytes;
    _sinceActivity.start();
    if (_bytes >= _minBytes && !_timer.isActive()) _timer.start();
}

void QuietMemoryRelease::noteFreed() {
    _freed = true;
    if (!_timer.isActive()) _timer.start();
}

void QuietMemoryRelease::_onTick() {
    if (_sinceActivity.isValid() && _sinceActivity.elapsed() < _quietMs) return;
    if (_busy && _busy()) return;
    _timer.stop();
    _bytes = 0;
    _freed = false;
    if (_release) _release();
    releaseFreeMemoryToSystem();
    ++_releases;
}

void releaseFreeMemoryToSystem() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace pellwyn
