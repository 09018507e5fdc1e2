#pragma once
// The processes a pty's child started and what the terminal says about them: the members of the
// child's session (read from the process table on Linux), signals to all of them, the
// terminal's foreground process group and its line mode. POSIX only.

#include <initializer_list>
#include <vector>

#include <sys/types.h>

namespace pellwyn::pty::detail {

// One live process of the process table (zombies are left out; they only wait for their parent).
struct ProcessEntry {
    pid_t pid;
    pid_t session;
};

// The live processes, read once. Linux reads the process table; elsewhere the list is empty.
std::vector<ProcessEntry> liveProcesses();

// The live processes of the session that `leader` started, from `table`. A pty's child leads
// its own session, and every job it starts stays in that session unless it leaves on purpose
// (setsid), whatever process group job control gives it. Once the child is reaped its number
// stays reserved only while its session has members; a live process with that number means the
// number was given out again and the session found under it is someone else's.
std::vector<pid_t> childSession(const std::vector<ProcessEntry>& table, pid_t leader,
                                bool leaderReaped);
// The same, from a fresh read of the process table.
std::vector<pid_t> childSession(pid_t leader, bool leaderReaped);

// Sends `signal` to everything the child started: its process group (it leads it, and a shell
// without job control keeps its commands there) while the child itself is not reaped, and every
// live process of its session (the jobs of an interactive shell have groups of their own).
void signalSession(pid_t leader, bool leaderReaped, int signal);
// The same for several signals in turn (a signal, then SIGCONT for a stopped job), from one read
// of the process table.
void signalSession(pid_t leader, bool leaderReaped, std::initializer_list<int> sent);

// Whether a stopped process must be continued to see `signal`.
bool continuesAfter(int signal);

// The terminal's foreground process group (tcgetpgrp on the master), -1 when unknown.
pid_t foregroundGroup(int master);
// Canonical mode off on the terminal (tcgetattr on the master); true when it cannot be read.
bool canonicalModeOff(int master);

}  // namespace pellwyn::pty::detail
