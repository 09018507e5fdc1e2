/*
 * Wraps POSIX calls on descriptors and child processes, so that callers need not repeat the flag,
 * errno and EINTR handling around them.
 */
#include "core/pty/posix_fd.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pellwyn::pty::detail {

QString errorText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

int exitCodeFromStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Death by signal 9 gives 137.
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

int prepareFd(int fd) {
    if (fd >= 0 && fd < 3) {
        // F_DUPFD_CLOEXEC takes the lowest free number from 3 up and sets close-on-exec in the
        // same step. The old descriptor is closed even when that fails, and errno is put back
        // because close may change it.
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

bool openPipe(PipeFds& pipe) {
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) return false;
    pipe.read = UniqueFd(prepareFd(fds[0]));
    pipe.write = UniqueFd(prepareFd(fds[1]));
    return pipe.read && pipe.write;
}

// Returns 0 while the child is still running, and -1 for an error other than EINTR.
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

}  // namespace pellwyn::pty::detail
