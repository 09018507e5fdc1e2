#pragma once
// What kind of project a directory holds: the git branch and changes, the commands its build
// files offer, its compose services, and its entries in display order. The file part here is
// synchronous and meant for a worker thread; project_scan.h runs the whole detection without
// blocking the caller.
//
// UI-free (Qt Core only).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pellwyn::project {

struct ProjectInfo {
    std::optional<QString> branch;  // absent: not a repository, or one without commits
    QStringList gitStatus;          // porcelain lines, unchanged
    QStringList scripts;            // whole command lines, in detection order
    QStringList dockerServices;

    bool isDirty() const { return !gitStatus.isEmpty(); }
};

// One direct entry of a directory.
struct DirectoryEntry {
    QString path;  // the directory, "/" and the name
    QString name;
    bool isDir = false;
    // A regular file with any execute bit (owner, group or others). Filled in only for the entries
    // a listing reads it for (see listDirectory).
    bool isExecutable = false;
};

// --- build files, each read alone (a file that cannot be read or parsed adds nothing)

// The command that runs package.json's script `name` with the runner whose lockfile sits in
// `directory`: npm by default; pnpm, yarn or bun when their lockfile is there.
QString packageRunnerPrefix(const QString& directory);
// Script names of a package.json, in file order. Read as JSON; a file that is not valid JSON
// falls back to the names of the first "scripts" object's text up to its first "}".
QStringList packageScriptNames(const QByteArray& packageJson);
// "make <target>" for each line that starts with a name and a colon (":=" assignments match too).
QStringList makeTargets(const QByteArray& makefile);
// The names of the keys indented by exactly two whitespace characters and without a value.
QStringList composeServices(const QByteArray& composeFile);
// A script name as it is typed after the runner: plain names as they are, others quoted.
QString scriptArgument(const QString& name);

// The scripts and compose services of `directory` from its build files (synchronous file reads;
// the git part is left to the caller). `branch` and `gitStatus` stay empty.
ProjectInfo detectProjectFiles(const QString& directory);

// --- listing

// Directories first, then by name in character-code order.
void sortEntries(std::vector<DirectoryEntry>& entries);

struct Listing {
    std::vector<DirectoryEntry> entries;  // the first `limit` entries in display order
    qsizetype total = 0;                  // how many the directory holds
};
// The direct entries of `directory`, hidden ones included, sorted; the execute bit is read for
// the first `limit` entries only, and only those are kept. nullopt when the directory cannot be
// listed.
std::optional<Listing> listDirectory(const QString& directory, qsizetype limit = -1);

}  // namespace pellwyn::project
