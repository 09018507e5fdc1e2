/*
 * Rewrites the start options of a shell so that it loads the integration scripts from a given
 * folder. shellKind() picks the method from the program's name, and addShellIntegration() then
 * edits the argument list for bash or the environment for zsh and fish. The environment must be
 * complete beforehand, since existing entries are replaced in place or extended.
 * findShellIntegrationDir() supplies the folder and checks only that it exists; the scripts in it
 * are checked when a shell is prepared.
 */
#include "core/pty/shell_integration.h"

#include <sys/stat.h>

namespace pellwyn::pty {

namespace {

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry "NAME=..." of the environment, or null.
std::string* findVariable(std::vector<std::string>& environment, std::string_view name) {
    // The '=' check keeps a longer name with the same beginning from matching, and the size check
    // makes that index valid. The pointer returned is good only until the vector grows.
    for (std::string& entry : environment)
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=')
            return &entry;
    return nullptr;
}

void setVariable(std::vector<std::string>& environment, std::string_view name,
                 const std::string& value) {
    std::string entry = std::string(name) + "=" + value;
    if (std::string* existing = findVariable(environment, name))
        *existing = std::move(entry);
    else
        environment.push_back(std::move(entry));
}

}  // namespace

ShellKind shellKind(std::string_view program) {
    const size_t slash = program.rfind('/');
    std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    if (!name.empty() && name.front() == '-') name.remove_prefix(1);  // a login shell's argv0
    if (name == "bash") return ShellKind::Bash;
    if (name == "zsh") return ShellKind::Zsh;
    if (name == "fish") return ShellKind::Fish;
    return ShellKind::Other;
}

// Each case checks its script files before it changes anything, which is what leaves the options
// untouched on a false return.
bool addShellIntegration(PtyOptions& options, const std::string& dir) {
    switch (shellKind(options.program)) {
        case ShellKind::Bash: {
            const std::string rc = dir + "/bash/pellwyn.bashrc";
            if (!isFile(rc) || !isFile(dir + "/bash/pellwyn.bash")) return false;
            // Placed ahead of the caller's arguments because bash accepts long options only before
            // the single-letter ones.
            options.arguments.insert(options.arguments.begin(), {"--rcfile", rc});
            break;
        }
        case ShellKind::Zsh:
            if (!isFile(dir + "/zsh/.zshenv") || !isFile(dir + "/zsh/.zshrc") ||
                !isFile(dir + "/zsh/pellwyn.zsh"))
                return false;
            setVariable(options.environment, "ZDOTDIR", dir + "/zsh");
            break;
        case ShellKind::Fish: {
            if (!isFile(dir + "/fish/vendor_conf.d/pellwyn.fish")) return false;
            // Unset, the directories default to these two; the script puts back what was there.
            std::string rest = "/usr/local/share:/usr/share";
            // sizeof counts the literal's closing NUL, which stands in for the '=' here: 13
            // letters plus 1 gives 14, the index where the value starts.
            if (const std::string* existing = findVariable(options.environment, "XDG_DATA_DIRS"))
                rest = existing->substr(sizeof("XDG_DATA_DIRS"));
            setVariable(options.environment, "XDG_DATA_DIRS",
                        rest.empty() ? dir : dir + ":" + rest);
            break;
        }
        case ShellKind::Other:
            return false;
    }
    setVariable(options.environment, kShellIntegrationDirVariable, dir);
    return true;
}

std::optional<std::string> findShellIntegrationDir(const std::string& applicationDir,
                                                   const std::string& sourceDir) {
    const std::string installed = applicationDir + "/../share/pellwyn/shell-integration";
    if (!applicationDir.empty() && isDirectory(installed)) return installed;
    if (!sourceDir.empty() && isDirectory(sourceDir)) return sourceDir;
    return std::nullopt;
}

}  // namespace pellwyn::pty
