/*
 * Timer ticks and direct requests both enter through pollNow, which looks up the shell's
 * directory; the resolver's callback reports it and then starts the request that waited, if there
 * is one.
 */
#include "core/capture/cwd_poller.h"

#include <utility>

namespace pellwyn::capture {

CwdPoller::CwdPoller(PidProvider shellPid, Found found, QObject* parent)
    : CwdPoller(std::move(shellPid), std::move(found), Options{}, parent) {}

CwdPoller::CwdPoller(PidProvider shellPid, Found found, Options options, QObject* parent)
    : QObject(parent),
      _shellPid(std::move(shellPid)),
      _found(std::move(found)),
      _resolver(new CwdResolver(this)) {
    _firstTimer.setSingleShot(true);
    _firstTimer.setInterval(options.firstPollMs);
    _periodicTimer.setInterval(options.periodMs);
    connect(&_firstTimer, &QTimer::timeout, this, &CwdPoller::pollNow);
    connect(&_periodicTimer, &QTimer::timeout, this, &CwdPoller::pollNow);
}

void CwdPoller::start() {
    // Both timers count from this call, so the default options give polls at 1, 3, 6 and 9
    // seconds.
    _firstTimer.start();
    _periodicTimer.start();
}

void CwdPoller::stop() {
    _firstTimer.stop();
    _periodicTimer.stop();
}

void CwdPoller::pollNow() {
    const std::optional<qint64> pid = _shellPid ? _shellPid() : std::nullopt;
    if (!pid || *pid <= 0) return;
    if (_pollsRunning > 0) {
        _pollQueued = true;
        return;
    }
    ++_pollsStarted;
    ++_pollsRunning;
    // The resolver is our child: once we are gone, it drops its callbacks, so `this` is alive
    // whenever this one runs.
    _resolver->resolve(*pid, [this](std::optional<QString> directory) {
        // Lowered before the report, so that a pollNow made from inside _found starts a poll
        // instead of being queued.
        --_pollsRunning;
        if (directory && !directory->isEmpty() && _found) _found(*directory);
        if (_pollQueued) {
            // Cleared first because pollNow may return early when the shell has exited, and a flag
            // left set would outlive its request.
            _pollQueued = false;
            pollNow();
        }
    });
}

}  // namespace pellwyn::capture
