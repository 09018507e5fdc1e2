#include "core/pty/pty_reader.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

#include "core/pty/posix_fd.h"

namespace pellwyn::pty::detail {

namespace {

// After the child has gone, whatever it left in the pty is read at once, up to this much.
constexpr int kDrainSlices = 32;
// The reader stops reading while this much output waits for the UI thread (the child's writes
// then wait in the pty).
constexpr qsizetype kQueueBytes = 1024 * 1024;

// Waits until `fd` is readable or `wakeFd` has a byte. Returns false for the wake-up (or an
// interruption), true when `fd` is readable, at its end, or in error (the read says which).
bool waitReadable(int fd, int wakeFd) {
#if defined(__APPLE__)
    // poll() does not support character devices on macOS; select() does.
    if (fd < FD_SETSIZE && wakeFd < FD_SETSIZE) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        FD_SET(wakeFd, &readable);
        if (::select(std::max(fd, wakeFd) + 1, &readable, nullptr, nullptr, nullptr) <= 0)
            return false;
        return !FD_ISSET(wakeFd, &readable);
    }
#endif
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0) return false;
    return fds[1].revents == 0;
}

}  // namespace

PtyReader::~PtyReader() {
    stop();
    closeFd(wakePipe[0]);
    closeFd(wakePipe[1]);
}

bool PtyReader::openWakePipe() {
    PipeFds pipe;
    if (!openPipe(pipe)) {
        const int err = errno;  // for the caller's message, whatever closing the ends does
        pipe.read.reset();
        pipe.write.reset();
        errno = err;
        return false;
    }
    setStatusFlag(pipe.read.get(), O_NONBLOCK);
    setStatusFlag(pipe.write.get(), O_NONBLOCK);
    wakePipe[0] = pipe.read.release();
    wakePipe[1] = pipe.write.release();
    return true;
}

void PtyReader::start(int masterFd) {
    master = masterFd;
    reader = std::thread([this] { readerMain(); });
}

void PtyReader::stop() {
    if (reader.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            readerStop = true;
            wakeReader();
        }
        reader.join();
    }
    // Once the reader, which queues the target for delivery too, has stopped.
    _turns.forget(_target);
}

void PtyReader::wakeReader() {
    readerWait.notify_all();
    const char byte = 1;
    while (::write(wakePipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

// Reads whatever the pty holds, up to one slice. *end is set at EOF or EIO (every descriptor of
// the slave side is closed).
qsizetype PtyReader::readAvailable(char* into, bool* end) {
    qsizetype got = 0;
    *end = false;
    while (got < kSliceBytes) {
        const ssize_t n = ::read(master, into + got, static_cast<size_t>(kSliceBytes - got));
        if (n > 0) {
            got += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            *end = true;
            break;
        }
    }
    return got;
}

// Reader thread: queues an item and makes sure the UI thread will look at the queue.
void PtyReader::enqueue(Item::Kind kind) {
    std::lock_guard<std::mutex> lock(mutex);
    items.push_back(Item{kind, {}});
    postDelivery();
}

// Reader thread: queues what was just read into `slice`. A small read joins the slice before it
// while that has room (fewer, larger slices); otherwise the slice itself is handed over and the
// reader continues in a fresh one.
void PtyReader::enqueueOutput(QByteArray& slice) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        queuedBytes += slice.size();
        if (!items.empty() && items.back().kind == Item::Output &&
            items.back().bytes.size() + slice.size() <= kSliceBytes) {
            items.back().bytes.append(slice);
        } else {
            items.push_back(Item{Item::Output, std::move(slice)});
        }
        postDelivery();
    }
    if (slice.isNull()) slice.reserve(kSliceBytes);
}

// Reader thread: reads what the pty holds into `slice` and queues it.
qsizetype PtyReader::readAndQueue(QByteArray& slice, bool* end) {
    slice.resize(kSliceBytes);
    const qsizetype got = readAvailable(slice.data(), end);
    slice.truncate(got);
    if (got > 0) enqueueOutput(slice);
    return got;
}

void PtyReader::readerMain() {
    QByteArray slice;
    slice.reserve(kSliceBytes);
    for (;;) {
        bool leftovers = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            readerWait.wait(lock, [this] {
                return readerStop || leftoversWanted ||
                       (!readerPaused && queuedBytes < kQueueBytes);
            });
            if (readerStop) break;
            leftovers = leftoversWanted;
            leftoversWanted = false;
        }
        bool end = false;
        if (leftovers) {
            // The child has exited while something else holds the slave open: what it left in
            // the pty goes before its exit, up to a bound.
            for (int i = 0; i < kDrainSlices && !end; ++i) {
                if (readAndQueue(slice, &end) < kSliceBytes) break;
            }
            enqueue(Item::ChildExited);
        } else if (waitReadable(master, wakePipe[0])) {
            readAndQueue(slice, &end);
        } else {
            char drain[64];
            while (::read(wakePipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (end) {
            enqueue(Item::End);
            break;
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    readerFinished = true;
}

// Makes sure the UI thread will look at the queue. Called with the mutex held.
void PtyReader::postDelivery() {
    if (deliveryPosted || items.empty()) return;
    deliveryPosted = true;
    _turns.ready(_target, answerAwaited);
}

std::deque<PtyReader::Item> PtyReader::take(qsizetype share) {
    std::deque<Item> batch;
    qsizetype taken = 0;
    std::lock_guard<std::mutex> lock(mutex);
    deliveryPosted = false;
    answerAwaited = false;
    while (!items.empty() && (taken == 0 || taken < share)) {
        taken += items.front().bytes.size();
        batch.push_back(std::move(items.front()));
        items.pop_front();
    }
    return batch;
}

void PtyReader::putBack(std::deque<Item>& rest, bool post) {
    std::lock_guard<std::mutex> lock(mutex);
    while (!rest.empty()) {
        items.push_front(std::move(rest.back()));
        rest.pop_back();
    }
    if (post) postDelivery();
}

void PtyReader::release(qsizetype bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    queuedBytes -= bytes;
    readerWait.notify_all();
}

void PtyReader::setPaused(bool paused) {
    std::lock_guard<std::mutex> lock(mutex);
    readerPaused = paused;
    if (!paused) {
        readerWait.notify_all();
        postDelivery();
    }
}

void PtyReader::requestLeftovers() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!readerFinished) {
        leftoversWanted = true;
        wakeReader();
    }
    postDelivery();  // output held back by a pause goes out now
}

void PtyReader::markWrittenTo() {
    std::lock_guard<std::mutex> lock(mutex);
    answerAwaited = true;
    // Output already waiting goes first as well: the answer follows it.
    if (deliveryPosted) _turns.hurry(_target);
}

qsizetype PtyReader::pendingBytes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return queuedBytes;
}

}  // namespace pellwyn::pty::detail
