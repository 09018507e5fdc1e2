// Reverting one file's uncommitted changes in a real repository: what git can restore is
// restored, staged changes included; a new file (untracked, or added to the index) is taken out
// of the index and left for the caller to remove; a failure comes back as one line.
#include <QObject>

#include <gtest/gtest.h>

#include "core/diff/git_process.h"
#include "git_repo.h"
#include "support/event_loop_support.h"

namespace pellwyn::diff {
namespace {

using testsupport::GitRepo;
using testsupport::waitFor;

// Turns the callback of revertFile() into a plain return value. The owner lives in this function,
// so it outlasts the wait; on a timeout the test is marked failed and a default result is
// returned, so the caller can go on.
RevertResult revert(const QString& directory, const QString& path) {
    QObject owner;
    std::optional<RevertResult> result;
    int calls = 0;
    revertFile(&owner, directory, path, [&](const RevertResult& r) {
        result = r;
        ++calls;
    });
    EXPECT_TRUE(waitFor([&] { return result.has_value(); }, 30000));
    // A second callback made before the wait ends would overwrite the first result unnoticed; the
    // count shows it.
    EXPECT_EQ(calls, 1);
    return result.value_or(RevertResult{});
}

struct RevertCase {
    const char* name;
    void (*change)(GitRepo&);  // what happens to "f.txt" after the commit
    bool removeFile;           // left for the caller to remove
    const char* content;       // of f.txt afterwards (nullptr: absent), unless removeFile
    const char* status;        // git status --porcelain of f.txt afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RevertCase; without it a failing case would be printed as raw bytes.
void PrintTo(const RevertCase& c, std::ostream* os) {
    *os << c.name;
}

class Revert : public ::testing::TestWithParam<RevertCase> {};

TEST_P(Revert, ThrowsTheChangesAway) {
    const RevertCase& c = GetParam();
    GitRepo repo;
    repo.write("other.txt", "kept\n");
    // Gives the repository a HEAD in every case, also in those that never commit f.txt.
    repo.commitAll();
    c.change(repo);
    // Must follow the change: commitF() commits everything, so an earlier edit of other.txt would
    // be committed with it and no longer be an uncommitted change that a revert could wrongly
    // discard.
    repo.write("other.txt", "also changed\n");

    const RevertResult r = revert(repo.path(), QStringLiteral("f.txt"));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.removeFile, c.removeFile);
    if (!c.removeFile) {
        if (c.content)
            EXPECT_EQ(repo.read("f.txt"), QByteArray(c.content));
        else
            EXPECT_FALSE(QFile::exists(repo.file("f.txt")));
    }
    // Empty output means that index and working file both match HEAD, so a revert that restored
    // only one of the two fails here.
    EXPECT_EQ(repo.git({"status", "--porcelain", "--", "f.txt"}), QByteArray(c.status));
    EXPECT_EQ(repo.read("other.txt"), "also changed\n") << "only the named file";
}

// Leaves "committed" as the text in HEAD, which the cases that expect a restored file compare
// with.
void commitF(GitRepo& repo) {
    repo.write("f.txt", "committed\n");
    repo.commitAll();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Revert,
    ::testing::Values(
        RevertCase{"Modified",
                   [](GitRepo& repo) {
                       commitF(repo);
                       repo.write("f.txt", "changed\n");
                   },
                   false, "committed\n", ""},
        RevertCase{"ModifiedAndStaged",
                   [](GitRepo& repo) {
                       commitF(repo);
                       // HEAD, index and working file now hold three different texts. Restoring
                       // from the index alone would give "staged", so the text has to come from
                       // HEAD.
                       repo.write("f.txt", "staged\n");
                       repo.git({"add", "f.txt"});
                       repo.write("f.txt", "staged and changed again\n");
                   },
                   false, "committed\n", ""},
        RevertCase{"Deleted",
                   [](GitRepo& repo) {
                       commitF(repo);
                       // Only the working file is gone; the index still has it.
                       QFile::remove(repo.file("f.txt"));
                   },
                   false, "committed\n", ""},
        RevertCase{"DeletedAndStaged",
                   [](GitRepo& repo) {
                       commitF(repo);
                       // Here the index entry is gone as well, so there is nothing in the index to
                       // restore from.
                       repo.git({"rm", "-q", "f.txt"});
                   },
                   false, "committed\n", ""},
        // New files: out of the index (untracked now), the file itself for the caller.
        RevertCase{"StagedNew",
                   [](GitRepo& repo) {
                       repo.write("f.txt", "new\n");
                       repo.git({"add", "f.txt"});
                   },
                   true, nullptr, "?? f.txt\n"},
        RevertCase{"StagedNewChangedAgain",
                   [](GitRepo& repo) {
                       repo.write("f.txt", "new\n");
                       repo.git({"add", "f.txt"});
                       // The index holds "new" and the file "newer", with nothing in HEAD. In this
                       // state a plain git rm --cached refuses to drop the entry.
                       repo.write("f.txt", "newer\n");
                   },
                   true, nullptr, "?? f.txt\n"},
        RevertCase{"Untracked", [](GitRepo& repo) { repo.write("f.txt", "new\n"); }, true, nullptr,
                   "?? f.txt\n"}),
    [](const ::testing::TestParamInfo<RevertCase>& info) { return info.param.name; });

TEST(RevertFailure, ComesBackAsOneLine) {
    GitRepo repo;
    repo.write("a.txt", "committed\n");
    repo.commitAll();
    struct Case {
        const char* name;
        QString directory;
        QString path;
        const char* contains;
    };
    // An existing directory outside any repository: git starts there but its status fails. With
    // "/gone" appended there is not even a directory to run in.
    QTemporaryDir outside;
    const Case cases[] = {
        {"no changes", repo.path(), QStringLiteral("a.txt"), "no uncommitted changes"},
        {"unknown file", repo.path(), QStringLiteral("missing.txt"), "no uncommitted changes"},
        {"not a repository", outside.path(), QStringLiteral("a.txt"), "git status"},
        {"no such directory", outside.path() + QStringLiteral("/gone"), QStringLiteral("a.txt"),
         "git"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RevertResult r = revert(c.directory, c.path);
        EXPECT_FALSE(r.ok);
        // On failure the caller must not be told to remove the file, or an error would cost the
        // user's work.
        EXPECT_FALSE(r.removeFile);
        EXPECT_TRUE(r.error.contains(QLatin1String(c.contains))) << r.error.toStdString();
        // Error output from git can span several lines; what reaches the caller must not.
        EXPECT_FALSE(r.error.contains(QLatin1Char('\n'))) << "one line";
    }
    EXPECT_EQ(repo.read("a.txt"), "committed\n");
}

}  // namespace
}  // namespace pellwyn::diff
