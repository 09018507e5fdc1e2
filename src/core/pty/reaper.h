#pragma once
// Children of destroyed sessions are ended and waited for here, on a thread of the reaper's own,
// so that closing a session never waits for its child: the session gets SIGHUP (and SIGCONT, for
// what is stopped), what is still alive after a grace period gets SIGKILL, and the child is
// reaped once it is gone. Only the pids handed over are waited for, so children of QProcess and
// others are left alone. At exit what is left is killed and reaped.

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace pellwyn::pty::detail {

class Reaper {
  public:
    static Reaper& instance();
    ~Reaper();
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    // Any thread, never blocks: takes over the session `pid` leads; `reaped` when the child
    // itself was waited for already (then only the rest of its session is left).
    void adopt(pid_t pid, bool reaped);
    // Sessions handed over that still have a child to reap or members alive.
    int count() const;

  private:
    struct Entry {
        pid_t pid;
        bool reaped;
        bool killed = false;
        long long killAtMs = 0;
    };

    Reaper() = default;
    void run();
    // One pass over the sessions: those that are done are dropped.
    void poll(long long nowMs);

    mutable std::mutex _mutex;  // guards _incoming, _pending and _stop
    std::condition_variable _wake;
    std::vector<Entry> _incoming;
    int _pending = 0;
    bool _stop = false;
    std::thread _thread;          // started on the first adoption
    std::vector<Entry> _entries;  // the thread's own
};

}  // namespace pellwyn::pty::detail
