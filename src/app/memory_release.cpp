#include "memory_release.h"

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pellwyn {

QuietMemoryRelease::QuietMemoryRelease(std::function<bool()> busy, std::function<void()> release,
                                       int quietMs, QObject* parent)
    : QObject(parent), _busy(std::move(busy)), _release(std::move(release)) {
    // Two ticks per quiet period: a tick that saw activity only clears the mark, the next one
    // without any releases, so the release comes between one half and one whole period after
    // the last activity, and a flood costs no timer restarts.
    _timer.setInterval(std::max(1, quietMs / 2));
    connect(&_timer, &QTimer::timeout, this, [this] { tick(); });
}

void QuietMemoryRelease::noteActivity() {
    _activity = true;
    if (!_timer.isActive()) _timer.start();
}

void QuietMemoryRelease::tick() {
    if (_activity) {
        _activity = false;
        return;
    }
    if (_busy && _busy()) return;
    _timer.stop();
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
