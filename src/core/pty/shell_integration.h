#pragma once
// Starting bash, zsh and fish so that they load the terminal's shell integration (the scripts in
// the shell-integration folder: prompt and command marks, directory reports) after the user's own
// start-up files, without touching those files:
//   bash  --rcfile <dir>/bash/pellwyn.bashrc, which sources ~/.bashrc and then the script;
//   zsh   ZDOTDIR=<dir>/zsh, whose .zshenv and .zshrc run the user's own and restore ZDOTDIR;
//   fish  <dir> first in XDG_DATA_DIRS, so fish loads <dir>/fish/vendor_conf.d/pellwyn.fish.
// All three get PELLWYN_SHELL_INTEGRATION_DIR=<dir>, which the scripts remove again. Any other
// shell starts exactly as without integration.

#include <optional>
#include <string>
#include <string_view>

#include "core/pty/pty.h"

namespace pellwyn::pty {

enum class ShellKind { Bash, Zsh, Fish, Other };

// By the program's file name ("/usr/bin/zsh", "bash", "fish").
ShellKind shellKind(std::string_view program);

inline constexpr const char* kShellIntegrationDirVariable = "PELLWYN_SHELL_INTEGRATION_DIR";
// The setting that turns the integration off when it is "0".
inline constexpr const char* kShellIntegrationSetting = "PELLWYN_SHELL_INTEGRATION";

// Adds to `options` (program and environment already set) what loading the integration from
// `dir` needs. False, with `options` unchanged, for another shell or when the shell's script is
// not in `dir`.
bool addShellIntegration(PtyOptions& options, const std::string& dir);

// The integration folder: the installed one (<applicationDir>/../share/pellwyn/shell-integration)
// when it exists, else `sourceDir` (the source tree's, for a program run from its build tree)
// when that exists; none otherwise.
std::optional<std::string> findShellIntegrationDir(const std::string& applicationDir,
                                                   const std::string& sourceDir);

}  // namespace pellwyn::pty
