// Started by the pty tests inside a pseudo-terminal: reports how it was started, one "key=value"
// line each, so the test can check what the launcher set up.
#include <csignal>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    std::printf("argv0=%s\n", argv[0]);
    for (int i = 1; i < argc; ++i) std::printf("arg=[%s]\n", argv[i]);
    char cwd[4096];
    std::printf("cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
    // A session leader's session id is its own pid, so the two match only if the launcher gave
    // this process a new session.
    std::printf("sessionLeader=%d\n", getsid(0) == getpid() ? 1 : 0);
    // tcgetpgrp fails with -1 when descriptor 0 is not the controlling terminal, so a 1 here
    // proves that as well as the foreground group.
    std::printf("foreground=%d\n", tcgetpgrp(0) == getpgrp() ? 1 : 0);
    std::printf("tty=%d\n", isatty(0) && isatty(1) && isatty(2) ? 1 : 0);
    std::string fds;
    for (int fd = 0; fd < 4096; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) fds += (fds.empty() ? "" : ",") + std::to_string(fd);
    }
    std::printf("fds=%s\n", fds.c_str());
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    std::string blocked, handled;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&mask, sig) == 1) blocked += " " + std::to_string(sig);
        struct sigaction action;
        // An ignored signal counts as handled too, since SIG_IGN differs from SIG_DFL. Signals the
        // C library refuses to report on are skipped.
        if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_DFL) {
            handled += " " + std::to_string(sig);
        }
    }
    std::printf("blocked=%s\n", blocked.c_str());
    std::printf("handled=%s\n", handled.c_str());
    for (char** e = environ; *e; ++e) std::printf("env=%s\n", *e);
    // Last line of the report, so a reader can tell a complete report from a cut one.
    std::printf("end\n");
    return 0;
}
