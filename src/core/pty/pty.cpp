#include "pty/pty.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace pellwyn::pty {

namespace {

// Output is handed on in slices of at most this size.
constexpr qsizetype kSliceBytes = 64 * 1024;
// After the child has gone, whatever it left in the pty is read at once, up to this much.
constexpr int kDrainSlices = 32;
// The reader stops reading while this much output waits for the UI thread (the child's writes
// then wait in the pty).
constexpr qsizetype kQueueBytes = 1024 * 1024;
// One pty's share of an event-loop turn when several have output waiting.
constexpr qsizetype kTurnShareBytes = kSliceBytes;
// An event-loop turn hands over output for at most about this long (checked after each share),
// whatever the byte bound allows: keys and painting wait for no more than that.
constexpr std::chrono::microseconds kTurnTime{3000};
// A child that outlives its grandchildren's hold on the pty is found by this poll.
constexpr int kFallbackPollMs = 500;
// After the last slave descriptor closed, the child is usually a moment away from exiting.
constexpr int kExitRetryMaxMs = 200;
// A destroyed session's child gets this long after SIGHUP before it is killed.
constexpr int kReapGraceMs = 2000;
constexpr int kReapPollMs = 50;

QString errorText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

int exitCodeFromStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

bool setFdFlag(int fd, int flag) {
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && fcntl(fd, F_SETFD, flags | flag) == 0;
}

bool setStatusFlag(int fd, int flag) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | flag) == 0;
}

// Our descriptors never sit on 0..2 (a caller that closed its standard streams would otherwise
// get them clobbered by the child's dup2 calls) and are always close-on-exec.
int prepareFd(int fd) {
    if (fd >= 0 && fd < 3) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        const int err = errno;
        ::close(fd);
        errno = err;
        return moved;
    }
    if (fd >= 0) setFdFlag(fd, FD_CLOEXEC);
    return fd;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A descriptor that closes itself, so that no error path has to.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : _fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            _fd = std::exchange(other._fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return _fd; }
    explicit operator bool() const { return _fd >= 0; }
    int release() { return std::exchange(_fd, -1); }
    void reset() { closeFd(_fd); }

  private:
    int _fd = -1;
};

struct PipeFds {
    UniqueFd read;
    UniqueFd write;
};

// A pipe whose ends are close-on-exec and off the standard descriptors.
bool openPipe(PipeFds& pipe) {
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) return false;
    pipe.read = UniqueFd(prepareFd(fds[0]));
    pipe.write = UniqueFd(prepareFd(fds[1]));
    return pipe.read && pipe.write;
}

pid_t waitNoHang(pid_t pid, int* status) {
    pid_t r;
    do {
        r = ::waitpid(pid, status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r;
}

void waitBlocking(pid_t pid) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string environmentValue(const std::vector<std::string>& env, std::string_view name) {
    for (const std::string& entry : env) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return {};
}

bool isExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The program is looked up in the PATH of the environment the child gets, not in ours.
std::optional<std::string> findInPath(const std::string& program, const PtyOptions& options) {
    std::string path = environmentValue(options.environment, "PATH");
    bool hasPath = false;
    for (const std::string& entry : options.environment) hasPath |= entry.rfind("PATH=", 0) == 0;
    if (!hasPath) path = "/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        std::string dir = path.substr(start, colon - start);
        if (dir.empty()) dir = ".";
        // A relative entry is relative to the directory the child starts in.
        if (dir[0] != '/' && options.workingDirectory) dir = *options.workingDirectory + "/" + dir;
        std::string candidate = dir + "/" + program;
        if (isExecutableFile(candidate)) return candidate;
        start = colon + 1;
    }
    return std::nullopt;
}

enum ChildStage : int { kStageSetup = 1, kStageChdir = 2, kStageExec = 3 };

// Everything the child needs, prepared before fork: after fork only async-signal-safe calls.
struct ChildPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* shellArgv = nullptr;  // for a script without an interpreter line
    char* const* envp = nullptr;
    const char* workingDirectory = nullptr;
    int slave = -1;
    int errorFd = -1;
    long maxFd = 1024;
};

[[noreturn]] void childFail(int errorFd, int stage, int err) {
    const int message[2] = {stage, err};
    ssize_t written = ::write(errorFd, message, sizeof message);
    (void)written;
    _exit(127);
}

