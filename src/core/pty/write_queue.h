#pragma once
// Bytes for the child, queued and written to the master as the pty takes them, without ever
// blocking: what the pty has no room for waits for a write notification. UI thread only.

#include <QByteArray>

class QObject;
class QSocketNotifier;

namespace pellwyn::pty::detail {

class WriteQueue {
  public:
    // Writes to `master` (non-blocking, open while this lives); the notifier is a child of
    // `parent`.
    WriteQueue(int master, QObject* parent);
    ~WriteQueue();
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;

    void append(const QByteArray& bytes);
    // The slave side is gone: what waits is dropped and nothing more is written.
    void discard();

  private:
    void flush();

    int _master;
    QSocketNotifier* _notifier;
    QByteArray _queue;
    qsizetype _offset = 0;
};

}  // namespace pellwyn::pty::detail
