#pragma once
// Every pty's output reaches the UI thread through one queue of the ptys that have some waiting:
// an event-loop turn hands over at most a byte budget in all and for at most a few milliseconds,
// a share per pty in turn, so that keys and painting come between the turns however many
// terminals flood at once. A pty that was written to (a key, a paste) goes to the head of the
// queue: the answer the user waits for is shown before other terminals' output is parsed.

#include <QtGlobal>

#include <deque>
#include <mutex>

namespace pellwyn::pty::detail {

// What has output waiting for the UI thread.
class DeliveryTarget {
  public:
    // UI thread: hands on about `share` bytes (whole slices, at least one) and tells how much
    // that was. A target with more waiting queues itself again.
    virtual qsizetype deliver(qsizetype share) = 0;

  protected:
    ~DeliveryTarget() = default;
};

class DeliveryTurns {
  public:
    // Output is handed on in slices of at most this size; a target's share of a turn is one.
    static constexpr qsizetype kSliceBytes = 64 * 1024;
    // A turn hands over at most this much in all.
    static constexpr qsizetype kBytesPerTurn = 256 * 1024;

    static DeliveryTurns& instance();

    // Any thread: `target` has output (or its exit) waiting and is not queued yet; `first` puts
    // it at the head of the queue.
    void ready(DeliveryTarget* target, bool first);
    // UI thread: `target`, if queued, moves to the head of the queue.
    void hurry(DeliveryTarget* target);
    // UI thread: `target` goes away.
    void forget(DeliveryTarget* target);

  private:
    DeliveryTurns() = default;
    void _run();

    std::mutex _mutex;
    std::deque<DeliveryTarget*> _ready;
    bool _posted = false;
};

}  // namespace pellwyn::pty::detail
