/*
 * Finds the processes of a session and signals them: signalSession takes its members from
 * childSession, which filters the table that liveProcesses reads from /proc. That table is a
 * snapshot, so a process started after the read is reached only through the leader's process
 * group. Outside Linux it is empty, which leaves that group as the sole target, and nothing to
 * signal once the leader is reaped. The terminal queries at the end are separate and work on the
 * master descriptor.
 */
#include "core/pty/process_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>

namespace pellwyn::pty::detail {

std::vector<ProcessEntry> liveProcesses() {
    std::vector<ProcessEntry> processes;
#if defined(__linux__)
    DIR* proc = ::opendir("/proc");
    if (!proc) return processes;
    char path[64];
    char stat[512];
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Entries such as "self" are skipped: the whole name must be a positive number.
        if (pid <= 0 || !end || *end != '\0') continue;
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        // A process may end between the directory read and this open; it is then left out and the
        // scan goes on.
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
        // For "42 (a) b) S 1 42 42" the last ")" leaves " S 1 42 42", which gives state S, parent
        // 1, group 42 and session 42.
        if (std::sscanf(close + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) != 4)
            continue;
        if (state != 'Z' && state != 'X') processes.push_back({pid_t(pid), pid_t(session)});
    }
    ::closedir(proc);
#endif
    return processes;
}

std::vector<pid_t> childSession(const std::vector<ProcessEntry>& table, pid_t leader,
                                bool leaderReaped) {
    std::vector<pid_t> members;
    for (const ProcessEntry& process : table) {
        if (process.session == leader) members.push_back(process.pid);
    }
    if (leaderReaped && std::find(members.begin(), members.end(), leader) != members.end())
        members.clear();
    return members;
}

std::vector<pid_t> childSession(pid_t leader, bool leaderReaped) {
    return childSession(liveProcesses(), leader, leaderReaped);
}

void signalSession(pid_t leader, bool leaderReaped, int signal) {
    signalSession(leader, leaderReaped, {signal});
}

void signalSession(pid_t leader, bool leaderReaped, std::initializer_list<int> sent) {
    // kill with 0 would signal the caller's own process group.
    if (leader <= 0) return;
    const std::vector<pid_t> members = childSession(leader, leaderReaped);
    for (int signal : sent) {
        // Once the leader is reaped, its number may be given out again, so the group is signalled
        // only before that.
        if (!leaderReaped) ::kill(-leader, signal);
        for (pid_t member : members) ::kill(member, signal);
    }
}

bool continuesAfter(int signal) {
    // SIGCONT needs no second one, and continuing after a stop signal would undo the stop.
    return signal != SIGCONT && signal != SIGSTOP && signal != SIGTSTP && signal != SIGTTIN &&
           signal != SIGTTOU;
}

pid_t foregroundGroup(int master) {
    const pid_t group = ::tcgetpgrp(master);
    return group > 0 ? group : -1;
}

bool canonicalModeOff(int master) {
    termios attributes{};
    if (::tcgetattr(master, &attributes) != 0) return true;
    return (attributes.c_lflag & ICANON) == 0;
}

}  // namespace pellwyn::pty::detail
