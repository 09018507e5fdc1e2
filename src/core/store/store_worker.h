#pragma once
// One thread that owns one SQLite connection and runs the tasks given to it strictly in the order
// they were posted. Tasks never run on the posting thread, so the UI never waits for a statement.
//
// Consecutive writes that are queued together (a burst of captured commands from several tabs) are
// grouped into one transaction: each one is still its own statement, but the file is synced once
// per group instead of once per row. A write's completion is reported only after its group has
// committed.
//
// The thread runs at a lower scheduling priority than the rest of the program (nice +10 on Linux,
// the utility class on macOS): the history is never more urgent than the terminal.

#include "core/store/sqlite_connection.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace pellwyn::store {

class StoreWorker {
  public:
    // A read or any task that must run on its own. Runs on the worker thread.
    using Task = std::function<void(SqliteConnection&)>;
    // One write statement that may share a transaction with its neighbours. `run` executes the
    // statement and returns its result; `finish` receives the final outcome (the statement's own
    // failure, or the group's commit failure).
    struct Write {
        std::function<SqlResult(SqliteConnection&)> run;
        std::function<void(const SqlResult&)> finish;
    };

    StoreWorker();
    ~StoreWorker();  // drains for at most kShutdownDrainMs, then stops
    StoreWorker(const StoreWorker&) = delete;
    StoreWorker& operator=(const StoreWorker&) = delete;

    void post(Task task);
    void postWrite(Write write);
    // Runs `check` before each group of writes from now on. Only from a task (on the worker
    // thread), which is the only thread that reads it.
    void setBeforeWrites(Task check) { _beforeWrites = std::move(check); }

    // Blocks the caller until every task posted so far has finished, or the time is up. Returns
    // true when the queue is empty and nothing is running.
    bool waitForIdle(int msTimeout);
    // True when nothing is queued or running, at this moment; never waits for the worker.
    bool isIdle();

    // Lets already posted tasks finish for at most drainMs, then drops what is left, interrupts a
    // statement still running and ends the thread. Later posts are ignored.
    void shutdown(int drainMs);

    static constexpr int kShutdownDrainMs = 3000;
    static constexpr size_t kMaxWritesPerTransaction = 256;
    static constexpr int kBackgroundNice = 10;

  private:
    struct Item {
        Task task;
        Write write;
        bool isWrite = false;
    };

    void run();
    void runWrites(std::deque<Item>& batch);
    bool abandoned();

    SqliteConnection _connection;
    Task _beforeWrites;  // worker thread only
    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    std::deque<Item> _queue;
    bool _busy = false;
    bool _stopping = false;  // no new posts; finish what is queued
    bool _abandon = false;   // drop what is queued
    std::thread _thread;
};

}  // namespace pellwyn::store
