// The read-only git runs behind the live-changes pane and the sidebar poll a user's repository
// while the user works in it: they must never take git's index lock, which a git command of the
// user's own then finds held ("Another git process seems to be running"), and which stays
// behind when a poll is ended early.
#include <QDateTime>
#include <QFile>
#include <QObject>

#include <sys/stat.h>

#include <optional>

#include <gtest/gtest.h>

#include "core/diff/git_process.h"
#include "git_repo.h"
#include "support/event_loop_support.h"

namespace pellwyn::diff {
namespace {

using testsupport::GitRepo;
using testsupport::waitFor;

struct IndexFile {
    ino_t inode = 0;
    struct timespec modified {};
    friend bool operator==(const IndexFile& a, const IndexFile& b) {
        return a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec &&
               a.modified.tv_nsec == b.modified.tv_nsec;
    }
};

std::optional<IndexFile> indexFile(const GitRepo& repo) {
    struct stat st {};
    if (::stat(repo.file(QStringLiteral(".git/index")).toLocal8Bit().constData(), &st) != 0)
        return std::nullopt;
    return IndexFile{st.st_ino, st.st_mtim};
}

// A tracked file touched without a change: a plain `git status` refreshes the index and writes it
// back (through index.lock); the poll's status must leave the index file as it was.
TEST(GitPoll, StatusLeavesTheIndexAndItsLockAlone) {
    GitRepo repo;
    repo.write(QStringLiteral("a.txt"), "one\n");
    repo.commitAll();
    QFile touched(repo.file(QStringLiteral("a.txt")));
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                    QFileDevice::FileModificationTime));
    touched.close();
    const std::optional<IndexFile> before = indexFile(repo);
    ASSERT_TRUE(before);

    QObject owner;
    std::optional<GitResult> result;
    runGit(&owner, repo.path(), {QStringLiteral("status"), QStringLiteral("--porcelain")},
           [&](const GitResult& r) { result = r; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }, 30000));
    EXPECT_EQ(result->exitCode, 0);
    EXPECT_TRUE(result->output().isEmpty()) << result->output().toStdString();
    EXPECT_EQ(indexFile(repo), before) << "the poll wrote the index";
    EXPECT_FALSE(QFile::exists(repo.file(QStringLiteral(".git/index.lock"))));

    // The control: git itself, run the usual way, does write it here.
    repo.git({QStringLiteral("status"), QStringLiteral("--porcelain")});
    EXPECT_NE(indexFile(repo), before) << "this repository does not show the difference";
}

}  // namespace
}  // namespace pellwyn::diff