[[noreturn]] void runChild(const ChildPlan& plan) {
    // Whatever the parent ignored, caught or blocked, the program starts from the defaults.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    if (::setsid() < 0) childFail(plan.errorFd, kStageSetup, errno);
    if (::ioctl(plan.slave, TIOCSCTTY, 0) < 0) childFail(plan.errorFd, kStageSetup, errno);
    for (int fd = 0; fd < 3; ++fd) {
        if (::dup2(plan.slave, fd) < 0) childFail(plan.errorFd, kStageSetup, errno);
    }
    // Keep only 0..2 and the error pipe (moved to 3, still close-on-exec).
    int errorFd = plan.errorFd;
    if (errorFd != 3) {
        if (::dup2(errorFd, 3) < 0) childFail(errorFd, kStageSetup, errno);
        errorFd = 3;
    }
    setFdFlag(errorFd, FD_CLOEXEC);
    bool closed = false;
#if defined(__linux__) && defined(SYS_close_range)
    closed = ::syscall(SYS_close_range, 4u, ~0u, 0u) == 0;
#endif
    if (!closed) {
        for (long fd = 4; fd < plan.maxFd; ++fd) ::close(static_cast<int>(fd));
    }

    if (plan.workingDirectory && ::chdir(plan.workingDirectory) < 0) {
        childFail(errorFd, kStageChdir, errno);
    }
    ::execve(plan.path, plan.argv, plan.envp);
    const int err = errno;
    if (err == ENOEXEC) ::execve("/bin/sh", plan.shellArgv, plan.envp);
    childFail(errorFd, kStageExec, err);
}

long descriptorLimit() {
    constexpr long kCap = 1L << 20;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        return std::min<long>(static_cast<long>(limit.rlim_cur), kCap);
    }
    const long open = ::sysconf(_SC_OPEN_MAX);
    return open > 0 ? std::min(open, kCap) : 1024;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

unsigned short clampCells(int value) {
    return static_cast<unsigned short>(std::clamp(value, 1, static_cast<int>(USHRT_MAX)));
}

bool setWindowSize(int fd, int columns, int rows) {
    struct winsize size;
    std::memset(&size, 0, sizeof size);
    size.ws_col = clampCells(columns);
    size.ws_row = clampCells(rows);
    return ::ioctl(fd, TIOCSWINSZ, &size) == 0;
}

// The processes of the session that `leader` started, still alive (zombies are left out; they
// only wait for their parent). A pty's child leads its own session, and every job it starts
// stays in that session unless it leaves on purpose (setsid), whatever process group job
// control gives it. Linux reads the process table; elsewhere the list is empty and only the
// leader's process group is reached.
std::vector<pid_t> sessionMembers(pid_t leader) {
    std::vector<pid_t> members;
#if defined(__linux__)
    DIR* proc = ::opendir("/proc");
    if (!proc) return members;
    char path[64];
    char stat[512];
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || !end || *end != '\0') continue;
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = ::read(fd, stat, sizeof stat - 1);
        ::close(fd);
        if (n <= 0) continue;
        stat[n] = '\0';
        // "pid (comm) state ppid pgrp session ...": the name may hold spaces and parentheses.
        const char* close = std::strrchr(stat, ')');
        if (!close) continue;
        char state = 0;
        long ppid = 0, pgrp = 0, session = 0;
        if (std::sscanf(close + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) != 4)
            continue;
        if (session == leader && state != 'Z' && state != 'X') members.push_back(pid_t(pid));
    }
    ::closedir(proc);
#else
    (void)leader;
#endif
    return members;
}

// The live processes of the child's session. Once the child is reaped its number stays
// reserved only while its session has members; a live process with that number means the number
// was given out again and the session found under it is someone else's.
std::vector<pid_t> childSession(pid_t leader, bool leaderReaped) {
    std::vector<pid_t> members = sessionMembers(leader);
    if (leaderReaped && std::find(members.begin(), members.end(), leader) != members.end())
        members.clear();
    return members;
}

