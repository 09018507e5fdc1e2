#pragma once
// Gives the memory a burst of output used back to the system once the window has been quiet for a
// moment. A flood passes through large short-lived buffers (pty slices, capture pieces, the
// history store's records); glibc's allocator keeps much of what they freed scattered through its
// heaps, so without this the process would stay at its flood-time size. The system allocator of
// macOS returns such memory by itself, and there only the owner's own spare buffers are dropped.

#include <QObject>
#include <QTimer>

#include <functional>

namespace pellwyn {

class QuietMemoryRelease : public QObject {
    Q_OBJECT
  public:
    // `busy` holds the release back while it answers true (the history store still working);
    // `release` drops the owner's spare buffers just before the allocator gives memory back.
    QuietMemoryRelease(std::function<bool()> busy, std::function<void()> release,
                       int quietMs = kQuietMs, QObject* parent = nullptr);

    // Output arrived: memory is given back once there has been none for quietMs. Cheap enough
    // to be called for every chunk.
    void noteActivity();

    int releases() const { return _releases; }
    bool pending() const { return _timer.isActive(); }

    // One look at the quiet period, as the timer takes it twice per period: a tick that follows
    // activity clears the mark, the next one releases (unless `busy`). Public so that the rule can
    // be driven step by step.
    void tick();

    static constexpr int kQuietMs = 600;

  private:
    std::function<bool()> _busy;
    std::function<void()> _release;
    QTimer _timer;
    bool _activity = false;
    int _releases = 0;
};

// Returns the allocator's free memory to the system where the C library allows it (glibc).
void releaseFreeMemoryToSystem();

}  // namespace pellwyn
