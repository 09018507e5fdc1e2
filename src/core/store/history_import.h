#pragma once
// Reading another shell's history file into commands to store: bash's (one command per line,
// with "#<seconds>" lines before them when HISTTIMEFORMAT was set) and zsh's, plain or extended
// (": <start>:<elapsed>;<command>", a command of several lines continued by a backslash at each
// line's end, non-ASCII bytes in zsh's "metafied" form). UI-free.

#include <QByteArray>

#include <vector>

#include "core/store/buffer_store.h"

namespace pellwyn::store {

// The commands of the file, oldest first; blank lines are no commands.
std::vector<ImportedCommand> parseShellHistory(const QByteArray& content);

}  // namespace pellwyn::store