// Sends `signal` to everything the child started: its process group (it leads it, and a shell
// without job control keeps its commands there) while the child itself is not reaped, and every
// live process of its session (the jobs of an interactive shell have groups of their own).
void signalSession(pid_t leader, bool leaderReaped, int signal) {
    if (leader <= 0) return;
    if (!leaderReaped) ::kill(-leader, signal);
    for (pid_t member : childSession(leader, leaderReaped)) ::kill(member, signal);
}

bool continuesAfter(int signal) {
    return signal != SIGCONT && signal != SIGSTOP && signal != SIGTSTP && signal != SIGTTIN &&
           signal != SIGTTOU;
}

// Children of destroyed sessions that did not end at once are waited for here, on the UI
// thread's event loop, and killed when they outlive the grace period. Only the pids handed over
// are waited for, so children of QProcess and others are left alone.
class Reaper : public QObject {
  public:
    static Reaper* instance() {
        static QPointer<Reaper> reaper;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread()) return nullptr;
        if (!reaper) reaper = new Reaper(app);
        return reaper;
    }
    static int count() {
        Reaper* reaper = instance();
        return reaper ? static_cast<int>(reaper->_entries.size()) : 0;
    }

    // Waits for the child (unless it was reaped already) and for every process of its session.
    void adopt(pid_t pid, bool reaped) {
        _entries.push_back({pid, _clock.elapsed() + kReapGraceMs, false, reaped});
        if (!_timer.isActive()) _timer.start();
    }

    ~Reaper() override {
        for (const Entry& entry : _entries) {
            signalSession(entry.pid, entry.reaped, SIGKILL);
            if (!entry.reaped) waitBlocking(entry.pid);
        }
    }

  private:
    struct Entry {
        pid_t pid;
        qint64 killAt;
        bool killed;
        bool reaped;
    };

    explicit Reaper(QObject* parent) : QObject(parent) {
        _clock.start();
        _timer.setInterval(kReapPollMs);
        connect(&_timer, &QTimer::timeout, this, [this] { poll(); });
    }

    void poll() {
        const qint64 now = _clock.elapsed();
        std::erase_if(_entries, [now](Entry& entry) {
            if (!entry.reaped) {
                int status;
                const pid_t r = waitNoHang(entry.pid, &status);
                entry.reaped = r == entry.pid || (r < 0 && errno == ECHILD);
            }
            // The child's number stays reserved until it is reaped, so its group is certainly
            // ours until then; the session's members are looked up only once it is gone.
            if (entry.reaped && childSession(entry.pid, true).empty()) return true;
            if (!entry.killed && now >= entry.killAt) {
                signalSession(entry.pid, entry.reaped, SIGKILL);
                entry.killed = true;
            } else if (entry.killed && entry.reaped && now >= entry.killAt + kReapGraceMs) {
                return true;  // what SIGKILL could not end in that time is not ours to wait for
            }
            return false;
        });
        if (_entries.empty()) _timer.stop();
    }

    std::vector<Entry> _entries;
    QTimer _timer;
    QElapsedTimer _clock;
};

}  // namespace

namespace {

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

// Every pty's output reaches the UI thread through one queue of the ptys that have some waiting:
// an event-loop turn hands over at most Pty::kDeliverBytesPerTurn in all and for at most
// kTurnTime, a slice per pty in turn, so that keys and painting come between the turns however
// many terminals flood at once. A pty that was written to (a key, a paste) goes to the head of
// the queue: the answer the user waits for is shown before other terminals' output is parsed.
class DeliveryTurns {
  public:
    static DeliveryTurns& instance() {
        static DeliveryTurns turns;
        return turns;
    }
    // Any thread: `impl` has output (or its exit) waiting and is not queued yet; `first` puts it
    // at the head of the queue.
    void ready(Pty::Impl* impl, bool first) {
        std::lock_guard<std::mutex> lock(_mutex);
        if (first)
            _ready.push_front(impl);
        else
            _ready.push_back(impl);
        if (_posted) return;
        _posted = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { _run(); }, Qt::QueuedConnection);
    }
    // UI thread: `impl`, if queued, moves to the head of the queue.
    void hurry(Pty::Impl* impl) {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto at = std::find(_ready.begin(), _ready.end(), impl);
        if (at == _ready.end() || at == _ready.begin()) return;
        _ready.erase(at);
        _ready.push_front(impl);
    }
    // UI thread: `impl` goes away.
    void forget(Pty::Impl* impl) {
        std::lock_guard<std::mutex> lock(_mutex);
        _ready.erase(std::remove(_ready.begin(), _ready.end(), impl), _ready.end());
    }

