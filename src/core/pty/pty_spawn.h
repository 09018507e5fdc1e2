#pragma once
// Starting a program on a new pseudo-terminal: the program looked up in the child's PATH, the
// terminal opened, the child forked onto its slave side as a session leader with a clean signal
// state and descriptor table. POSIX only; no Qt object is involved.

#include <QString>

#include <string>
#include <vector>

#include <sys/types.h>

#include "core/pty/posix_fd.h"
#include "core/pty/pty_options.h"

namespace pellwyn::pty::detail {

// TIOCSWINSZ with the sizes clamped to what the terminal can hold.
bool setWindowSize(int fd, int columns, int rows);

// One start, in two steps so that the caller can prepare its own resources in between:
// prepare() finds the program and opens the terminal, start() runs the program on it.
class ChildLaunch {
  public:
    explicit ChildLaunch(const PtyOptions& options);

    // False with the reason (for the user) when the program is not found or no terminal opens.
    bool prepare(QString* error);
    // Starts the child and waits until it has run its program (a pipe closed by exec) or failed
    // (the child reports where). The child's pid, or -1 with the reason.
    pid_t start(QString* error);
    // The terminal's master side, non-blocking, after a successful start().
    UniqueFd takeMaster() { return std::move(_master); }
    // The program's name as the user gave it, for messages.
    const QString& name() const { return _name; }

  private:
    const PtyOptions& _options;
    QString _name;
    std::string _path;
    std::vector<std::string> _argStrings;
    std::vector<std::string> _shellStrings;
    std::vector<std::string> _envStrings;
    UniqueFd _master;
    UniqueFd _slave;
};

}  // namespace pellwyn::pty::detail
