#include "core/pty/delivery_turns.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>

namespace pellwyn::pty::detail {

namespace {

// An event-loop turn hands over output for at most about this long (checked after each share),
// whatever the byte bound allows: keys and painting wait for no more than that.
constexpr std::chrono::microseconds kTurnTime{3000};

}  // namespace

DeliveryTurns& DeliveryTurns::instance() {
    static DeliveryTurns turns;
    return turns;
}

void DeliveryTurns::ready(DeliveryTarget* target, bool first) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (first)
        _ready.push_front(target);
    else
        _ready.push_back(target);
    if (_posted) return;
    _posted = true;
    // The posted call carries no data: everything it needs is read under the mutex (so that a
    // race checker, which cannot see inside the event queue, sees the hand-over too).
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { instance()._run(); }, Qt::QueuedConnection);
}

void DeliveryTurns::hurry(DeliveryTarget* target) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto at = std::find(_ready.begin(), _ready.end(), target);
    if (at == _ready.end() || at == _ready.begin()) return;
    _ready.erase(at);
    _ready.push_front(target);
}

void DeliveryTurns::forget(DeliveryTarget* target) {
    std::lock_guard<std::mutex> lock(_mutex);
    _ready.erase(std::remove(_ready.begin(), _ready.end(), target), _ready.end());
}

void DeliveryTurns::_run() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _posted = false;
    }
    const auto start = std::chrono::steady_clock::now();
    qsizetype budget = kBytesPerTurn;
    while (budget > 0 && std::chrono::steady_clock::now() - start < kTurnTime) {
        DeliveryTarget* target = nullptr;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_ready.empty()) break;
            target = _ready.front();
            _ready.pop_front();
        }
        // A target with more waiting queues itself again behind the others (a new turn is
        // posted then); one that a receiver destroys on the way has taken itself out.
        budget -= std::max<qsizetype>(1, target->deliver(std::min(budget, kSliceBytes)));
    }
}

}  // namespace pellwyn::pty::detail
