#pragma once
// Gives the memory a burst of output used back to the system once the window has been quiet for a
// moment. A flood passes through large short-lived buffers (pty slices, capture pieces, the
// history store's records); glibc's allocator keeps much of what they freed scattered through its
// heaps, so without this the process would stay at its flood-time size. The system allocator of
// macOS returns such memory by itself, and there only the owner's own spare buffers are dropped.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace pellwyn {

class QuietMemoryRelease : public QObject {
    Q_OBJECT
  public:
    // `busy` holds the release back while it answers true (the history store still working);
    // `release` drops the owner's spare buffers just before the allocator gives memory back.
    // Only output of at least `minBytes` since the last release is worth it: giving memory back
    // walks the whole heap, far too much work after a keystroke's echo.
    QuietMemoryRelease(std::function<bool()> busy, std::function<void()> release,
                       int quietMs = kQuietMs, qint64 minBytes = kMinBytes,
                       QObject* parent = nullptr);

    // Output arrived: memory is given back once there has been none for quietMs and at least
    // minBytes came since the last release. Cheap enough to be called for every chunk.
    void noteActivity(qint64 bytes);

    // Much memory was freed at once (a tab or pane closed, its screen and scrollback gone): the
    // next quiet moment gives it back, whatever the output since the last release.
    void noteFreed();

    int releases() const { return _releases; }
    bool pending() const { return _timer.isActive(); }

    static constexpr int kQuietMs = 1000;
    static constexpr qint64 kMinBytes = 1 << 20;

  private:
    void _onTick();

    std::function<bool()> _busy;
    std::function<void()> _release;
    QTimer _timer;
    QElapsedTimer _sinceActivity;
    int _quietMs;
    qint64 _minBytes;
    qint64 _bytes = 0;
    bool _freed = false;
    int _releases = 0;
};

// Returns the allocator's free memory to the system where the C library allows it (glibc).
void releaseFreeMemoryToSystem();

}  // namespace pellwyn
