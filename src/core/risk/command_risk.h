#pragma once
// How risky a shell command line is, from the parsed command rather than a search of its text.
//
// The line is split the way a shell would read it (quotes, backslashes, `;`, `&&`, `||`, `|`,
// `&`, subshells, braces, `$(…)`, backticks, process substitution, here-documents) into simple
// commands. Each one is looked at after the words that only pass it on (`command`, `env`,
// `exec`, `nice`, `nohup`, `time`, `timeout`, `xargs`, the privilege tools) and after the scripts
// it runs (`sh -c '…'`, `eval`), so that `\rm`, `'rm'`, `/bin/rm`, `env rm` and
// `sudo sh -c 'rm -rf /'` are all the same rm.
//
// Levels, most severe first: code fetched from the network and run (`curl … | sh`,
// `eval "$(wget …)"`), commands that destroy data (recursive or forced deletion, deletion by
// pattern or outside the working directory, writing to a device, new file systems, overwriting
// redirections, git history rewrites and discarded changes, cluster and infrastructure
// teardown, dropped database tables), and commands run with another user's privileges. A line
// takes the most severe level of its parts, with the reason of its first part at that level.
//
// UI-free, plain C++: the file-system test it needs (does a redirection overwrite a file that
// exists) is handed in.

#include <functional>
#include <string>
#include <string_view>

namespace pellwyn::risk {

enum class RiskLevel { normal, privileged, destructive, remoteCode };

struct CommandRisk {
    RiskLevel level = RiskLevel::normal;
    std::string reason;  // e.g. "deletes files recursively"; empty for a normal command

    // Whether the command must be confirmed explicitly before it runs.
    bool needsConfirmation() const { return level != RiskLevel::normal; }
};

struct RiskContext {
    std::string workingDirectory;  // absolute; empty when unknown (relative paths count as inside)
    std::string homeDirectory;     // for "~"; empty when unknown
    // Whether an absolute path names an existing file; unset: nothing exists.
    std::function<bool(const std::string& path)> fileExists;
};

// The risk of a command line (UTF-8), which may hold several lines.
CommandRisk classifyCommand(std::string_view commandLine, const RiskContext& context);

// "destructive", "privileged", "remote code" or "normal".
std::string_view riskLevelName(RiskLevel level);

}  // namespace pellwyn::risk
