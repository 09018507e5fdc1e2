/*
 * Finds a program, opens a pseudo-terminal and starts the program on its slave side as the leader
 * of a new session. prepare() resolves the path, builds the strings and opens the terminal;
 * start(), valid only after that succeeded, turns the strings into pointer arrays and forks
 * through spawn(). The child reports a failed step as two ints on a close-on-exec pipe, so the
 * parent's read ends either with a reason or, once exec has closed the pipe, with nothing.
 * Failures come back as text in `*error`.
 */
#include "core/pty/pty_spawn.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace pellwyn::pty::detail {

namespace {

// The first matching entry wins. The '=' check keeps longer names out: for "PATH", "PATHX=a" fails
// because its fifth character is 'X'. A missing name and an empty value both give "".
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
    // Tells a missing PATH, which gets the default, from an empty one, which is a single empty
    // entry and so means the current directory.
    bool hasPath = false;
    for (const std::string& entry : options.environment) hasPath |= entry.rfind("PATH=", 0) == 0;
    if (!hasPath) path = "/usr/bin:/bin";
    size_t start = 0;
    // `<=` keeps an empty last entry: "/bin:" has size 5, the second round starts at 5 and yields
    // ".", and then start becomes 6 and the loop ends.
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
    // These pointers are borrowed from ChildLaunch::start() and its vectors, which stay alive
    // until spawn() returns.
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
    // Not exit(): that would run the parent's exit handlers and flush its copied stdio buffers a
    // second time.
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
    // Unblocked only after the handlers are reset, so a signal held back until now cannot run one
    // of the parent's handlers in the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // setsid() comes first because only a session leader without a controlling terminal can
    // acquire one with TIOCSCTTY.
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
    // dup2() clears close-on-exec on the copy. Without setting it again the started program would
    // hold the pipe open and spawn() would wait for as long as it runs.
    setFdFlag(errorFd, FD_CLOEXEC);
    bool closed = false;
#if defined(__linux__) && defined(SYS_close_range)
    closed = ::syscall(SYS_close_range, 4u, ~0u, 0u) == 0;
#endif
    // Reached with `closed` false where close_range is not available or fails; then each number
    // below maxFd is closed one by one.
    if (!closed) {
        for (long fd = 4; fd < plan.maxFd; ++fd) ::close(static_cast<int>(fd));
    }

    // Runs before exec, so a program given as "./tool" is resolved in the working directory, not
    // in the caller's.
    if (plan.workingDirectory && ::chdir(plan.workingDirectory) < 0) {
        childFail(errorFd, kStageChdir, errno);
    }
    ::execve(plan.path, plan.argv, plan.envp);
    // Saved before the second execve can overwrite it: if /bin/sh cannot be run either, the first
    // error is the one reported.
    const int err = errno;
    if (err == ENOEXEC) ::execve("/bin/sh", plan.shellArgv, plan.envp);
    childFail(errorFd, kStageExec, err);
}

long descriptorLimit() {
    // Bounds the child's closing loop to 1048576 rounds when the limit is huge.
    constexpr long kCap = 1L << 20;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        return std::min<long>(static_cast<long>(limit.rlim_cur), kCap);
    }
    const long open = ::sysconf(_SC_OPEN_MAX);
    return open > 0 ? std::min(open, kCap) : 1024;
}

// The result points into `strings`, which must not be changed or destroyed while it is in use. The
// closing null is what execve needs to find the end.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// 0 and negative values become 1, 70000 becomes 65535; a bare cast would turn 65536 into 0.
unsigned short clampCells(int value) {
    return static_cast<unsigned short>(std::clamp(value, 1, static_cast<int>(USHRT_MAX)));
}

struct TerminalFds {
    UniqueFd master;
    UniqueFd slave;
};

// Opens a pseudo-terminal of the given size, its line editor erasing whole UTF-8 characters.
std::optional<TerminalFds> openTerminal(int columns, int rows, QString* error) {
    // Reads errno, so it has to be called before anything else can change it.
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
    // Set before the fork, so the program finds the right size the first time it asks.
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
    // Kept before the closes below can change errno.
    const int forkError = errno;
    slave.reset();
    // The parent's own write end must go, or the read below would never see the end of the pipe
    // after a successful exec.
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
    // 0 means the pipe closed without a report, so the child counts as started.
    if (n <= 0) return pid;
    // Reaped here because the caller gets -1 and never learns this pid.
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

bool setWindowSize(int fd, int columns, int rows) {
    struct winsize size;
    std::memset(&size, 0, sizeof size);
    size.ws_col = clampCells(columns);
    size.ws_row = clampCells(rows);
    return ::ioctl(fd, TIOCSWINSZ, &size) == 0;
}

ChildLaunch::ChildLaunch(const PtyOptions& options)
    : _options(options), _name(QString::fromStdString(options.program)) {}

// Meant for one call per object: the argument strings are appended, so a second call would double
// them.
bool ChildLaunch::prepare(QString* error) {
    if (_options.program.empty()) {
        *error = QStringLiteral("No program to start");
        return false;
    }

    // A name containing '/' is taken as it is; if it cannot be run, the child's exec reports that.
    _path = _options.program;
    if (_options.program.find('/') == std::string::npos) {
        std::optional<std::string> found = findInPath(_options.program, _options);
        if (!found) {
            *error = QStringLiteral("Cannot start %1: command not found").arg(_name);
            return false;
        }
        _path = std::move(*found);
    }

    _argStrings.push_back(_options.argv0.empty() ? _options.program : _options.argv0);
    _argStrings.insert(_argStrings.end(), _options.arguments.begin(), _options.arguments.end());
    // For the ENOEXEC fallback: "/w/run" with argument "a" becomes `sh /w/run a`, and argv0 plays
    // no part.
    _shellStrings = {"sh", _path};
    _shellStrings.insert(_shellStrings.end(), _options.arguments.begin(), _options.arguments.end());
    _envStrings = _options.environment;

    std::optional<TerminalFds> terminal = openTerminal(_options.columns, _options.rows, error);
    if (!terminal) return false;
    _master = std::move(terminal->master);
    _slave = std::move(terminal->slave);
    return true;
}

pid_t ChildLaunch::start(QString* error) {
    std::vector<char*> argv = pointers(_argStrings);
    std::vector<char*> shellArgv = pointers(_shellStrings);
    std::vector<char*> envp = pointers(_envStrings);
    ChildPlan plan;
    plan.path = _path.c_str();
    plan.argv = argv.data();
    plan.shellArgv = shellArgv.data();
    plan.envp = envp.data();
    plan.workingDirectory =
        _options.workingDirectory ? _options.workingDirectory->c_str() : nullptr;
    plan.maxFd = descriptorLimit();
    // Gives the slave away, so a second start() would have no terminal to offer.
    const pid_t pid = spawn(plan, std::move(_slave), _options, _name, error);
    if (pid < 0) return pid;
    // PtyReader reads until EAGAIN; on a blocking master it would hang with a partly filled slice
    // instead of handing it on.
    setStatusFlag(_master.get(), O_NONBLOCK);
    return pid;
}

}  // namespace pellwyn::pty::detail