  private:
    void _run();

    std::mutex _mutex;
    std::deque<Pty::Impl*> _ready;
    bool _posted = false;
};

struct Pty::Impl {
    Pty* q = nullptr;
    int master = -1;
    pid_t pid = -1;
    bool reaped = false;
    bool exitReported = false;
    bool awaitingLeftovers = false;
    bool masterEof = false;
    bool readPaused = false;
    std::optional<int> exitCode;
    QSocketNotifier* writeNotifier = nullptr;
    QByteArray writeQueue;
    qsizetype writeOffset = 0;
    QTimer exitRetry;
    int exitRetryMs = 1;
    QTimer fallbackPoll;

    // Reading runs on a thread of its own, so the child's writes and the kernel's copying go on
    // while the UI thread handles what was read before. The reader hands over slices through a
    // bounded queue; the UI thread takes them in event-loop turns of a bounded size.
    struct Item {
        enum Kind { Output, ChildExited, End } kind = Output;
        QByteArray bytes;
    };
    std::thread reader;
    int wakePipe[2] = {-1, -1};
    std::mutex mutex;                    // guards everything below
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

    void wakeReader() {
        readerWait.notify_all();
        const char byte = 1;
        while (::write(wakePipe[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }

    // Reads whatever the pty holds, up to one slice. *end is set at EOF or EIO (every
    // descriptor of the slave side is closed).
    qsizetype readAvailable(char* into, bool* end) {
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
    void enqueue(Item::Kind kind) {
        std::lock_guard<std::mutex> lock(mutex);
        items.push_back(Item{kind, {}});
        postDelivery();
    }

    // Reader thread: queues what was just read into `slice`. A small read joins the slice before
    // it while that has room (fewer, larger slices); otherwise the slice itself is handed over
    // and the reader continues in a fresh one.
    void enqueueOutput(QByteArray& slice) {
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
    qsizetype readAndQueue(QByteArray& slice, bool* end) {
        slice.resize(kSliceBytes);
        const qsizetype got = readAvailable(slice.data(), end);
        slice.truncate(got);
        if (got > 0) enqueueOutput(slice);
        return got;
    }

    void readerMain() {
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
                // The child has exited while something else holds the slave open: what it left
                // in the pty goes before its exit, up to a bound.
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
    void postDelivery() {
        if (deliveryPosted || items.empty()) return;
        deliveryPosted = true;
        DeliveryTurns::instance().ready(this, answerAwaited);
    }

    // UI thread: hands queued output to the receivers, about `share` bytes of it (whole slices,
    // at least one), and tells how much that was. While reading is paused nothing is handed on,
    // unless the child has exited: then what it left goes out, followed by its exit.
    qsizetype deliver(qsizetype share) {
        std::deque<Item> batch;
        qsizetype taken = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            deliveryPosted = false;
            answerAwaited = false;
            while (!items.empty() && (taken == 0 || taken < share)) {
                taken += items.front().bytes.size();
                batch.push_back(std::move(items.front()));
                items.pop_front();
            }
        }
        QPointer<Pty> guard(q);
        while (!batch.empty()) {
            if (readPaused && !reaped) break;
            Item item = std::move(batch.front());
            batch.pop_front();
            switch (item.kind) {
                case Item::Output:
                    release(item.bytes.size());
                    emit q->output(item.bytes);
                    break;
                case Item::ChildExited:
                    awaitingLeftovers = false;
                    reportExit();
                    break;
                case Item::End:
                    masterEof = true;
                    awaitingLeftovers = false;
                    writeNotifier->setEnabled(false);
                    writeQueue.clear();
                    writeOffset = 0;
                    checkExit();
                    break;
            }
            if (!guard) return taken;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // Paused part-way: the rest waits, in order, for the resumption.
        while (!batch.empty()) {
            items.push_front(std::move(batch.back()));
            batch.pop_back();
        }
        if (!readPaused || reaped) postDelivery();
        return taken;
    }

    // UI thread: output handed on makes room for the reader.
    void release(qsizetype bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        queuedBytes -= bytes;
        readerWait.notify_all();
    }

    void reportExit() {
        if (exitReported || !exitCode) return;
        exitReported = true;
        emit q->exited(*exitCode);
    }

    void checkExit() {
        if (!reaped) {
            int status = 0;
            const pid_t r = waitNoHang(pid, &status);
            if (r == 0) {
                // The slave is closed but the child has not quite exited yet.
                if (masterEof && !exitRetry.isActive()) {
                    exitRetry.start(exitRetryMs);
                    exitRetryMs = std::min(exitRetryMs * 2, kExitRetryMaxMs);
                }
                return;
            }
            reaped = true;
            // ECHILD: someone else reaped it (SIGCHLD ignored process-wide); the status is lost.
            exitCode = r == pid ? exitCodeFromStatus(status) : -1;
            exitRetry.stop();
            fallbackPoll.stop();
        }
        if (exitReported || awaitingLeftovers) return;
        if (masterEof) {
            reportExit();
            return;
        }
        // The child is gone while something (a grandchild) still holds the slave open: the
        // reader delivers what the child left in the pty, then the exit is reported. A reader
        // that has already reached the end has queued it; the exit follows it.
        awaitingLeftovers = true;
        std::lock_guard<std::mutex> lock(mutex);
        if (!readerFinished) {
            leftoversWanted = true;
            wakeReader();
        }
        postDelivery();  // output held back by a pause goes out now
    }

    void flushWrites() {
        while (writeOffset < writeQueue.size()) {
            const ssize_t n = ::write(master, writeQueue.constData() + writeOffset,
                                      static_cast<size_t>(writeQueue.size() - writeOffset));
            if (n > 0) {
                writeOffset += n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The child is not reading; the rest goes when the pty has room again.
                if (writeOffset > kSliceBytes && writeOffset * 2 > writeQueue.size()) {
                    writeQueue.remove(0, writeOffset);
                    writeOffset = 0;
                }
                writeNotifier->setEnabled(true);
                return;
            } else {
                // The slave side is gone: there is no one left to read it.
                break;
            }
        }
        writeQueue.clear();
        writeOffset = 0;
        writeNotifier->setEnabled(false);
    }
};

Pty::Pty() : d(std::make_unique<Impl>()) {
    d->q = this;
}

namespace {

struct TerminalFds {
    UniqueFd master;
    UniqueFd slave;
};

// Opens a pseudo-terminal of the given size, its line editor erasing whole UTF-8 characters.
std::optional<TerminalFds> openTerminal(int columns, int rows, QString* error) {
    auto failed = [error] {
        *error = QStringLiteral("Cannot open a pseudo-terminal: %1").arg(errorText(errno));
        return std::nullopt;
    };
    TerminalFds fds;
#if defined(__linux__)
    fds.master = UniqueFd(prepareFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)));
#else
    fds.master = UniqueFd(prepareFd(::posix_openpt(O_RDWR | O_NOCTTY)));
#endif
    if (!fds.master || ::grantpt(fds.master.get()) != 0 || ::unlockpt(fds.master.get()) != 0)
        return failed();
    std::string slaveName;
#if defined(__linux__)
    char nameBuffer[128];
    if (::ptsname_r(fds.master.get(), nameBuffer, sizeof nameBuffer) == 0) slaveName = nameBuffer;
#else
    if (const char* n = ::ptsname(fds.master.get())) slaveName = n;
#endif
    if (slaveName.empty()) return failed();
    fds.slave = UniqueFd(prepareFd(::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)));
    if (!fds.slave) return failed();
#if defined(IUTF8)
    struct termios attributes;
    if (::tcgetattr(fds.slave.get(), &attributes) == 0) {
        attributes.c_iflag |= IUTF8;
        ::tcsetattr(fds.slave.get(), TCSANOW, &attributes);
    }
#endif
    setWindowSize(fds.master.get(), columns, rows);
    return fds;
}

// Starts the child on the terminal's slave side and waits until it has run its program (a pipe
// closed by exec) or failed (the child reports where). The child's pid, or -1 with the reason.
pid_t spawn(ChildPlan plan, UniqueFd slave, const PtyOptions& options, const QString& name,
            QString* error) {
    PipeFds errorPipe;
    if (!openPipe(errorPipe)) {
        *error = QStringLiteral("Cannot start %1: %2").arg(name, errorText(errno));
        return -1;
    }
    plan.slave = slave.get();
    plan.errorFd = errorPipe.write.get();
    const pid_t pid = ::fork();
    if (pid == 0) runChild(plan);
    const int forkError = errno;
    slave.reset();
    errorPipe.write.reset();
    if (pid < 0) {
        *error = QStringLiteral("Cannot start %1: %2").arg(name, errorText(forkError));
        return -1;
    }

    int message[2] = {0, 0};
    ssize_t n;
    do {
        n = ::read(errorPipe.read.get(), message, sizeof message);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return pid;
    waitBlocking(pid);  // it is exiting already
    const QString reason = n == static_cast<ssize_t>(sizeof message)
                               ? errorText(message[1])
                               : QStringLiteral("unknown error");
    if (n == static_cast<ssize_t>(sizeof message) && message[0] == kStageChdir) {
        *error = QStringLiteral("Cannot start %1 in %2: %3")
                     .arg(name, QString::fromStdString(*options.workingDirectory), reason);
    } else {
        *error = QStringLiteral("Cannot start %1: %2").arg(name, reason);
    }
    return -1;
}

}  // namespace

PtyStartResult Pty::start(const PtyOptions& options, QObject* parent) {
    PtyStartResult result;
    const QString name = QString::fromStdString(options.program);
    if (options.program.empty()) {
        result.error = QStringLiteral("No program to start");
        return result;
    }

    std::string path = options.program;
    if (options.program.find('/') == std::string::npos) {
        std::optional<std::string> found = findInPath(options.program, options);
        if (!found) {
            result.error = QStringLiteral("Cannot start %1: command not found").arg(name);
            return result;
        }
        path = std::move(*found);
    }

    std::vector<std::string> argStrings;
    argStrings.push_back(options.argv0.empty() ? options.program : options.argv0);
    argStrings.insert(argStrings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> shellStrings{"sh", path};
    shellStrings.insert(shellStrings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> envStrings = options.environment;
    std::vector<char*> argv = pointers(argStrings);
    std::vector<char*> shellArgv = pointers(shellStrings);
    std::vector<char*> envp = pointers(envStrings);

    QString error;
    std::optional<TerminalFds> terminal = openTerminal(options.columns, options.rows, &error);
    if (!terminal) {
        result.error = error;
        return result;
    }
    PipeFds wakePipe;
    if (!openPipe(wakePipe)) {
        result.error = QStringLiteral("Cannot start %1: %2").arg(name, errorText(errno));
        return result;
    }
    setStatusFlag(wakePipe.read.get(), O_NONBLOCK);
    setStatusFlag(wakePipe.write.get(), O_NONBLOCK);

    ChildPlan plan;
    plan.path = path.c_str();
    plan.argv = argv.data();
    plan.shellArgv = shellArgv.data();
    plan.envp = envp.data();
    plan.workingDirectory = options.workingDirectory ? options.workingDirectory->c_str() : nullptr;
    plan.maxFd = descriptorLimit();
    const pid_t pid = spawn(plan, std::move(terminal->slave), options, name, &result.error);
    if (pid < 0) return result;
    setStatusFlag(terminal->master.get(), O_NONBLOCK);

    std::unique_ptr<Pty> pty(new Pty());
    if (parent) pty->setParent(parent);
    Impl* d = pty->d.get();
    d->master = terminal->master.release();
    d->pid = pid;
    d->wakePipe[0] = wakePipe.read.release();
    d->wakePipe[1] = wakePipe.write.release();
    d->writeNotifier = new QSocketNotifier(d->master, QSocketNotifier::Write, pty.get());
    d->writeNotifier->setEnabled(false);
    connect(d->writeNotifier, &QSocketNotifier::activated, pty.get(), [d] { d->flushWrites(); });
    d->exitRetry.setSingleShot(true);
    connect(&d->exitRetry, &QTimer::timeout, pty.get(), [d] { d->checkExit(); });
    d->fallbackPoll.setInterval(kFallbackPollMs);
    connect(&d->fallbackPoll, &QTimer::timeout, pty.get(), [d] { d->checkExit(); });
    d->fallbackPoll.start();
    d->reader = std::thread([d] { d->readerMain(); });
    result.pty = std::move(pty);
    return result;
}

void DeliveryTurns::_run() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _posted = false;
    }
    const auto start = std::chrono::steady_clock::now();
    qsizetype budget = Pty::kDeliverBytesPerTurn;
    while (budget > 0 && std::chrono::steady_clock::now() - start < kTurnTime) {
        Pty::Impl* impl = nullptr;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_ready.empty()) break;
            impl = _ready.front();
            _ready.pop_front();
        }
        // A pty with more waiting queues itself again behind the others (a new turn is posted
        // then); one that a receiver destroys on the way has taken itself out.
        budget -= std::max<qsizetype>(1, impl->deliver(std::min(budget, kTurnShareBytes)));
    }
}

Pty::~Pty() {
    if (d->reader.joinable()) {
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            d->readerStop = true;
            d->wakeReader();
        }
        d->reader.join();
    }
    // Once the reader, which queues the pty for delivery too, has stopped.
    DeliveryTurns::instance().forget(d.get());
    closeFd(d->wakePipe[0]);
    closeFd(d->wakePipe[1]);
    delete d->writeNotifier;
    d->writeNotifier = nullptr;
    d->exitRetry.stop();
    d->fallbackPoll.stop();
    closeFd(d->master);  // hangs up the terminal
    if (d->pid <= 0) return;
    // Everything the child started goes with it: a command's children (a dev server, `sleep &`)
    // would otherwise live on, with or without the child.
    bool reaped = d->reaped;
    signalSession(d->pid, reaped, SIGHUP);
    signalSession(d->pid, reaped, SIGCONT);
    // Most programs end on the hangup within a moment; wait only that long.
    int status;
    for (int waitedUs = 0; waitedUs <= 10000 && !reaped; waitedUs += 250) {
        const pid_t r = waitNoHang(d->pid, &status);
        reaped = r == d->pid || (r < 0 && errno == ECHILD);
        if (!reaped) ::usleep(250);
    }
    if (reaped && childSession(d->pid, true).empty()) return;
    if (Reaper* reaper = Reaper::instance()) {
        reaper->adopt(d->pid, reaped);
    } else {
        signalSession(d->pid, reaped, SIGKILL);
        if (!reaped) waitBlocking(d->pid);
    }
}

pid_t Pty::pid() const {
    return d->pid;
}

bool Pty::isRunning() const {
    return !d->reaped;
}

pid_t Pty::foregroundProcessGroup() const {
    if (d->reaped || d->master < 0) return -1;
    const pid_t group = ::tcgetpgrp(d->master);
    return group > 0 ? group : -1;
}

bool Pty::foregroundIsOwn() const {
    const pid_t group = foregroundProcessGroup();
    return group < 0 || group == d->pid;
}

bool Pty::lineEditorActive() const {
    if (d->reaped || d->master < 0) return true;
    termios attributes{};
    if (::tcgetattr(d->master, &attributes) != 0) return true;
    return (attributes.c_lflag & ICANON) == 0;
}

std::optional<int> Pty::exitCode() const {
    return d->exitCode;
}

void Pty::write(const QByteArray& bytes) {
    if (bytes.isEmpty() || d->masterEof || d->master < 0) return;
    d->writeQueue.append(bytes);
    if (!d->writeNotifier->isEnabled()) d->flushWrites();
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->answerAwaited = true;
        // Output already waiting goes first as well: the answer follows it.
        if (d->deliveryPosted) DeliveryTurns::instance().hurry(d.get());
    }
}

void Pty::write(std::string_view bytes) {
    write(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void Pty::resize(int columns, int rows) {
    if (d->master >= 0) setWindowSize(d->master, columns, rows);
}

void Pty::terminate(int signal) {
    signalSession(d->pid, d->reaped, signal);
    // A stopped job sees the signal only once it runs again.
    if (continuesAfter(signal)) signalSession(d->pid, d->reaped, SIGCONT);
}

void Pty::setReadingPaused(bool paused) {
    d->readPaused = paused;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->readerPaused = paused;
    if (!paused) {
        d->readerWait.notify_all();
        d->postDelivery();
    }
}

bool Pty::isReadingPaused() const {
    return d->readPaused;
}

qsizetype Pty::pendingBytes() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->queuedBytes;
}

int Pty::pendingReaps() {
    return Reaper::count();
}

}  // namespace pellwyn::pty
