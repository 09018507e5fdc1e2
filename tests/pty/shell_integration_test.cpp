// How bash, zsh and fish are started to load the shell integration, and where its folder is found.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/pty/shell_integration.h"

namespace pellwyn::pty {
namespace {

// Checks what addShellIntegration does to a shell's arguments and environment, how shellKind sorts
// program names, and which folder findShellIntegrationDir picks. The start cases run against the
// script folder of the source tree, whose path varies by machine, so the table writes it as "@"
// and withDir() fills it in before comparing. variable() reads one value back from the
// "NAME=value" list and returns the first match, which is why duplicates need a check of their
// own.
std::optional<std::string> variable(const std::vector<std::string>& env, const std::string& name) {
    for (const std::string& entry : env)
        if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
    return std::nullopt;
}

struct StartCase {
    const char* program;
    std::vector<std::string> environment;  // before
    bool integrated;
    std::vector<std::string> arguments;                          // after; "@" stands for the folder
    // Only the variables named here are looked up. An empty list on an integrated row therefore
    // leaves the additions to the environment unchecked.
    std::vector<std::pair<std::string, std::string>> variables;  // after; "@" for the folder
};

// Replaces until no "@" is left, so "@:/opt/share" becomes the folder followed by ":/opt/share".
// Each search starts again at the front of the text, so dir must not contain "@" itself.
std::string withDir(std::string text, const std::string& dir) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir);
    return text;
}

TEST(ShellIntegrationStart, AddsOnlyWhatLoadingTheScriptNeeds) {
    // The real folder of the source tree: every script is there.
    const std::string dir = PELLWYN_SOURCE_DIR "/shell-integration";
    // Leaves XDG_DATA_DIRS unset, so the first fish row must get the standard
    // /usr/local/share:/usr/share after the folder. Without them fish would lose the system's data
    // directories.
    const std::vector<std::string> base = {"TERM=xterm-256color", "HOME=/home/u"};
    const StartCase cases[] = {
        {"/bin/bash",
         base,
         true,
         {"--rcfile", "@/bash/pellwyn.bashrc"},
         {{"PELLWYN_SHELL_INTEGRATION_DIR", "@"}}},
        {"bash", base, true, {"--rcfile", "@/bash/pellwyn.bashrc"}, {}},
        {"/usr/bin/zsh",
         base,
         true,
         {},
         {{"ZDOTDIR", "@/zsh"}, {"PELLWYN_SHELL_INTEGRATION_DIR", "@"}}},
        {"/usr/bin/fish", base, true, {}, {{"XDG_DATA_DIRS", "@:/usr/local/share:/usr/share"}}},
        {"fish",
         {"TERM=xterm-256color", "XDG_DATA_DIRS=/opt/share"},
         true,
         {},
         {{"XDG_DATA_DIRS", "@:/opt/share"}}},
        {"/bin/sh", base, false, {}, {}},
        {"/bin/dash", base, false, {}, {}},
        {"/usr/bin/bash-with-prompt", base, false, {}, {}},
        {"/bin/cat", base, false, {}, {}},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.program);
        PtyOptions options;
        options.program = c.program;
        options.environment = c.environment;
        EXPECT_EQ(addShellIntegration(options, dir), c.integrated);
        std::vector<std::string> arguments;
        for (const std::string& a : c.arguments) arguments.push_back(withDir(a, dir));
        // The whole list is compared, so zsh, fish and the programs left alone must end with no
        // arguments.
        EXPECT_EQ(options.arguments, arguments);
        for (const auto& [name, value] : c.variables)
            EXPECT_EQ(variable(options.environment, name), withDir(value, dir)) << name;
        if (!c.integrated) {
            EXPECT_EQ(options.environment, c.environment);
        }
        // What was there stays, once each.
        EXPECT_EQ(variable(options.environment, "TERM"), "xterm-256color");
        // When fish starts with XDG_DATA_DIRS=/opt/share, the entry has to be replaced. A second
        // one would go unnoticed by variable(), which stops at the first.
        EXPECT_EQ(
            std::count_if(options.environment.begin(), options.environment.end(),
                          [](const std::string& e) { return e.rfind("XDG_DATA_DIRS=", 0) == 0; }),
            variable(options.environment, "XDG_DATA_DIRS") ? 1 : 0);
    }
}

TEST(ShellIntegrationStart, AFolderWithoutTheShellsScriptAddsNothing) {
    // The folder exists but holds no scripts. All three names are known shells, so a false result
    // can only come from the missing script.
    QTemporaryDir empty;
    for (const char* program : {"bash", "zsh", "fish"}) {
        PtyOptions options;
        options.program = program;
        options.environment = {"TERM=xterm-256color"};
        EXPECT_FALSE(addShellIntegration(options, empty.path().toStdString())) << program;
        EXPECT_TRUE(options.arguments.empty());
        EXPECT_EQ(options.environment, std::vector<std::string>{"TERM=xterm-256color"});
    }
}

TEST(ShellIntegrationStart, ShellKindsByFileName) {
    EXPECT_EQ(shellKind("/usr/local/bin/bash"), ShellKind::Bash);
    // A leading dash is how a login shell is named in its argv[0].
    EXPECT_EQ(shellKind("-bash"), ShellKind::Bash);
    EXPECT_EQ(shellKind("zsh"), ShellKind::Zsh);
    EXPECT_EQ(shellKind("/usr/bin/fish"), ShellKind::Fish);
    // The whole file name has to match, not just its beginning.
    EXPECT_EQ(shellKind("/usr/bin/zsh5"), ShellKind::Other);
    // Nothing follows the last slash, so there is no file name to match.
    EXPECT_EQ(shellKind("/bin/bash/"), ShellKind::Other);
    EXPECT_EQ(shellKind(""), ShellKind::Other);
}

TEST(ShellIntegrationStart, TheInstalledFolderComesBeforeTheSourceTree) {
    QTemporaryDir prefix;
    const QString bin = prefix.filePath("bin");
    const QString installed = prefix.filePath("share/pellwyn/shell-integration");
    ASSERT_TRUE(QDir().mkpath(bin));
    const std::string source = PELLWYN_SOURCE_DIR "/shell-integration";
    // The share folder has not been made yet, so the search falls through to the source tree.
    EXPECT_EQ(findShellIntegrationDir(bin.toStdString(), source), source);
    ASSERT_TRUE(QDir().mkpath(installed));
    const std::optional<std::string> found = findShellIntegrationDir(bin.toStdString(), source);
    ASSERT_TRUE(found);
    // Canonical paths are compared because the same folder may be spelt differently, for example
    // with ".." or through a symbolic link.
    EXPECT_EQ(QDir(QString::fromStdString(*found)).canonicalPath(),
              QDir(installed).canonicalPath());
    // Neither candidate exists here, so the fallback path is not returned unchecked.
    EXPECT_EQ(findShellIntegrationDir(prefix.filePath("none").toStdString(),
                                      prefix.filePath("nowhere").toStdString()),
              std::nullopt);
}

}  // namespace
}  // namespace pellwyn::pty
