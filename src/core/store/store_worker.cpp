#include "core/store/store_worker.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <sys/resource.h>
#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(__APPLE__)
#include <pthread.h>
#endif

namespace pellwyn::store {

namespace {

// History is background work: while a tab floods output, the terminal's own threads come first
// and the store catches up afterwards (the tabs stop reading their shells when it falls far
// behind). A moderate step, so that it still progresses on a machine busy with other work.
void runInBackground() {
#if defined(__linux__)
    // Linux applies nice values per thread.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, tid, std::min(current + StoreWorker::kBackgroundNice, 19));
#elif defined(__APPLE__)
    ::pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0);
#endif
}

}  // namespace

StoreWorker::StoreWorker() : _thread([this] { run(); }) {}

StoreWorker::~StoreWorker() {
    shutdown(kShutdownDrainMs);
}

void StoreWorker::post(Task task) {
    std::lock_guard lock(_mutex);
    if (_stopping) return;
    _queue.push_back(Item{std::move(task), {}, false});
    _wake.notify_one();
}

void StoreWorker::postWrite(Write write) {
    std::lock_guard lock(_mutex);
    if (_stopping) return;
    _queue.push_back(Item{{}, std::move(write), true});
    _wake.notify_one();
}

bool StoreWorker::isIdle() {
    std::lock_guard lock(_mutex);
    return _queue.empty() && !_busy;
}

bool StoreWorker::waitForIdle(int msTimeout) {
    std::unique_lock lock(_mutex);
    return _idle.wait_for(lock, std::chrono::milliseconds(std::max(0, msTimeout)),
                          [this] { return _queue.empty() && !_busy; });
}

void StoreWorker::shutdown(int drainMs) {
    {
        std::lock_guard lock(_mutex);
        if (!_thread.joinable()) return;
        _stopping = true;
        _wake.notify_one();
    }
    if (!waitForIdle(drainMs)) {
        {
            std::lock_guard lock(_mutex);
            _abandon = true;
            _queue.clear();
        }
        _connection.interrupt();
    }
    _thread.join();
}

void StoreWorker::run() {
    runInBackground();
    for (;;) {
        std::deque<Item> batch;
        {
            std::unique_lock lock(_mutex);
            _busy = false;
            if (_queue.empty()) _idle.notify_all();
            _wake.wait(lock, [this] { return !_queue.empty() || _stopping; });
            if (_queue.empty() || _abandon) break;
            _busy = true;
            // Take one task, or the run of writes at the head of the queue.
            if (!_queue.front().isWrite) {
                batch.push_back(std::move(_queue.front()));
                _queue.pop_front();
            } else {
                while (!_queue.empty() && _queue.front().isWrite &&
                       batch.size() < kMaxWritesPerTransaction) {
                    batch.push_back(std::move(_queue.front()));
                    _queue.pop_front();
                }
            }
        }
        if (batch.front().isWrite)
            runWrites(batch);
        else
            batch.front().task(_connection);
    }
    _connection.close();
    std::lock_guard lock(_mutex);
    _busy = false;
    _idle.notify_all();
}

bool StoreWorker::abandoned() {
    std::lock_guard lock(_mutex);
    return _abandon;
}

void StoreWorker::runWrites(std::deque<Item>& batch) {
    // Once shut-down has given up waiting, the writes of the group not yet run are dropped like
    // the rest of the queue: an interrupted statement does not stop the ones after it.
    auto runAlone = [this](Item& item) {
        if (!abandoned()) item.write.finish(item.write.run(_connection));
    };
    if (_beforeWrites && !abandoned()) _beforeWrites(_connection);
    if (batch.size() == 1 || !_connection.isOpen() || _connection.inTransaction()) {
        for (Item& item : batch) runAlone(item);
        return;
    }
    if (!_connection.run(QStringLiteral("BEGIN IMMEDIATE")).ok) {
        for (Item& item : batch) runAlone(item);
        return;
    }
    std::vector<SqlResult> results;
    results.reserve(batch.size());
    for (Item& item : batch) {
        if (abandoned()) break;
        results.push_back(item.write.run(_connection));
        if (!_connection.inTransaction()) {
            // A severe error (disk full, I/O) rolled the whole transaction back: the earlier
            // writes of this group are gone too, so they fail with the same reason; the rest of the
            // group runs on its own.
            const QString error = results.back().error;
            for (size_t i = 0; i + 1 < results.size(); ++i) {
                if (results[i].ok) {
                    results[i].ok = false;
                    results[i].error = error;
                }
            }
            break;
        }
    }
    if (_connection.inTransaction()) {
        const SqlResult commit = _connection.run(QStringLiteral("COMMIT"));
        if (!commit.ok) {
            _connection.run(QStringLiteral("ROLLBACK"));
            for (SqlResult& r : results) {
                if (r.ok) {
                    r.ok = false;
                    r.error = commit.error;
                }
            }
        }
    }
    for (size_t i = 0; i < results.size(); ++i) batch[i].write.finish(results[i]);
    for (size_t i = results.size(); i < batch.size(); ++i) runAlone(batch[i]);
}

}  // namespace pellwyn::store
