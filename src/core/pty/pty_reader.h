#pragma once
// Reading runs on a thread of its own, so the child's writes and the kernel's copying go on while
// the UI thread handles what was read before. The reader hands over slices through a bounded
// queue; the UI thread takes them in event-loop turns of a bounded size (DeliveryTurns).

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/pty/delivery_turns.h"

namespace pellwyn::pty::detail {

class PtyReader {
  public:
    static constexpr qsizetype kSliceBytes = DeliveryTurns::kSliceBytes;

    struct Item {
        enum Kind { Output, ChildExited, End } kind = Output;
        QByteArray bytes;
    };

    // `target` is queued with `turns` whenever something waits for it.
    PtyReader(DeliveryTurns& turns, DeliveryTarget* target) : _turns(turns), _target(target) {}
    ~PtyReader();
    PtyReader(const PtyReader&) = delete;
    PtyReader& operator=(const PtyReader&) = delete;

    // The pipe that wakes the thread; false (errno set) when it cannot be opened.
    bool openWakePipe();
    // Starts reading `master` (non-blocking, owned by the caller, open until stop()).
    void start(int master);
    // Stops and joins the thread and takes the target out of the delivery queue.
    void stop();

    // UI thread: takes queued items, about `share` bytes of them (whole slices, at least one).
    std::deque<Item> take(qsizetype share);
    // UI thread: what take() gave but was not handed on goes back to the head of the queue, in
    // order; `post` queues the target for delivery again if something waits.
    void putBack(std::deque<Item>& rest, bool post);
    // UI thread: output handed on makes room for the reader.
    void release(qsizetype bytes);
    // While paused the thread reads nothing (the pty's buffer fills, the child's writes wait).
    void setPaused(bool paused);
    // The child has exited while something else holds the slave open: what it left in the pty
    // is read at once, up to a bound, and a ChildExited item follows it.
    void requestLeftovers();
    // Written to: the target goes first with its next output, and now if it has some waiting.
    void markWrittenTo();
    // Output read that has not been taken yet.
    qsizetype pendingBytes() const;

  private:
    void wakeReader();
    qsizetype readAvailable(char* into, bool* end);
    void enqueue(Item::Kind kind);
    void enqueueOutput(QByteArray& slice);
    qsizetype readAndQueue(QByteArray& slice, bool* end);
    void readerMain();
    void postDelivery();

    DeliveryTurns& _turns;
    DeliveryTarget* const _target;
    int master = -1;
    std::thread reader;
    int wakePipe[2] = {-1, -1};
    mutable std::mutex mutex;            // guards everything below
    std::condition_variable readerWait;  // the reader waits for room, resumption or stop
    std::deque<Item> items;
    qsizetype queuedBytes = 0;
    bool deliveryPosted = false;
    bool readerPaused = false;
    bool readerStop = false;
    bool readerFinished = false;
    bool leftoversWanted = false;
    // Written to since its output was last handed on: it goes first when it has output.
    bool answerAwaited = false;
};

}  // namespace pellwyn::pty::detail
