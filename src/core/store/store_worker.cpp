#include "store/store_worker.h"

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

StoreWorker::StoreWorker() : thread_([this] { run(); }) {}

StoreWorker::~StoreWorker() {
    shutdown(kShutdownDrainMs);
}

void StoreWorker::post(Task task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(Item{std::move(task), {}, false});
    wake_.notify_one();
}

void StoreWorker::postWrite(Write write) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(Item{{}, std::move(write), true});
    wake_.notify_one();
}

bool StoreWorker::isIdle() {
    std::lock_guard lock(mutex_);
    return queue_.empty() && !busy_;
}

bool StoreWorker::waitForIdle(int msTimeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(std::max(0, msTimeout)),
                          [this] { return queue_.empty() && !busy_; });
}

void StoreWorker::shutdown(int drainMs) {
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) return;
        stopping_ = true;
        wake_.notify_one();
    }
    if (!waitForIdle(drainMs)) {
        {
            std::lock_guard lock(mutex_);
            abandon_ = true;
            queue_.clear();
        }
        connection_.interrupt();
    }
    thread_.join();
}

void StoreWorker::run() {
    runInBackground();
    for (;;) {
        std::deque<Item> batch;
        {
            std::unique_lock lock(mutex_);
            busy_ = false;
            if (queue_.empty()) idle_.notify_all();
            wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
            if (queue_.empty() || abandon_) break;
            busy_ = true;
            // Take one task, or the run of writes at the head of the queue.
            if (!queue_.front().isWrite) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            } else {
                while (!queue_.empty() && queue_.front().isWrite &&
                       batch.size() < kMaxWritesPerTransaction) {
                    batch.push_back(std::move(queue_.front()));
                    queue_.pop_front();
                }
            }
        }
        if (batch.front().isWrite)
            runWrites(batch);
        else
            batch.front().task(connection_);
    }
    connection_.close();
    std::lock_guard lock(mutex_);
    busy_ = false;
    idle_.notify_all();
}

bool StoreWorker::abandoned() {
    std::lock_guard lock(mutex_);
    return abandon_;
}

void StoreWorker::runWrites(std::deque<Item>& batch) {
    // Once shut-down has given up waiting, the writes of the group not yet run are dropped like
    // the rest of the queue: an interrupted statement does not stop the ones after it.
    auto runAlone = [this](Item& item) {
        if (!abandoned()) item.write.finish(item.write.run(connection_));
    };
    if (batch.size() == 1 || !connection_.isOpen() || connection_.inTransaction()) {
        for (Item& item : batch) runAlone(item);
        return;
    }
    if (!connection_.run(QStringLiteral("BEGIN IMMEDIATE")).ok) {
        for (Item& item : batch) runAlone(item);
        return;
    }
    std::vector<SqlResult> results;
    results.reserve(batch.size());
    for (Item& item : batch) {
        if (abandoned()) break;
        results.push_back(item.write.run(connection_));
        if (!connection_.inTransaction()) {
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
    if (connection_.inTransaction()) {
        const SqlResult commit = connection_.run(QStringLiteral("COMMIT"));
        if (!commit.ok) {
            connection_.run(QStringLiteral("ROLLBACK"));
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
