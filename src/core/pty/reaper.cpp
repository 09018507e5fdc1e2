#include "core/pty/reaper.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

#include "core/pty/posix_fd.h"
#include "core/pty/process_session.h"

namespace pellwyn::pty::detail {

namespace {

// A destroyed session's child gets this long after SIGHUP before it is killed.
constexpr long long kReapGraceMs = 2000;
// At exit, the grace is this short: what is left is then killed and reaped before the process
// ends.
constexpr long long kExitGraceMs = 10;
// Most programs end on the hangup within a moment: the first looks come soon after it, then
// less and less often, at most this far apart.
constexpr std::chrono::milliseconds kFirstPoll{1};
constexpr std::chrono::milliseconds kLongestPoll{50};

long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Reaper& Reaper::instance() {
    static Reaper reaper;
    return reaper;
}

Reaper::~Reaper() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _wake.notify_all();
    if (_thread.joinable()) _thread.join();
    // What did not end in the short grace at exit is killed now.
    for (const Entry& entry : _entries) {
        signalSession(entry.pid, entry.reaped, SIGKILL);
        if (!entry.reaped) waitBlocking(entry.pid);
    }
}

void Reaper::adopt(pid_t pid, bool reaped) {
    {
        std::unique_lock<std::mutex> lock(_mutex);
        if (_stop) {
            // Too late for the background (the process is ending): killed and reaped now.
            lock.unlock();
            signalSession(pid, reaped, SIGKILL);
            if (!reaped) waitBlocking(pid);
            return;
        }
        _incoming.push_back({pid, reaped});
        ++_pending;
        if (!_thread.joinable()) _thread = std::thread([this] { run(); });
    }
    _wake.notify_all();
}

int Reaper::count() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _pending;
}

void Reaper::run() {
    std::chrono::milliseconds interval = kFirstPoll;
    long long exitDeadline = -1;
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        const auto woken = [this] { return _stop || !_incoming.empty(); };
        if (_entries.empty() && !_stop)
            _wake.wait(lock, woken);
        else
            _wake.wait_for(lock, interval, woken);
        std::vector<Entry> arrived = std::move(_incoming);
        _incoming.clear();
        const bool stopping = _stop;
        lock.unlock();

        // Everything the child started goes with it: a command's children (a dev server,
        // `sleep &`) would otherwise live on, with or without the child.
        long long now = nowMs();
        for (Entry& entry : arrived) {
            signalSession(entry.pid, entry.reaped, {SIGHUP, SIGCONT});
            entry.killAtMs = now + kReapGraceMs;
            _entries.push_back(entry);
        }
        if (stopping) {
            // At exit the hangup is given a moment only (a shell saves its history on it).
            if (exitDeadline < 0) exitDeadline = now + kExitGraceMs;
            for (Entry& entry : _entries) entry.killAtMs = std::min(entry.killAtMs, exitDeadline);
        }
        interval = arrived.empty() ? std::min(interval * 2, kLongestPoll) : kFirstPoll;
        const size_t before = _entries.size();
        now = nowMs();
        poll(now);
        const int done = static_cast<int>(before - _entries.size());

        lock.lock();
        _pending -= done;
        if (stopping && (_entries.empty() || now >= exitDeadline)) break;
    }
}

void Reaper::poll(long long now) {
    bool anyReaped = false;
    for (Entry& entry : _entries) {
        if (!entry.reaped) {
            int status;
            const pid_t r = waitNoHang(entry.pid, &status);
            entry.reaped = r == entry.pid || (r < 0 && errno == ECHILD);
        }
        anyReaped |= entry.reaped;
    }
    // One read of the process table, after the children were waited for, serves every session
    // of this pass (a child reaped in it cannot show up as someone else's process).
    const std::vector<ProcessEntry> table =
        anyReaped ? liveProcesses() : std::vector<ProcessEntry>();
    std::erase_if(_entries, [&](Entry& entry) {
        // The child's number stays reserved until it is reaped, so its group is certainly ours
        // until then; the session's members are looked up only once it is gone.
        if (entry.reaped && childSession(table, entry.pid, true).empty()) return true;
        if (!entry.killed && now >= entry.killAtMs) {
            signalSession(entry.pid, entry.reaped, SIGKILL);
            entry.killed = true;
        } else if (entry.killed && entry.reaped && now >= entry.killAtMs + kReapGraceMs) {
            return true;  // what SIGKILL could not end in that time is not ours to wait for
        }
        return false;
    });
}

}  // namespace pellwyn::pty::detail
