#pragma once
// Descriptor and process-status helpers shared by the pty's parts. POSIX only.

#include <QString>

#include <utility>

#include <sys/types.h>

namespace pellwyn::pty::detail {

QString errorText(int err);

// 0..255 for an exit, 128+N for death by signal N, -1 otherwise.
int exitCodeFromStatus(int status);

bool setFdFlag(int fd, int flag);
bool setStatusFlag(int fd, int flag);

// Our descriptors never sit on 0..2 (a caller that closed its standard streams would otherwise
// get them clobbered by the child's dup2 calls) and are always close-on-exec.
int prepareFd(int fd);

void closeFd(int& fd);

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
bool openPipe(PipeFds& pipe);

// waitpid(WNOHANG), retried on EINTR.
pid_t waitNoHang(pid_t pid, int* status);
// waitpid until the child is reaped.
void waitBlocking(pid_t pid);

}  // namespace pellwyn::pty::detail
